/*
 * Runs the validation of editable settings against a resolver that searches real folders. The
 * fixture builds a small machine under a temporary root, with its own home, fixed adapter folders
 * and PATH folder, and hands these to `validated` through a context. Each test enables codex and
 * differs only in where, if anywhere, an adapter was installed beforehand.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "base/testing/temporary_folder.h"
#include "coding-agents/live_adapter_resolver.h"
#include "config/service/editable_service_settings.h"
#include "config/testing/test_runtime_context.h"
#include "config/validation_error.h"

namespace tessel::config {
namespace {

namespace fs = std::filesystem;
using coding_agents::ACPAgentPreset;

// Settings validation with the resolver that looks at the file system: a temporary machine whose
// fixed adapter folders are empty unless a test installs an adapter there.
class SettingsValidationLiveResolverTest : public ::testing::Test {
 protected:
  // Resolves links in the temporary path first, so the folders below are built on its real
  // location.
  SettingsValidationLiveResolverTest() : root_(fs::canonical(folder_.path())) {
    for (const char* folder : {"home", "opt/homebrew/bin", "usr/local/bin", "usr/bin", "path"}) {
      fs::create_directories(root_ / folder);
    }
  }

  // The folder must be one the constructor made, since the stream does not create it. Mode 0755
  // makes the script executable.
  void install(const std::string& relative) {
    std::ofstream(root_ / relative) << "#!/bin/sh\nexit 0\n";
    fs::permissions(root_ / relative, fs::perms(0755));
  }

  SettingsValidationContext context() const {
    auto resolver = std::make_shared<coding_agents::LiveAdapterResolver>(
        coding_agents::AdapterSearchFolders{
            {root_ / "opt/homebrew/bin", root_ / "usr/local/bin", root_ / "usr/bin"}});
    // PATH points only into the temporary root, so an adapter installed on the host cannot affect
    // the result.
    return {.detectBrowser = []() -> std::optional<fs::path> { return std::nullopt; },
            .adapterResolver = resolver,
            .home = root_ / "home",
            .environment = {{"PATH", (root_ / "path").string()}}};
  }

  static EditableServiceSettings codexEnabled() {
    EditableServiceSettings settings;
    settings.port = 8765;
    settings.logLevel = "info";
    settings.acpEnabled = true;
    // No command is set, so the adapter has to be found by searching.
    coding_agents::ACPProfileConfiguration codex;
    codex.id = "codex";
    codex.kind = ACPAgentPreset::codex;
    codex.enabled = true;
    settings.acpProfiles = {codex};
    settings.acpDefaultProfile = "codex";
    return settings;
  }

  testing::TestRuntimeContext runtime_;
  tessel::testing::TemporaryFolder folder_;
  // Must stay below `folder_`: members are initialised in the order of declaration, and this one
  // reads its path.
  fs::path root_;
};

TEST_F(SettingsValidationLiveResolverTest, CodexWithNothingInstalledIsRefused) {
  try {
    codexEnabled().validated(context());
    FAIL() << "validation passed without an adapter";
  } catch (const ValidationError& error) {
    EXPECT_EQ(error.message,
              "codex is unavailable: Could not find codex-acp or "
              "@agentclientprotocol/codex-acp.");
  }
}

TEST_F(SettingsValidationLiveResolverTest, CodexWithAnAdapterInAFixedFolderPasses) {
  install("usr/local/bin/codex-acp");
  EXPECT_NO_THROW(codexEnabled().validated(context()));
}

TEST_F(SettingsValidationLiveResolverTest, CodexWithAnAdapterOnThePathPasses) {
  install("path/codex-acp");
  EXPECT_NO_THROW(codexEnabled().validated(context()));
}

}  // namespace
}  // namespace tessel::config
