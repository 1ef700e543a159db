/*
 * Runs the menu bar login agent's controller against a faked launchd and an in-memory defaults
 * store. The fixture puts a definition and a helper on disk, and the controllers it builds share
 * its world and its defaults, so a test arranges state, acts through a short-lived controller and
 * then reads the effect. Effects show up in the recorded agent calls, the agent's status in the
 * world and the two stored keys. Refusals are compared by their exact text. Where recorded calls
 * have to be counted per case, the case builds a world of its own.
 */
#include "services/menu_login_agent_controller.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "config/validation_error.h"
#include "platform/service_management.h"
#include "platform/user_defaults.h"
#include "services/testing/fake_launchd_world.h"

namespace tessel::services {
namespace {

namespace fs = std::filesystem;
using testing::FakeAgentBehaviour;
using testing::FakeAgentCall;
using testing::FakeLaunchdWorld;

constexpr const char* kPlist = "app.tessel.test.menu-login.plist";
const std::string kMoveMessage = "Move Tessel Test to Applications before enabling launch at login.";
const std::string kDefinitionMessage =
    "The Tessel Test app bundle is missing its menu bar login service definition.";
const std::string kComponentMessage =
    "The Tessel Test app bundle is missing its executable menu bar login component.";

// The parent folders are made first because an ofstream does not create them. The stream is a
// temporary and is closed at the end of its statement, and the mode is then set outright, so the
// umask of the test process has no influence on it.
void writeFile(const fs::path& path, fs::perms mode) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "#\n";
  fs::permissions(path, mode, fs::perm_options::replace);
}

// A world whose bundle carries the login agent's definition (0644) and helper (0755).
class MenuLoginAgentControllerTest : public ::testing::Test {
 protected:
  MenuLoginAgentControllerTest() {
    writeFile(definition(), fs::perms(0644));
    writeFile(world.paths().loginHelperExecutable(), fs::perms(0755));
  }

  // Only the bundle path is replaced, on a copy of the world's paths. The defaults pointer is read
  // at the moment of the call, so a test that swaps `defaults` has to do so before it builds its
  // controller.
  MenuLoginAgentController controller(std::optional<fs::path> appBundle = std::nullopt) {
    config::AppPaths paths = world.paths();
    if (appBundle) paths.appBundle = *appBundle;
    return MenuLoginAgentController(paths, defaults, world.platform().serviceManagement);
  }
  fs::path definition() const { return world.paths().agentDefinitionsDirectory() / kPlist; }
  // Checks the agent's name on each call while collecting, so that callers can compare bare
  // operation names and still notice a call meant for another agent.
  std::vector<std::string> operations() const {
    std::vector<std::string> result;
    for (const auto& call : world.agentCalls()) {
      EXPECT_EQ(call.plistName, kPlist);
      result.push_back(call.operation);
    }
    return result;
  }
  // The defaults as a JSON object of the two keys (null when absent).
  base::Json storedKeys() const {
    // Read straight from the store and not through the controller, because desiredEnabled may
    // write both keys and would change what is being compared.
    return {{"menuLoginEnabled", defaults->value("menuLoginEnabled").value_or(nullptr)},
            {"menuLoginPreferenceInitialized",
             defaults->value("menuLoginPreferenceInitialized").value_or(nullptr)}};
  }

  FakeLaunchdWorld world;
  std::shared_ptr<platform::MemoryUserDefaults> defaults =
      std::make_shared<platform::MemoryUserDefaults>();
};

// Only a ValidationError is turned into text; any other exception leaves the function and fails
// the test. An action that returns gives a text that none of the expected messages equals, so a
// refusal that did not happen shows up as a plain mismatch.
std::string messageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const config::ValidationError& error) {
    return error.message;
  }
  return "(no ValidationError)";
}

// The values live in the user's stored defaults, so a renamed key would no longer find what was
// saved under the old name.
TEST_F(MenuLoginAgentControllerTest, KeysAreTheDocumentedOnes) {
  auto login = controller();
  EXPECT_EQ(login.preferenceKey, "menuLoginEnabled");
  EXPECT_EQ(login.preferenceInitializedKey, "menuLoginPreferenceInitialized");
  EXPECT_EQ(login.plistName(), kPlist);
}

