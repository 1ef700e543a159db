/*
 * Reduces a folder tree to one hash of its relative paths, file contents and link targets. The
 * tree is first listed in full, with the item limit and the place of each item checked, then the
 * paths are made relative and sorted, and last the items go into one running hash. Sorting is
 * needed because directory iteration has no fixed order. Both containment checks measure against
 * the same resolved folder.
 */
#include "coding-agent-helper/payload_digest.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>
#include <vector>

#include "base/hex.h"
#include "base/sha256.h"
#include "base/text.h"
#include "coding-agent-helper/failure.h"
#include "platform/errno_error.h"
#include "platform/file_descriptor.h"

namespace tessel::coding_agent_helper {
namespace {

namespace fs = std::filesystem;
using coding_agents::TesselCodingAgentError;

// True when `path` lies below `base` (a resolved folder), never at it.
bool isInside(const std::string& path, const std::string& base) {
  // The separator test keeps siblings out: for base "/s/cur", "/s/current/x" has the prefix but an
  // "r" at index 6, while "/s/cur/x" passes.
  return path.size() > base.size() + 1 && path.starts_with(base) && path[base.size()] == '/';
}

// Every item below `folder`, links not followed, checked to resolve inside `base`.
std::vector<fs::path> listItems(const fs::path& folder, const std::string& base, std::size_t maxItems) {
  std::error_code error;
  fs::recursive_directory_iterator walk(folder, fs::directory_options::none, error);
  if (error) fail(TesselCodingAgentError::invalidPackage);
  std::vector<fs::path> items;
  for (; walk != fs::recursive_directory_iterator(); walk.increment(error)) {
    if (error) throw fs::filesystem_error("list", folder, error);
    if (items.size() >= maxItems) fail(TesselCodingAgentError::unsafePath);
    // This resolves links, so a link is judged by where it leads: one to a place outside, or to
    // the folder itself, is refused.
    fs::path resolved = fs::weakly_canonical(walk->path());
    if (!isInside(resolved.string(), base)) fail(TesselCodingAgentError::unsafePath);
    items.push_back(walk->path());
  }
  // A failed increment makes the iterator equal to the end and stops the loop, so the error must
  // be tested here too, or a partial list would count as the whole tree.
  if (error) throw fs::filesystem_error("list", folder, error);
  return items;
}

// The item's path relative to `base`, from its resolved parent and its own name.
std::string relativePath(const fs::path& item, const std::string& base) {
  // Resolving the whole path would replace a link by its target: a link "bin/x" to "../lib/y" must
  // be recorded as "bin/x", not "lib/y".
  std::string named = (fs::canonical(item.parent_path()) / item.filename()).string();
  if (!isInside(named, base)) fail(TesselCodingAgentError::unsafePath);
  std::string relative = named.substr(base.size() + 1);
  if (!base::isValidUtf8(relative)) fail(TesselCodingAgentError::invalidPackage);
  return relative;
}

// The 32 raw bytes of the SHA-256 of the file's content.
std::string fileDigest(const fs::path& file, const PayloadDigestLimits& limits) {
  // O_NOFOLLOW makes the open fail if the file has become a link since its type was checked.
  platform::FileDescriptor in(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!in) platform::throwErrno("open", file);
  base::Sha256 digest;
  std::string buffer(limits.readBytes, '\0');
  std::uint64_t total = 0;
  while (true) {
    ssize_t count = ::read(in.get(), buffer.data(), buffer.size());
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) platform::throwErrno("read", file);
    if (count == 0) break;
    total += static_cast<std::uint64_t>(count);
    // Counts bytes as read, so a file that grows meanwhile is stopped too; exactly maxFileBytes
    // still passes.
    if (total > limits.maxFileBytes) fail(TesselCodingAgentError::invalidPackage);
    digest.update(std::string_view(buffer.data(), static_cast<std::size_t>(count)));
  }
  return digest.finish();
}

}  // namespace

std::string payloadDigest(const fs::path& folder, const PayloadDigestLimits& limits) {
  std::error_code error;
  fs::path resolvedFolder = fs::canonical(folder, error);
  if (error) fail(TesselCodingAgentError::invalidPackage);
  const std::string base = resolvedFolder.string();
  std::vector<std::pair<std::string, fs::path>> items;
  for (const fs::path& item : listItems(folder, base, limits.maxItems)) {
    items.emplace_back(relativePath(item, base), item);
  }
  // Byte order of the relative paths: "a-b/x" comes before "a/x".
  std::sort(items.begin(), items.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  base::Sha256 overall;
  for (const auto& [relative, item] : items) {
    fs::file_status status = fs::symlink_status(item);
    if (fs::is_symlink(status)) {
      overall.update("link");
      overall.update(relative);
      // The length is given because a plain "\0" literal would convert to an empty view. A path
      // cannot contain NUL, so this byte marks its end without doubt.
      overall.update(std::string_view("\0", 1));
      std::string target = fs::read_symlink(item).string();
      if (!base::isValidUtf8(target)) fail(TesselCodingAgentError::invalidPackage);
      overall.update(target);
      overall.update(std::string_view("\0", 1));
    } else if (fs::is_regular_file(status)) {
      overall.update("file");
      overall.update(relative);
      overall.update(std::string_view("\0", 1));
      overall.update(fileDigest(item, limits));
    } else if (!fs::is_directory(status)) {
      // Sockets, pipes and devices end here, as does an item that has vanished since the listing.
      fail(TesselCodingAgentError::invalidPackage);
    }
  }
  return base::hexEncode(overall.finish());
}

}  // namespace tessel::coding_agent_helper
