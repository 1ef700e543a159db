#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tessel::standins {

// The value given to each flag of a stand-in's command line.
using FlagValues = std::map<std::string, std::string>;

// The "--flag value" pairs of `arguments` (argv without the program); none for anything else: a
// flag not in `known`, a repeated flag, a missing or empty value.
std::optional<FlagValues> parseFlagValues(const std::vector<std::string>& arguments, const std::set<std::string>& known);

// The value of "--port" in `flags`: 0 (the system picks) when it is absent; none when it is not a
// number from 1 to 65535.
std::optional<int> portFlag(const FlagValues& flags);

}  // namespace tessel::standins
