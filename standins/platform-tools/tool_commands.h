#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace tessel::standins {

// The commands of the multi-call program platform-tools. Each takes the whole argument vector
// (argv[0] included) and returns the exit status; an argument vector it does not know throws
// UsageError, which the program reports with kUsageStatus.

// An argument vector the tool does not accept; what() says why.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The exit status of a refused argument vector.
inline constexpr int kUsageStatus = 64;

// codesign --sign - --identifier ID [--requirement R] [--certificate-leaf H] [--force] PATH
// codesign --verify [--verbose[=N]] [--deep] [--strict] [-R=REQ | -R REQ] PATH
// codesign -d [-r-] [--verbose[=N]] PATH
// Exit 0 valid, 1 invalid or failed, 3 requirement unmet.
int runCodesign(const std::vector<std::string>& argv);

// hdiutil verify IMG | attach [-readonly] [-nobrowse] -mountpoint M IMG | detach M
int runHdiutil(const std::vector<std::string>& argv);

// ditto SRC DST: copies keeping links, modes and modification times.
int runDitto(const std::vector<std::string>& argv);

// plutil -convert json -o - FILE | -extract KEYPATH raw -o - FILE (XML plists up to 1 MiB).
int runPlutil(const std::vector<std::string>& argv);

// open [-g] [-n] [-j] [--env K=V]... BUNDLE [--args ARG...]: starts the bundle's main
// executable detached and returns at once. Knob "kill_parent": true (knobs.json, member "open")
// SIGKILLs the caller once the app runs.
int runOpen(const std::vector<std::string>& argv);

}  // namespace tessel::standins
