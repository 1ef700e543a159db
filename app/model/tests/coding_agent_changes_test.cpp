/*
 * Runs coding-agent edits through the model against a configuration held in a local variable. The
 * load answer reads that variable and the save answer writes it, so a test can compare what the
 * model shows with what was stored. The parameterized test covers edits that are saved, rejected
 * or fail to save; two more tests cover a configuration that can't be read and one that doesn't
 * exist.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/messages.h"
#include "app/model/system_view_model.h"
#include "app/model/tests/model_test_support.h"

namespace tessel::app {
namespace {

using Preferences = coding_agents::TesselCodingAgentPreferences;

// Both built-in agents on, "codex" the default: what a configuration without coding-agent keys
// reads as.
Preferences bothOn() { return Preferences({}, "/helper", std::nullopt); }

// Leaves one agent on by switching off the other: only("claude") switches off "codex".
Preferences only(std::string profile) {
  Preferences preferences = bothOn();
  preferences.setEnabled(false, profile == "codex" ? "claude" : "codex");
  return preferences;
}

Preferences noneOn() {
  Preferences preferences = only("codex");
  preferences.setEnabled(false, "codex");
  return preferences;
}

// The variable behind the pointer must outlive the task; the preferences are taken by value, so
// the coroutine holds its own copy.
base::Task<void> storeIn(std::optional<Preferences>* stored, Preferences preferences) {
  *stored = preferences;
  co_return;
}

// One edit and its expected outcome. A save that is tried and fails has saveFails true and saved
// false; an edit rejected before any save has both false.
struct ChangeCase {
  const char* name;
  std::optional<Preferences> stored;
  std::function<base::Task<void>(TesselSystemViewModel&)> change;
  bool saveFails;
  bool saved;
  bool guidance;
  std::optional<std::string> errorMessage;
};

void PrintTo(const ChangeCase& given, std::ostream* out) { *out << given.name; }

class CodingAgentChange : public ModelTest, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(CodingAgentChange, SavesTheEditAndReloadsWhateverHappened) {
  const ChangeCase& given = GetParam();
  std::optional<Preferences> stored = given.stored;
  // Captured by reference, so the reload after the edit sees what the save wrote.
  fake.answers.loadCodingAgentPreferences = [&stored] { return stored; };
  fake.answers.setCodingAgentPreferences = [&stored, fails = given.saveFails](Preferences edited) {
    return fails ? throwing(std::runtime_error("Core busy")) : storeIn(&stored, edited);
  };
  makeModel();
  // Drops the calls made while building the model, so the checks below cover the edit alone.
  fake.calls.clear();

  run(given.change(model()));

  // The condition groups as (saved || saveFails) ? 1 : 0, so a failed attempt counts as one call
  // and a rejected edit as none.
  EXPECT_EQ(fake.count("setCodingAgentPreferences"), given.saved || given.saveFails ? 1 : 0);
  EXPECT_EQ(model().showsConnectionRefreshGuidance(), given.guidance);
  EXPECT_EQ(model().errorMessage(), given.errorMessage);
  if (given.errorMessage) {
    EXPECT_EQ(model().errorSection(), TesselSection::agent);
  }
  // The page shows what is stored, never the attempted choice.
  EXPECT_EQ(model().codingAgentPreferences(), stored);
  // The first read is the one the edit starts from, the second belongs to the reload. The list is
  // the same after a rejected or failed edit.
  EXPECT_EQ(fake.callsWithout({"setCodingAgentPreferences"}),
            (std::vector<std::string>{"loadCodingAgentPreferences", "loadCodingAgentPreferences",
                                      "loadCodingAgentStatuses", "loadServiceSnapshot"}));
  EXPECT_FALSE(model().isChangingService());
}

// The same text is expected for a rejected default, a failed save and an unreadable configuration.
const std::string kNotSaved(kCodingAgentSettingsNotSaved);

// Guidance is expected when the edit moves between no agent and one: "codex" alone switched off
// leaves none, and "claude" switched on from none is the first. With both on, switching off
// "codex" still leaves "claude", so none shows. The case names become test names, so they must be
// unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Changes, CodingAgentChange,
    ::testing::Values(
        ChangeCase{"SwitchingOffTheLastAgentShowsGuidance", only("codex"),
                   [](auto& model) { return model.setCodingAgentEnabled(false, "codex"); }, false,
                   true, true, std::nullopt},
        ChangeCase{"SwitchingOnTheFirstAgentShowsGuidance", noneOn(),
                   [](auto& model) { return model.setCodingAgentEnabled(true, "claude"); }, false,
                   true, true, std::nullopt},
        ChangeCase{"SwitchingOffOneOfTwoShowsNone", bothOn(),
                   [](auto& model) { return model.setCodingAgentEnabled(false, "codex"); }, false,
                   true, false, std::nullopt},
        ChangeCase{"ChangingTheDefaultShowsNone", bothOn(),
                   [](auto& model) { return model.setDefaultCodingAgent("claude"); }, false, true,
                   false, std::nullopt},
        ChangeCase{"DefaultToAnAgentThatIsOffFails", only("claude"),
                   [](auto& model) { return model.setDefaultCodingAgent("codex"); }, false, false,
                   false, kNotSaved},
        ChangeCase{"DefaultToAnotherNameFails", bothOn(),
                   [](auto& model) { return model.setDefaultCodingAgent("gemini"); }, false, false,
                   false, kNotSaved},
        ChangeCase{"AFailedSaveShowsTheText", bothOn(),
                   [](auto& model) { return model.setCodingAgentEnabled(false, "codex"); }, true,
                   false, false, kNotSaved}),
    [](const auto& info) { return std::string(info.param.name); });

// Both reads throw: the one the edit starts from, which sets the error text, and the one in the
// reload, which still goes on to the statuses.
TEST_F(ModelTest, AnUnreadableConfigurationFailsTheChangeAndStillReloads) {
  fake.answers.loadCodingAgentPreferences = []() -> std::optional<Preferences> {
    throw std::runtime_error("not UTF-8");
  };

  run(model().setCodingAgentEnabled(true, "claude"));

  EXPECT_EQ(model().errorMessage(), kNotSaved);
  EXPECT_EQ(fake.count("loadCodingAgentPreferences"), 2);
  EXPECT_EQ(fake.count("loadCodingAgentStatuses"), 1);
  EXPECT_FALSE(model().isChangingService());
}

TEST_F(ModelTest, AChangeWithoutAConfigurationWritesNothing) {
  // Subscribing builds the model, so it has to come before the calls are cleared.
  std::vector<TesselSystemField>& fields = recordFields();
  fake.calls.clear();

  run(model().setCodingAgentEnabled(true, "codex"));

  // Nothing may create the Core's configuration on a machine never set up.
  EXPECT_EQ(fake.calls, std::vector<std::string>{"loadCodingAgentPreferences"});
  EXPECT_EQ(model().errorMessage(), std::nullopt);
  EXPECT_FALSE(model().isChangingService());
  // The busy flag is announced when taken and when released, with the error message named between
  // them although it ends up empty.
  EXPECT_EQ(fields, (std::vector<TesselSystemField>{TesselSystemField::isChangingService,
                                                    TesselSystemField::errorMessage,
                                                    TesselSystemField::isChangingService}));
}

}  // namespace
}  // namespace tessel::app
