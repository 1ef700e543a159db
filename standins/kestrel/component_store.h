#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace tessel::standins {

// One reading of the cloudflared component store under a runtime root:
// <root>/components/cloudflared/active.json naming the active version and its SHA-256, and
// versions/<version>/cloudflared, the executable of each version.
struct ComponentStatus {
  // "not_installed", "broken" or "ready".
  std::string state = "not_installed";
  bool installed = false;
  bool ready = false;
  // The active pointer's version, when it could be read.
  std::optional<std::string> version;
  // versions/<version>/cloudflared, when the pointer could be read.
  std::optional<std::filesystem::path> executable;
  // The active pointer's SHA-256 as stored.
  std::optional<std::string> sha256;
  // Why the component is broken.
  std::optional<std::string> detail;

  bool operator==(const ComponentStatus&) const = default;
};

// <runtimeRoot>/components/cloudflared.
std::filesystem::path cloudflaredComponentRoot(const std::filesystem::path& runtimeRoot);

// The store's state: no pointer is "not_installed"; a pointer that is unreadable, malformed or
// names a version that is not one plain path element, an executable that is missing, a link,
// not a regular file, over 256 MiB or of another SHA-256 is "broken" with the reason as detail;
// otherwise "ready". Never throws and never changes the store.
ComponentStatus cloudflaredComponentStatus(const std::filesystem::path& runtimeRoot);

// Copies `source` into versions/<version>/cloudflared (mode 0755, folders 0700) and then points
// active.json (0600) at it, each file replaced atomically. Throws std::system_error when the
// source cannot be read or a file cannot be written, std::invalid_argument for a version that is
// not one plain path element.
void installCloudflaredComponent(const std::filesystem::path& runtimeRoot,
                                 const std::filesystem::path& source, std::string_view version);

// The answer of "component status|install cloudflared --json": state, installed, ready, and
// version and detail when known.
base::Json componentStatusJson(const ComponentStatus& status);

}  // namespace tessel::standins
