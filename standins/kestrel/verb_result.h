#pragma once

#include <string>

namespace tessel::standins {

// What a short verb of the stand-in Core prints and how it ends.
struct VerbResult {
  int exitStatus = 0;
  std::string standardOutput;
  std::string standardError;

  bool operator==(const VerbResult&) const = default;
};

// A failed verb: `message` and a line feed on standard error, exit status 1.
inline VerbResult verbFailure(const std::string& message) { return VerbResult{1, "", message + "\n"}; }

}  // namespace tessel::standins
