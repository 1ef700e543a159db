/*
 * Answers questions about files on disk that finding an adapter depends on: whether a path is an
 * executable regular file, whether it is a Node script, and which file a package's manifest names
 * for a command. Paths are handled in two forms, standardised by text and resolved on disk, and
 * readNPMBinEntry needs containment to hold in both. File content is read through readRegularFile,
 * which turns read failures into an empty optional, so its callers answer with none or false.
 */
#include "coding-agents/adapter_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/paths.h"
#include "base/text.h"
#include "platform/guarded_read.h"

namespace tessel::coding_agents {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kScriptHeadSize = 256;

// At most `maxBytes` of `file` (the first ones when `headOnly`), following links; none unless it
// opens at once as a regular file and reads cleanly.
std::optional<std::string> readRegularFile(const fs::path& file, std::size_t maxBytes,
                                           bool headOnly) {
  platform::ReadPolicy policy{
      .noFollow = false, .regularOnly = true, .maxBytes = maxBytes, .headOnly = headOnly};
  try {
    return platform::readFile(file, policy);
  } catch (const std::runtime_error&) {
    // Refused, missing, unreadable or too large: all count as not found.
    return std::nullopt;
  }
}

// The relative path the manifest names for `binName`; none for any other shape.
std::optional<std::string> binEntryText(const base::Json& manifest, std::string_view binName) {
  if (!manifest.is_object()) return std::nullopt;
  auto bin = manifest.find("bin");
  if (bin == manifest.end()) return std::nullopt;
  std::optional<std::string> text;
  // A text "bin" is taken whatever `binName` is; only the object form is looked up by name.
  if (bin->is_string()) text = bin->get<std::string>();
  if (bin->is_object()) text = base::stringMember(*bin, binName);
  if (!text) return std::nullopt;
  std::string trimmed = base::trimBlanksAndLineBreaks(*text);
  // The test follows the trimming so that blanks before the slash cannot hide an absolute path.
  // Joining an absolute path to the package folder would discard the folder.
  if (trimmed.empty() || trimmed.front() == '/') return std::nullopt;
  return trimmed;
}

}  // namespace

std::optional<fs::path> resolvedRegularFile(const fs::path& file) {
  std::optional<fs::path> resolved = base::resolvedPath(file);
  struct stat status;
  // The order matters: `resolved` is dereferenced only when it holds a path, and `status` is read
  // only once stat has filled it.
  if (!resolved || ::stat(resolved->c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
    return std::nullopt;
  }
  return resolved;
}

std::optional<fs::path> executableFile(const fs::path& file) {
  fs::path standardised = base::standardisedPath(file);
  // X_OK alone is not enough, because a folder that may be searched passes it too.
  if (::access(standardised.c_str(), X_OK) != 0 || !resolvedRegularFile(standardised)) {
    return std::nullopt;
  }
  return standardised;
}

bool isDescendant(const fs::path& file, const fs::path& folder) {
  std::string prefix = base::standardisedPath(folder).string();
  // The closing slash keeps /a/pkg-old from counting as inside /a/pkg. The root already ends in
  // one and gets no second.
  if (prefix.back() != '/') prefix.push_back('/');
  return base::standardisedPath(file).string().starts_with(prefix);
}

bool sameResolvedPath(const fs::path& first, const fs::path& second) {
  std::optional<fs::path> one = base::resolvedPath(first);
  // Testing `one` first keeps two paths that both fail to resolve from comparing equal as empty
  // optionals.
  return one && one == base::resolvedPath(second);
}

bool isNodeScript(const fs::path& file) {
  std::optional<std::string> head = readRegularFile(file, kScriptHeadSize, true);
  if (!head || !base::isValidUtf8(*head)) return false;
  std::vector<std::string> lines = base::splitLines(*head);
  if (lines.empty()) return false;
  std::string first = base::asciiLowercased(lines.front());
  return first.starts_with("#!") && first.find("node") != std::string::npos;
}

std::optional<fs::path> readNPMBinEntry(const fs::path& packageFolder, std::string_view binName) {
  fs::path folder = base::standardisedPath(packageFolder);
  std::optional<std::string> manifest =
      readRegularFile(folder / "package.json", kMaximumPackageManifestSize, false);
  if (!manifest) return std::nullopt;
  std::optional<std::string> relative;
  try {
    relative = binEntryText(base::parseJson(*manifest), binName);
  } catch (const base::JsonError&) {
    return std::nullopt;
  }
  if (!relative) return std::nullopt;
  fs::path entry = base::standardisedPath(folder / *relative);
  // Catches a manifest path such as "../other/cli.js", which standardises to a place outside the
  // package.
  if (!isDescendant(entry, folder)) return std::nullopt;
  std::optional<fs::path> resolvedEntry = resolvedRegularFile(entry);
  std::optional<fs::path> resolvedFolder = base::resolvedPath(folder);
  // A link inside the package can still lead out of it, so containment is tested again on the
  // resolved paths. The folder is resolved as well, since it may itself be reached through a link.
  if (!resolvedEntry || !resolvedFolder || !isDescendant(*resolvedEntry, *resolvedFolder)) {
    return std::nullopt;
  }
  return entry;
}

}  // namespace tessel::coding_agents
