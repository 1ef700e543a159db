/*
 * Installs cloudflared executables by version under a runtime root and tells whether the active
 * one can be used. Installing writes the executable first and the pointer active.json second; a
 * status reading goes the other way, from the pointer to the executable it names, and hashes that
 * file anew each time. The reading helpers throw on any problem, and cloudflaredComponentStatus
 * turns what they throw into a state with a detail text.
 */
#include "standins/kestrel/component_store.h"

#include <sys/stat.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "base/hex.h"
#include "base/sha256.h"
#include "base/text.h"
#include "platform/atomic_file.h"
#include "standins/kestrel/file_bytes.h"

namespace tessel::standins {
namespace {

// 256 * 1024 * 1024 bytes; verifyExecutable's size check refuses only what is larger than this.
constexpr std::uintmax_t kMaximumExecutableSize = 268435456;

struct ActivePointer {
  std::string version;
  std::string sha256;
};

// Why a reading failed, as the store's detail text.
struct StoreError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The version becomes a folder name under versions/, so a separator, "." or ".." would make the
// joined path lead elsewhere.
bool isPlainPathElement(std::string_view version) {
  if (version.empty() || version == "." || version == "..") return false;
  // The length 3 keeps the NUL in the set; without it the view would end after the backslash.
  return version.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

ActivePointer readActivePointer(const std::filesystem::path& root) {
  // A missing pointer is not an error of the store: the caller tells it apart by errno.
  std::string text = readFileBytes(root / "active.json");
  base::Json pointer;
  try {
    pointer = base::parseJson(text);
  } catch (const base::JsonError& error) {
    throw StoreError(std::string("parse cloudflared active pointer: ") + error.what());
  }
  // A missing component gives an empty optional, which differs from the name, so absence and a
  // wrong value end in the same error.
  if (base::int64Member(pointer, "schema_version") != 1 ||
      base::stringMember(pointer, "component") != "cloudflared") {
    throw StoreError("cloudflared active pointer schema/component is invalid");
  }
  std::string version = base::stringMember(pointer, "version").value_or("");
  std::string sha256 = base::stringMember(pointer, "sha256").value_or("");
  if (!isPlainPathElement(base::trimBlanksAndLineBreaks(version))) {
    throw StoreError("invalid cloudflared component version \"" + version + "\"");
  }
  std::string digits = base::trimBlanksAndLineBreaks(sha256);
  // A SHA-256 is 32 bytes, hence 64 hex digits. Blanks around them do not count.
  if (digits.size() != 64) throw StoreError("cloudflared SHA-256 has invalid length");
  if (!base::hexDecode(digits)) throw StoreError("cloudflared SHA-256 is invalid");
  // Both values go back as stored, blanks included, which is why verifyExecutable trims the digest
  // again.
  return ActivePointer{version, sha256};
}

void verifyExecutable(const std::filesystem::path& executable, const std::string& sha256) {
  struct stat status{};
  // lstat does not follow a link, so a link to a good executable is still refused by the regular
  // file check.
  if (::lstat(executable.c_str(), &status) != 0) {
    throw StoreError(std::system_error(errno, std::generic_category(), "lstat " + executable.string()).what());
  }
  if (!S_ISREG(status.st_mode)) throw StoreError("active cloudflared is not a regular non-symlink file");
  if (static_cast<std::uintmax_t>(status.st_size) > kMaximumExecutableSize) {
    throw StoreError("cloudflared binary is unexpectedly large");
  }
  // The limit is passed again because the file may have grown since lstat.
  std::string actual = base::sha256Hex(readFileBytes(executable, kMaximumExecutableSize));
  // Lowercased so that a digest stored in capitals still matches.
  std::string wanted = base::asciiLowercased(base::trimBlanksAndLineBreaks(sha256));
  if (actual != wanted) {
    throw StoreError("active cloudflared SHA-256 mismatch: got " + actual + ", want " + wanted);
  }
}

}  // namespace

std::filesystem::path cloudflaredComponentRoot(const std::filesystem::path& runtimeRoot) {
  return runtimeRoot / "components" / "cloudflared";
}

ComponentStatus cloudflaredComponentStatus(const std::filesystem::path& runtimeRoot) {
  std::filesystem::path root = cloudflaredComponentRoot(runtimeRoot);
  ComponentStatus status;
  ActivePointer pointer;
  try {
    pointer = readActivePointer(root);
  } catch (const std::system_error& error) {
    // The default status already says "not_installed"; any other reading error counts as broken.
    if (error.code() == std::errc::no_such_file_or_directory) return status;
    return ComponentStatus{"broken", true, false, {}, {}, {}, error.what()};
  } catch (const StoreError& error) {
    return ComponentStatus{"broken", true, false, {}, {}, {}, error.what()};
  }
  // Filled in before the executable is verified, so a broken one is still reported with its
  // version, path and digest.
  status.installed = true;
  status.version = pointer.version;
  status.sha256 = pointer.sha256;
  status.executable = root / "versions" / pointer.version / "cloudflared";
  try {
    verifyExecutable(*status.executable, pointer.sha256);
  } catch (const std::exception& error) {
    status.state = "broken";
    status.detail = error.what();
    return status;
  }
  status.state = "ready";
  status.ready = true;
  return status;
}

void installCloudflaredComponent(const std::filesystem::path& runtimeRoot,
                                 const std::filesystem::path& source, std::string_view version) {
  if (!isPlainPathElement(version)) {
    throw std::invalid_argument("invalid cloudflared component version \"" + std::string(version) + "\"");
  }
  // Read once: the bytes written are also the bytes hashed, so the pointer's digest fits the
  // installed file even if the source changes meanwhile.
  std::string bytes = readFileBytes(source, kMaximumExecutableSize);
  std::filesystem::path root = cloudflaredComponentRoot(runtimeRoot);
  // The executable goes first, so the pointer never names a version whose file has not been
  // written yet. If this write fails, active.json stays as it was.
  platform::writeFileAtomically(root / "versions" / std::string(version) / "cloudflared", bytes,
                                {.mode = 0755, .syncToDisk = false, .createParents = true});
  base::Json pointer = {{"schema_version", 1},
                        {"component", "cloudflared"},
                        {"version", std::string(version)},
                        {"sha256", base::sha256Hex(bytes)}};
  platform::writeFileAtomically(root / "active.json", base::writeJson(pointer) + "\n",
                                {.mode = 0600, .syncToDisk = false, .createParents = true});
}

base::Json componentStatusJson(const ComponentStatus& status) {
  base::Json answer = {{"state", status.state}, {"installed", status.installed}, {"ready", status.ready}};
  if (status.version) answer["version"] = *status.version;
  if (status.detail) answer["detail"] = *status.detail;
  return answer;
}

}  // namespace tessel::standins