// desiredEnabled is a read with a side effect. When the marker is absent or not a Boolean, it
// stores true under both keys and answers true. With the marker set to true it answers the stored
// wish, takes a missing wish as off and writes nothing.
TEST_F(MenuLoginAgentControllerTest, FirstReadOfTheWishTurnsLaunchAtLoginOn) {
  struct Case {
    const char* name;
    base::Json before;
    bool wish;
    base::Json after;
  };
  const std::vector<Case> cases = {
      {"nothing stored", base::Json::object(), true,
       {{"menuLoginEnabled", true}, {"menuLoginPreferenceInitialized", true}}},
      // The first-run default overrides a wish stored without the marker.
      {"wish off, not initialised", {{"menuLoginEnabled", false}}, true,
       {{"menuLoginEnabled", true}, {"menuLoginPreferenceInitialized", true}}},
      {"wish off, initialised",
       {{"menuLoginEnabled", false}, {"menuLoginPreferenceInitialized", true}}, false,
       {{"menuLoginEnabled", false}, {"menuLoginPreferenceInitialized", true}}},
      {"wish missing, initialised", {{"menuLoginPreferenceInitialized", true}}, false,
       {{"menuLoginEnabled", nullptr}, {"menuLoginPreferenceInitialized", true}}},
      {"marker not a Boolean", {{"menuLoginPreferenceInitialized", "yes"}}, true,
       {{"menuLoginEnabled", true}, {"menuLoginPreferenceInitialized", true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    defaults = std::make_shared<platform::MemoryUserDefaults>(c.before);
    auto login = controller();
    EXPECT_EQ(login.desiredEnabled(), c.wish);
    EXPECT_EQ(storedKeys(), c.after);
    // The second read goes the other way through the method, since the marker is set by now. In
    // the first case it has to find the true that the first read stored.
    EXPECT_EQ(login.desiredEnabled(), c.wish);
  }
  // Asking for the wish stays within the defaults; the agent's status is not even read.
  EXPECT_TRUE(world.agentCalls().empty());
}

// registerAgent reads the status once and registers unless it is 1 or 2. Status 7 leads to a
// registration here, whereas the service controller's registerCoreIfNeeded refuses it.
TEST_F(MenuLoginAgentControllerTest, RegisterOnlyWhenNotRegisteredAlready) {
  struct Case {
    int status;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      {0, {"status", "register"}},
      {3, {"status", "register"}},
      {7, {"status", "register"}},
      // Enabled or awaiting approval: registered already; the user approves in System Settings.
      {1, {"status"}},
      {2, {"status"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // Recorded calls add up over the life of a world, so each case needs a new one to compare its
    // own calls.
    FakeLaunchdWorld fresh;
    writeFile(fresh.paths().agentDefinitionsDirectory() / kPlist, fs::perms(0644));
    writeFile(fresh.paths().loginHelperExecutable(), fs::perms(0755));
    fresh.setAgentStatus(kPlist, c.status);
    // The status after registering is not examined.
    fresh.setAgentBehaviour(kPlist, FakeAgentBehaviour{.statusAfterRegister = 2});
    MenuLoginAgentController(fresh.paths(), defaults, fresh.platform().serviceManagement)
        .registerAgent();
    std::vector<std::string> seen;
    for (const auto& call : fresh.agentCalls()) seen.push_back(call.operation);
    EXPECT_EQ(seen, c.calls);
  }
  // Registering directly leaves the wish alone: a call of desiredEnabled on this empty store would
  // have written both keys.
  EXPECT_EQ(storedKeys(), (base::Json{{"menuLoginEnabled", nullptr},
                                      {"menuLoginPreferenceInitialized", nullptr}}));
}

TEST_F(MenuLoginAgentControllerTest, PlatformErrorsPassUnchanged) {
  world.setAgentBehaviour(kPlist, FakeAgentBehaviour{.registerError = "Operation not permitted",
                                                     .unregisterError = "Invalid argument"});
  try {
    controller().registerAgent();
    FAIL() << "register did not throw";
  } catch (const platform::ServiceManagementError& error) {
    EXPECT_STREQ(error.what(), "Operation not permitted");
  }
  // unregister returns early unless the status is 1 or 2, so the status is set here to make sure
  // the call reaches the faked error, whatever the failed registration left behind.
  world.setAgentStatus(kPlist, 1);
  try {
    controller().unregister();
    FAIL() << "unregister did not throw";
  } catch (const platform::ServiceManagementError& error) {
    EXPECT_STREQ(error.what(), "Invalid argument");
  }
}

// The definition has to lead to a regular file and the helper to a regular file with an execute
// bit, and the definition is judged first. registerAgent makes the same check before it asks for
// the status, so both calls give the same message and leave no agent call behind.
TEST_F(MenuLoginAgentControllerTest, BundleCheckRefusesMissingPieces) {
  const fs::path helper = world.paths().loginHelperExecutable();
  struct Case {
    const char* name;
    std::function<void()> damage;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"definition missing", [&] { fs::remove(definition()); }, kDefinitionMessage},
      {"definition a folder",
       [&] {
         fs::remove(definition());
         fs::create_directories(definition());
       },
       kDefinitionMessage},
      {"definition a dangling link",
       [&] {
         fs::remove(definition());
         // The target is the definition's own path with ".gone" added, which is not created, so
         // following the link finds nothing.
         fs::create_symlink(definition().string() + ".gone", definition());
       },
       kDefinitionMessage},
      {"helper missing", [&] { fs::remove(helper); }, kComponentMessage},
      {"helper a folder",
       [&] {
         fs::remove(helper);
         fs::create_directories(helper);
       },
       kComponentMessage},
      // Root may read anything, but still needs an execute bit to run it.
      {"helper 0644", [&] { fs::permissions(helper, fs::perms(0644), fs::perm_options::replace); },
       kComponentMessage},
      {"both missing, definition first",
       [&] {
         fs::remove(definition());
         fs::remove(helper);
       },
       kDefinitionMessage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the case before left. Opening a folder for writing would fail, and writing
    // through the dangling link would create its target instead of a proper definition.
    fs::remove_all(definition());
    fs::remove_all(helper);
    writeFile(definition(), fs::perms(0644));
    writeFile(helper, fs::perms(0755));
    c.damage();
    EXPECT_EQ(messageOf([&] { controller().validateBundledAgent(); }), c.message);
    EXPECT_EQ(messageOf([&] { controller().registerAgent(); }), c.message);
  }
  // Nothing was registered, nor even looked up.
  EXPECT_TRUE(world.agentCalls().empty());
}

// A definition reached through a link is accepted here. The service controller's
// validateBundledServiceDefinition refuses the same arrangement, so the two checks are not
// interchangeable.
TEST_F(MenuLoginAgentControllerTest, BundleCheckFollowsLinksToRealFiles) {
  fs::path realDefinition = world.paths().home / "definition.plist";
  fs::rename(definition(), realDefinition);
  fs::create_symlink(realDefinition, definition());
  EXPECT_NO_THROW(controller().validateBundledAgent());
}

// The same bundle has two outcomes: registerAgent throws the move message, while configureOnLaunch
// returns quietly. The final check uses a bundle that the location rule lets through but that has
// no definition, so the message of the next check proves that the location was accepted.
TEST_F(MenuLoginAgentControllerTest, MountedVolumeIsRefusedOnRegisterAndSkippedAtLaunch) {
  fs::path link = world.paths().home / "Linked.app";
  // Nothing has to be mounted for this. A symbolic link may name a path that does not exist, and
  // the controller still has to see that it leads below /Volumes.
  fs::create_symlink("/Volumes/Tessel Test/Tessel Test.app", link);
  fs::path linkToRoot = world.paths().home / "Root.app";
  fs::create_symlink("/Volumes", linkToRoot);
  for (const fs::path& bundle :
       {fs::path("/Volumes"), fs::path("/Volumes/"), fs::path("/Volumes/Tessel Test.app"), link,
        linkToRoot}) {
    SCOPED_TRACE(bundle);
    world.setAgentStatus(kPlist, 1);  // even an enabled agent is refused
    EXPECT_EQ(messageOf([&] { controller(bundle).registerAgent(); }), kMoveMessage);
    controller(bundle).configureOnLaunch();
  }
  // Five bundles with two calls each leave no record, because the location is judged before the
  // status is read.
  EXPECT_TRUE(world.agentCalls().empty());
  // The launch step did not even read the wish.
  EXPECT_EQ(storedKeys(), (base::Json{{"menuLoginEnabled", nullptr},
                                      {"menuLoginPreferenceInitialized", nullptr}}));

  // Only the folder "/Volumes" itself counts, not a name that begins with it.
  EXPECT_EQ(messageOf([&] { controller("/VolumesX/Tessel Test.app").registerAgent(); }),
            kDefinitionMessage);
}

// The statuses that lead to an unregistration, 1 and 2, are the same two that registerAgent takes
// as registered already. The others end after the single status read.
TEST_F(MenuLoginAgentControllerTest, UnregisterOnlyWhatIsRegistered) {
  for (int status : {0, 1, 2, 3, 7}) {
    SCOPED_TRACE(status);
    FakeLaunchdWorld fresh;
    fresh.setAgentStatus(kPlist, status);
    MenuLoginAgentController(fresh.paths(), defaults, fresh.platform().serviceManagement)
        .unregister();
    std::vector<FakeAgentCall> expected = {{"status", kPlist}};
    if (status == 1 || status == 2) expected.push_back({"unregister", kPlist});
    EXPECT_EQ(fresh.agentCalls(), expected);
  }
}

// configureOnLaunch reads the wish through the defaults and then registers or unregisters. Each
// step uses a new controller, as a new launch would, so state passes between them only through the
// world and the defaults.
TEST_F(MenuLoginAgentControllerTest, ConfigureOnLaunchFollowsTheWish) {
  // First launch: the wish defaults to on, so the agent is registered.
  controller().configureOnLaunch();
  EXPECT_EQ(operations(), (std::vector<std::string>{"status", "register"}));
  EXPECT_EQ(world.agentStatus(kPlist), 1);
  EXPECT_EQ(storedKeys(), (base::Json{{"menuLoginEnabled", true},
                                      {"menuLoginPreferenceInitialized", true}}));

  // The user switched it off: the next launch unregisters.
  defaults->setValue("menuLoginEnabled", false);
  controller().configureOnLaunch();
  EXPECT_EQ(operations(),
            (std::vector<std::string>{"status", "register", "status", "unregister"}));

  // A bundle check failure at launch reaches the caller.
  defaults->setValue("menuLoginEnabled", true);
  // The wish has to be on again for this to matter, since the bundle is checked on the way to
  // registering.
  fs::remove(definition());
  EXPECT_EQ(messageOf([&] { controller().configureOnLaunch(); }), kDefinitionMessage);
}

TEST_F(MenuLoginAgentControllerTest, LegacyRegistrationMigrationChangesNothing) {
  // An enabled agent with an initialised wish that is off is a state in which configureOnLaunch
  // would unregister. The migration has to leave even this one as it is.
  world.setAgentStatus(kPlist, 1);
  defaults->setValue("menuLoginEnabled", false);
  defaults->setValue("menuLoginPreferenceInitialized", true);
  fs::remove(definition());  // a broken bundle does not make it throw either
  base::Json before = storedKeys();

  controller().migrateLegacyRegistrationsIfSafe();

  EXPECT_EQ(storedKeys(), before);
  EXPECT_TRUE(world.agentCalls().empty());
  EXPECT_TRUE(world.runs().empty());
  EXPECT_EQ(world.agentStatus(kPlist), 1);
}

}  // namespace
}  // namespace tessel::services
