#pragma once

#include <filesystem>
#include <string_view>

#include "internal/component/component_status.h"

namespace tessel::component {

// The Core's store of the cloudflared component under a runtime root: active.json names the
// active version and its SHA-256, versions/<version>/cloudflared is that version's executable.
// It is only read here; the Core installs, activates and removes versions.
struct Store {
  // The absolute runtime root.
  std::filesystem::path runtimeRoot;
  // runtimeRoot/components/cloudflared.
  std::filesystem::path root;

  // Reads the store without changing it. No pointer is "not_installed"; any other problem with
  // the pointer or the executable it names is "broken" with the reason as detail; a pointer whose
  // executable is a regular file of the right SHA-256 is "ready". Never throws.
  ComponentStatus Status() const;

  // The path of the ready executable; otherwise throws base::Error: "cloudflared component is
  // not installed", or "cloudflared component is broken: <detail>".
  std::filesystem::path Resolve() const;

  bool operator==(const Store&) const = default;
};

// The store under `runtimeRoot`, which is trimmed of blanks and made absolute. Throws base::Error
// for an empty root, or when the current folder needed to make it absolute cannot be found.
Store NewStore(std::string_view runtimeRoot);

}  // namespace tessel::component
