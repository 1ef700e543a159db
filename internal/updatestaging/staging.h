#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

#include "internal/updateengine/transaction.h"

namespace tessel::updatestaging {

// What the Core's update command knows when it stages an update of the app bundle.
struct StagingRequest {
  // The update root: the product's private folder.
  std::filesystem::path root;
  // The installed app bundle, the one the update replaces (absolute).
  std::filesystem::path installedApp;
  // The complete new bundle; it is copied, never moved.
  std::filesystem::path newApp;
  // 32 lowercase hexadecimal digits; newTransactionID() when empty.
  std::string transactionID;
  // The Core's loopback health endpoint.
  std::string healthURL;
  bool appWasRunning = false;
  bool coreWasEnabled = false;
  bool tunnelEnabled = false;

  bool operator==(const StagingRequest&) const = default;
};

// A fresh transaction identifier: 32 lowercase hexadecimal digits of secure random bytes.
std::string newTransactionID();

// The staged journal of the request, with every path of the private layout and the build
// bindings read from both bundles' Info.plist; `arbiterSHA256` is the source arbiter's digest.
updateengine::Transaction stagedJournal(const StagingRequest& request, const std::string& arbiterSHA256);

// Prepares a transaction: copies the new bundle to its trial path beside the installed one (a
// path already taken is refused), copies the installed bundle's Contents/Helpers/kestrel-arbiter
// to update/arbiters/<id>/kestrel-arbiter under the root (0700, hashed from the very bytes
// written), then writes the staged journal through the Store while holding the transaction lock.
// Refused, with nothing written to the journal, while an arbiter holds the lock or the journal
// there has not ended. Returns the journal written. Throws base::Error.
updateengine::Transaction prepareStaging(const StagingRequest& request);

// Starts the journal's arbiter copy detached (startDetached) by exactly its source_arbiter_path,
// with --root and --transaction-id; returns its pid. Throws base::Error "start update arbiter: ...".
pid_t startStagedArbiter(const std::filesystem::path& root, const updateengine::Transaction& journal);

}  // namespace tessel::updatestaging
