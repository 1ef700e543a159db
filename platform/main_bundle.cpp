#include "platform/main_bundle.h"

#include <system_error>

namespace tessel::platform {
namespace {

// A bundle on disk (or none), whose Info.plist is read on every call so that a rewritten
// bundle is seen without a restart.
class DiskMainBundle : public MainBundle {
 public:
  explicit DiskMainBundle(std::optional<std::filesystem::path> bundle)
      : bundle_(std::move(bundle)) {}

  std::optional<std::filesystem::path> bundlePath() const override { return bundle_; }

  base::Json infoDictionary() const override {
    if (!bundle_) return base::Json::object();
    std::filesystem::path plist = *bundle_ / "Contents" / "Info.plist";
    std::error_code error;
    // Only a plist that is really absent counts as none; one that cannot be examined is
    // reported by the read.
    if (!std::filesystem::exists(plist, error) && !error) return base::Json::object();
    return readInfoPlist(plist);
  }

 private:
  std::optional<std::filesystem::path> bundle_;
};

}  // namespace

std::optional<std::filesystem::path> bundleContainingExecutable(
    const std::filesystem::path& executable) {
  std::filesystem::path normal = executable.lexically_normal();
  if (!normal.has_filename()) return std::nullopt;
  std::filesystem::path folder = normal.parent_path();
  if (folder.filename() != "MacOS" && folder.filename() != "Helpers") return std::nullopt;
  std::filesystem::path contents = folder.parent_path();
  if (contents.filename() != "Contents") return std::nullopt;
  std::filesystem::path bundle = contents.parent_path();
  if (bundle.extension() != ".app") return std::nullopt;
  return bundle;
}

std::optional<std::string> MainBundle::bundleIdentifier() const {
  base::Json dictionary = infoDictionary();
  auto found = dictionary.find("CFBundleIdentifier");
  if (found == dictionary.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::optional<std::filesystem::path> MainBundle::resourcesPath() const {
  std::optional<std::filesystem::path> bundle = bundlePath();
  if (!bundle) return std::nullopt;
  return *bundle / "Contents" / "Resources";
}

std::shared_ptr<MainBundle> makeBundleAt(std::filesystem::path bundle) {
  return std::make_shared<DiskMainBundle>(std::move(bundle));
}

std::shared_ptr<MainBundle> makeLiveMainBundle() {
  std::error_code error;
  std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::make_shared<DiskMainBundle>(std::nullopt);
  return std::make_shared<DiskMainBundle>(bundleContainingExecutable(executable));
}

}  // namespace tessel::platform
