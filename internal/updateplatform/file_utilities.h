#pragma once

#include <string>

#include "internal/updateengine/transaction.h"

namespace tessel::updateplatform {

// Removes the file at `path`; a blank path or a missing file is success. Other errors throw.
void removeIfExists(const std::string& path);

// Writes `notice` to `path` as two-space JSON with a final newline, atomically and 0600, flushed
// with its folder. Throws "macOS pending result path is required" for a blank path; encoding and
// write errors pass through.
void writePendingResult(const std::string& path, const updateengine::PendingResult& notice);

// Exchanges what the sibling paths `first` and `second` hold in one rename, then flushes their
// folder. Throws "atomic swap requires sibling paths: <first>, <second>" for different folders,
// "atomic swap <first> <-> <second>: <error>" when the exchange fails (a side missing, say:
// nothing changes then), "open atomic swap parent: ..." or "sync atomic swap parent: ...".
void swapPathsAtomic(const std::string& first, const std::string& second);

}  // namespace tessel::updateplatform
