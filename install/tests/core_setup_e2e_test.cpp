// The Skill set-up and the tunnel component against the stand-in Core run as a real process from
// a test bundle: the left-over receipt, the Core's failure texts, the component record's rules
// and the command lines the Core receives.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "base/testing/file_checks.h"
#include "config/app_paths.h"
#include "config/validation_error.h"
#include "install/messages.h"
#include "install/tests/standin_core_fixture.h"
#include "platform/atomic_file.h"

namespace tessel::install {
namespace {

using Words = std::vector<std::string>;

using tessel::testing::readFile;

class CoreSetupTest : public testing::StandinCoreFixture {
 protected:
  std::filesystem::path receipt() const { return bundle_.paths().skillMigrationReceiptFile(); }

  void writeFile(const std::filesystem::path& file, const std::string& bytes) const {
    platform::writeFileAtomically(file, bytes, {.mode = 0600, .syncToDisk = false, .createParents = true});
  }

  // The message of the ValidationError `action` throws; fails the test when it throws none.
  static std::string validationMessage(const std::function<void()>& action) {
    try {
      action();
    } catch (const config::ValidationError& error) {
      return error.message;
    }
    ADD_FAILURE() << "no ValidationError";
    return "";
  }
};

struct ReceiptCase {
  const char* name;
  bool managed;
  // Puts something at the receipt's path (or nothing).
  std::function<void(const std::filesystem::path&)> arrange;
  // Whether the Skill set-up runs and succeeds; otherwise it fails with the receipt message.
  bool succeeds;
  // What is at the receipt's path afterwards: nothing, or a file type.
  std::optional<std::filesystem::file_type> left;
};

TEST_F(CoreSetupTest, ReceiptIsRemovedOnlyInManagedModeAndOnlyWhenAFileOrLink) {
  const std::filesystem::path elsewhere = folder_.path() / "receipt-target.json";
  const ReceiptCase cases[] = {
      {"none", true, [](const std::filesystem::path&) {}, true, std::nullopt},
      {"file", true, [this](const std::filesystem::path& path) { writeFile(path, "{}"); },
       true, std::nullopt},
      {"link to a file elsewhere", true,
       [&](const std::filesystem::path& path) {
         writeFile(elsewhere, "target");
         std::filesystem::create_directories(path.parent_path());
         std::filesystem::create_symlink(elsewhere, path);
       },
       true, std::nullopt},
      {"dangling link", true,
       [](const std::filesystem::path& path) {
         std::filesystem::create_directories(path.parent_path());
         std::filesystem::create_symlink(path.parent_path() / "nowhere", path);
       },
       true, std::nullopt},
      {"folder", true,
       [](const std::filesystem::path& path) {
         std::filesystem::create_directories(path / "inside");
       },
       false, std::filesystem::file_type::directory},
      {"fifo", true,
       [](const std::filesystem::path& path) {
         std::filesystem::create_directories(path.parent_path());
         ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
       },
       false, std::filesystem::file_type::fifo},
      {"file in plain mode", false,
       [this](const std::filesystem::path& path) { writeFile(path, "{}"); }, true,
       std::filesystem::file_type::regular},
      {"folder in plain mode", false,
       [](const std::filesystem::path& path) { std::filesystem::create_directories(path); },
       true, std::filesystem::file_type::directory},
  };
  for (const ReceiptCase& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    std::filesystem::remove_all(receipt());
    testCase.arrange(receipt());
    std::size_t runsBefore = coreCalls().size();
    InstallerRunner installer = runner(testCase.managed);
    if (testCase.succeeds) {
      EXPECT_NO_THROW(installer.bootstrapCoreSkills());
      EXPECT_EQ(coreCalls().size(), runsBefore + 1);
    } else {
      EXPECT_EQ(validationMessage([&] { installer.bootstrapCoreSkills(); }), kSkillMigrationReceiptPathInvalid);
      EXPECT_EQ(coreCalls().size(), runsBefore) << "the Core ran";
    }
    std::filesystem::file_status left = std::filesystem::symlink_status(receipt());
    if (testCase.left) {
      EXPECT_EQ(left.type(), *testCase.left);
    } else {
      EXPECT_FALSE(std::filesystem::exists(left));
    }
  }
  EXPECT_EQ(readFile(elsewhere), "target") << "a link's target is kept";
}

TEST_F(CoreSetupTest, SkillFailureShowsTheCoreOutputExactlyOrTheFallback) {
  struct Case {
    const char* knobs;
    std::string message;
  };
  const Case cases[] = {
      {R"({"verbs":{"skill bootstrap":{"exit":2,"stdout":"boom\n"}}})", "boom\n"},
      {R"({"verbs":{"skill bootstrap":{"exit":2,"stdout":"  padded  \n\n"}}})", "  padded  \n\n"},
      {R"({"verbs":{"skill bootstrap":{"exit":3,"stderr":"locked\n","stdout":"try later\n"}}})",
       "locked\ntry later\n"},
      {R"({"verbs":{"skill bootstrap":{"exit":2,"stdout":""}}})", std::string(kOfficialCoreSkillInitializationFailed)},
  };
  for (const Case& testCase : cases) {
    SCOPED_TRACE(testCase.knobs);
    bundle_.setKnobs(base::parseJson(testCase.knobs));
    EXPECT_EQ(validationMessage([&] { runner().bootstrapCoreSkills(); }), testCase.message);
  }
}

TEST_F(CoreSetupTest, ComponentSucceedsOnlyForOneReadyRecord) {
  struct Case {
    const char* name;
    const char* knobs;
    bool succeeds;
  };
  const Case cases[] = {
      {"installed and ready", "{}", true},
      {"extra members", R"({"component":{"channel":"stable","extra":{"a":[1,2]}}})", true},
      {"version and detail absent",
       R"({"verbs":{"component install":{"stdout":"{\"installed\":true,\"ready\":true,\"state\":\"ready\"}"}}})",
       true},
      {"ready false", R"({"component":{"ready":false}})", false},
      {"ready as a string", R"({"component":{"ready":"true"}})", false},
      {"installed missing",
       R"({"verbs":{"component install":{"stdout":"{\"ready\":true,\"state\":\"ready\"}\n"}}})", false},
      {"version not a string", R"({"component":{"version":7}})", false},
      {"not JSON", R"({"verbs":{"component install":{"stdout":"cloudflared: ready\n"}}})", false},
      {"two records", R"({"verbs":{"component install":{"stdout":"{\"installed\":true,\"ready\":true,\"state\":\"ready\"}\n{\"installed\":true,\"ready\":true,\"state\":\"ready\"}\n"}}})", false},
      {"an extra line on stderr", R"({"verbs":{"component install":{"stderr":"warning: slow mirror\n"}}})", false},
      {"exit 1 with a good record", R"({"verbs":{"component install":{"exit":1}}})", false},
      {"empty output", R"({"verbs":{"component install":{"stdout":""}}})", false},
  };
  for (const Case& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    bundle_.setKnobs(base::parseJson(testCase.knobs));
    if (testCase.succeeds) {
      EXPECT_NO_THROW(runner().prepareCloudflaredComponent());
    } else {
      EXPECT_EQ(validationMessage([&] { runner().prepareCloudflaredComponent(); }),
                kTunnelComponentInitializationFailed);
    }
  }
}

