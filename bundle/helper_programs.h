#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "config/product_identity.h"

namespace tessel::bundle {

// The build folder a helper program is taken from.
enum class HelperSource {
  // BundleLayout::standinBinDir: the programs that play what is outside this system.
  standins,
  // BundleLayout::helperBinDir: the product's own helpers.
  product,
};

// One program the assembler copies into Contents/Helpers and signs.
struct HelperProgram {
  // The file name, in its source folder and in Contents/Helpers.
  std::string name;
  // The identifier it is signed with; its designated requirement is `identifier "<that>"`.
  std::string signingIdentifier;
  HelperSource source = HelperSource::product;
  // The folder under Contents/Helpers it is placed in; empty for Contents/Helpers itself.
  std::string helpersSubfolder;

  // Where it lies under Contents/Helpers.
  std::filesystem::path placement() const { return std::filesystem::path(helpersSubfolder) / name; }

  bool operator==(const HelperProgram&) const = default;
};

// Every helper program of a bundle of `identity`, in the order they are placed. The Core and its
// launcher share "app.tessel.core" in every build, since the launcher demands it of the Core; the
// tunnel client and the office tool (tool-bin/quirecli, beside the presentation checker that runs
// it) are third parties' programs and carry their own names. A new helper is one more
// entry here; its identifier may derive from the namespace (the arbiter's is "<namespace>.arbiter").
std::vector<HelperProgram> helperPrograms(const config::DesktopProductIdentity& identity);

}  // namespace tessel::bundle
