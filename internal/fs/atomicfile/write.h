#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>

namespace tessel::atomicfile {

// The name of Write's temporary sibling: this prefix and a random decimal number.
inline constexpr const char* kTemporaryPrefix = ".kestrel-atomic-";

// Replaces `path` with `bytes` so that a reader, even after a crash or a power loss, sees the old
// file or the whole new one: missing folders are created 0700; a temporary sibling
// (kTemporaryPrefix) is created exclusively, given the nine permission bits of `permissions`,
// written, flushed and closed, then renamed over `path`, and the folder is flushed. A failure
// throws base::Error with the failed step's text, the cleanup's failures joined below it; the old
// file stays untouched and no temporary is left (unless its removal failed, which is reported).
void Write(const std::filesystem::path& path, std::string_view bytes, mode_t permissions);

}  // namespace tessel::atomicfile
