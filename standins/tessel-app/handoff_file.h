#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

#include "base/json.h"
#include "standins/tessel-app/app_knobs.h"

namespace tessel::standins {

// What the app knows when it acknowledges a transaction.
struct HandoffFacts {
  std::string transactionID;
  // The bundle's own product version and build commit.
  std::string version;
  std::string commit;
  std::string productNamespace;
  // "enabled", "requires_approval" or another word.
  std::string coreRegistration;
  std::string tunnelRegistration;
  // What launchd reports for the agents; 0 when none.
  pid_t corePid = 0;
  pid_t tunnelPid = 0;

  bool operator==(const HandoffFacts&) const = default;
};

// The hand-off record of `facts`, with the identifier, version, commit and registration words
// the knobs replace.
base::Json handoffRecord(const HandoffFacts& facts, const AppKnobs& knobs);

// Puts at `path` what the knobs ask for: the record written atomically with mode 0600, bytes that
// are not JSON, a named pipe, or nothing. Throws when the file cannot be made.
void writeHandoff(const std::filesystem::path& path, const HandoffFacts& facts, const AppKnobs& knobs);

}  // namespace tessel::standins
