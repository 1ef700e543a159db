/*
 * Lists what a bundle folder holds, turns such a list into JSON and back, and compares two lists.
 * A walk of the disk and a parsed seal both end as the same sorted map, so checking is plain value
 * comparison. To make a seal, the result of bundleEntries feeds sealJson; to check one, parseSeal
 * and bundleEntries supply the two sides of compareSeal. Both producers must therefore fill the
 * same SealEntry fields for each type. The functions share no state, and none of them writes the
 * seal to disk.
 */
#include "platform/bundle_seal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/hex.h"
#include "base/sha256.h"
#include "platform/code_file.h"
#include "platform/code_signing_error.h"
#include "platform/file_descriptor.h"

namespace tessel::platform {
namespace {

namespace fs = std::filesystem;

std::string fileSha256Hex(const fs::path& file) {
  FileDescriptor fd = openCode(file, false);
  struct stat st;
  // The type is checked on the open descriptor, because the path may have been replaced since
  // bundleEntries called lstat on it.
  if (::fstat(fd.get(), &st) != 0) throwErrno("fstat", file);
  if (!S_ISREG(st.st_mode)) throw CodeSigningError(file.string() + " changed while read");
  base::Sha256 digest;
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      throwErrno("read", file);
    }
    if (got == 0) break;
    digest.update(std::string_view(buffer, static_cast<std::size_t>(got)));
  }
  return base::hexEncode(digest.finish());
}

// True when a link at `name` (relative to the bundle) with `target` points outside the bundle.
bool linkLeadsOut(const std::string& name, const std::string& target) {
  fs::path targetPath(target);
  if (targetPath.is_absolute()) return true;
  // The walk is on text alone and starts in the link's own folder. For name "Contents/a/link" the
  // stack is [Contents, a]: target "../../x" ends at [x] and stays inside, while "../../../x"
  // meets its third ".." with the stack empty and leads out.
  std::vector<std::string> stack;
  for (const auto& part : fs::path(name).parent_path()) stack.push_back(part.string());
  for (const auto& part : targetPath) {
    std::string piece = part.string();
    if (piece.empty() || piece == ".") continue;
    if (piece == "..") {
      if (stack.empty()) return true;
      stack.pop_back();
    } else {
      stack.push_back(piece);
    }
  }
  return false;
}

}  // namespace

SealEntries bundleEntries(const fs::path& bundle, const std::string& mainExecutable) {
  SealEntries entries;
  fs::recursive_directory_iterator it(bundle), end;
  for (; it != end; ++it) {
    std::string name = it->path().lexically_relative(bundle).generic_string();
    if (name == kSealFolder) {
      // Skipping the entry alone would still descend into the folder and list the seal file.
      it.disable_recursion_pending();
      continue;
    }
    if (name == mainExecutable) continue;
    struct stat st;
    if (::lstat(it->path().c_str(), &st) != 0) throwErrno("lstat", it->path());
    SealEntry entry;
    // Drops the file type bits and keeps the range parseSeal accepts: 0100755 becomes 0755,
    // written to JSON as 493.
    entry.mode = st.st_mode & 0777;
    if (S_ISREG(st.st_mode)) {
      entry.type = "file";
      entry.sha256 = fileSha256Hex(it->path());
    } else if (S_ISDIR(st.st_mode)) {
      entry.type = "directory";
    } else if (S_ISLNK(st.st_mode)) {
      // Replaces the whole entry, which puts mode back to 0. sealJson writes no mode for a link
      // and parseSeal leaves it 0, so a kept mode would make an unchanged link compare as
      // modified.
      entry = SealEntry{.type = "link", .target = fs::read_symlink(it->path()).string()};
    } else {
      throw CodeSigningError("unsupported file type: " + name);
    }
    entries.emplace(std::move(name), std::move(entry));
  }
  return entries;
}

base::Json sealJson(const SealEntries& entries) {
  base::Json listed = base::Json::object();
  for (const auto& [name, entry] : entries) {
    base::Json item = {{"type", entry.type}};
    if (entry.type == "link") {
      item["target"] = entry.target;
    } else {
      item["mode"] = entry.mode;
      if (entry.type == "file") item["sha256"] = entry.sha256;
    }
    listed[name] = item;
  }
  return {{"format", kCodeResourcesFormat}, {"entries", listed}};
}

SealEntries parseSeal(std::string_view text) {
  base::Json seal = base::parseJson(text);
  if (base::stringMember(seal, "format") != std::string(kCodeResourcesFormat)) {
    throw CodeSigningError("unknown seal format");
  }
  auto listed = base::objectMember(seal, "entries");
  if (!listed) throw CodeSigningError("seal lists no entries");
  SealEntries entries;
  for (const auto& [name, item] : listed->items()) {
    SealEntry entry;
    entry.type = base::stringMember(item, "type").value_or("");
    if (entry.type == "link") {
      entry.target = base::stringMember(item, "target").value_or("");
    } else if (entry.type == "file" || entry.type == "directory") {
      auto mode = base::int64Member(item, "mode");
      // The range is checked before the cast narrows the value: 4294967789 (2^32 + 493) would
      // otherwise wrap to 0755.
      if (!mode || *mode < 0 || *mode > 0777) throw CodeSigningError("seal entry has no mode");
      entry.mode = static_cast<unsigned>(*mode);
      if (entry.type == "file") entry.sha256 = base::stringMember(item, "sha256").value_or("");
    } else {
      throw CodeSigningError("seal entry of unknown type: " + name);
    }
    entries.emplace(name, std::move(entry));
  }
  return entries;
}

std::optional<std::string> compareSeal(const SealEntries& listed, const SealEntries& actual,
                                       bool strict) {
  for (const auto& [name, want] : listed) {
    auto found = actual.find(name);
    if (found == actual.end()) {
      if (strict) return "file missing: " + name;
      continue;
    }
    if (found->second != want) return "file modified: " + name;
  }
  if (!strict) return std::nullopt;
  for (const auto& [name, entry] : actual) {
    if (!listed.contains(name)) return "file added: " + name;
    // The first loop has already matched this link to its listed entry, so a link is refused here
    // even when the seal records it exactly.
    if (entry.type == "link" && linkLeadsOut(name, entry.target)) {
      return "link leads out of the bundle: " + name;
    }
  }
  return std::nullopt;
}

}  // namespace tessel::platform