TEST_F(CoreSetupTest, CoreRunsByPathWithTheRuntimeFoldersInBothModes) {
  for (bool managed : {true, false}) {
    SCOPED_TRACE(managed ? "managed" : "plain");
    InstallerRunner installer = runner(managed);
    std::size_t runsBefore = coreCalls().size();
    installer.bootstrapCoreSkills();
    installer.prepareCloudflaredComponent();
    std::vector<base::Json> calls = coreCalls();
    ASSERT_EQ(calls.size(), runsBefore + 2);
    const config::AppPaths& paths = installer.paths;
    EXPECT_EQ(calls[runsBefore].at("argv"),
              base::Json(Words{"skill", "bootstrap", "--bundle", paths.coreSkillsDirectory().string()}));
    EXPECT_EQ(calls[runsBefore + 1].at("argv"),
              base::Json(Words{"component", "install", "cloudflared", "--runtime-root",
                               paths.applicationSupportDirectory().string(), "--json"}));
    for (std::size_t index = runsBefore; index < calls.size(); ++index) {
      EXPECT_EQ(calls[index].value("KESTREL_HOME", ""), paths.stateDirectory().string());
      EXPECT_EQ(calls[index].value("KESTREL_DEFAULT_DIR", ""), paths.workDirectory().string());
      EXPECT_EQ(calls[index].value("bundle", ""), bundle_.bundle().string());
    }
  }
}

TEST_F(CoreSetupTest, ACoreThatCannotStartIsThePlatformError) {
  std::filesystem::remove(bundle_.kestrel());
  for (const auto& action : std::vector<std::function<void(const InstallerRunner&)>>{
           [](const InstallerRunner& installer) { installer.bootstrapCoreSkills(); },
           [](const InstallerRunner& installer) { installer.prepareCloudflaredComponent(); }}) {
    try {
      action(runner());
      ADD_FAILURE() << "no error";
    } catch (const std::system_error& error) {
      EXPECT_EQ(error.code().value(), ENOENT);
    }
  }
}

}  // namespace
}  // namespace tessel::install
