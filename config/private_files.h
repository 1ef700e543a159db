#pragma once

#include <cstddef>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>

namespace tessel::config {

// A private file or folder that is not safely the user's own. It carries no message: callers
// word their own.
struct TesselPrivateFileError : std::exception {
  enum class Kind { unsafePath };

  static TesselPrivateFileError unsafePath() { return TesselPrivateFileError(); }

  const char* what() const noexcept override { return "unsafePath"; }
  bool operator==(const TesselPrivateFileError& other) const { return kind == other.kind; }

  Kind kind = Kind::unsafePath;
};

// Reading owner-only files and checking and creating owner-only folders. Refusals throw
// TesselPrivateFileError; platform errors (a missing folder, a failed mkdir or read) pass
// through unchanged as std::system_error.
namespace TesselPrivateFiles {

// The largest private file that readPrivate accepts (4 MiB, the limit itself allowed).
inline constexpr std::size_t kMaximumPrivateFileSize = 4 * 1024 * 1024;

// The whole content of an owner-only file: reached without symbolic links, a regular file owned
// by the real user with mode exactly 0600 and at most kMaximumPrivateFileSize bytes, checked on
// the opened descriptor. A missing file is refused like an unsafe one; a named pipe is refused
// at once, without waiting for a writer.
std::string readPrivate(const std::filesystem::path& file);

// The absolute form of `path` with "." and ".." resolved by name and no trailing separator, when
// resolving every symbolic link on it changes nothing (a missing last part is kept as written);
// none when a link lies on the path or it cannot be resolved.
std::optional<std::filesystem::path> pathWithoutLinks(const std::filesystem::path& path);

// Succeeds when `folder` is a folder reached without symbolic links, owned by the real user,
// with permissions exactly 0700 (an inherited setgid bit is ignored; setuid and sticky bits are
// refused).
void checkPrivateDirectory(const std::filesystem::path& folder);

// Creates `folder` with mode 0700 when nothing exists at its path (its parent must exist), then
// checks it as checkPrivateDirectory does. An existing folder is never repaired.
void createPrivateDirectory(const std::filesystem::path& folder);

}  // namespace TesselPrivateFiles
}  // namespace tessel::config
