#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace tessel::component {

// The largest executable hashed; a larger one is refused without reading it.
inline constexpr std::int64_t kMaxExecutableBytes = 268435456;

// Checks that `executable` is the file the active pointer names: opened once without following
// a link or waiting on a pipe, it must be a regular file of at most kMaxExecutableBytes whose
// SHA-256, read from that same descriptor, equals `sha256` in any letter case. A missing entry
// throws its std::system_error unchanged; every other refusal throws base::Error with the
// store's text.
void verifyManagedExecutable(const std::filesystem::path& executable, const std::string& sha256);

}  // namespace tessel::component
