/*
 * Checks the coding-agent card inside a real page: what it shows for given preferences, and what a
 * press or a choice saves. The fake loads from `stored` and records each requested save in
 * `saved`, so a test can tell a request from a change that took effect. Tests set up `stored` and
 * the answers first, then call showPage(), which loads the model and builds the page. After an
 * action they wait for the operations to end and settle the page before reading it. Gates hold an
 * operation open where the state in between matters.
 */
#include "views/agent/coding_agent_card.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <QTest>

#include "base/async/gate.h"
#include "base/async/spawn.h"
#include "views/agent/agent_view.h"
#include "views/kit/system_error_message.h"
#include "views/messages.h"
#include "views/testing/view_world.h"

namespace tessel::views {
namespace {

using coding_agents::TesselCodingAgentStatus;
using Preferences = coding_agents::TesselCodingAgentPreferences;
using testing::ViewWorld;

// Both built-in agents on, "codex" the default.
Preferences bothOn() { return Preferences({}, "/helper", std::nullopt); }

// Codex off and Claude on: one enabled agent, so the picker has a single entry.
Preferences onlyClaude() {
  Preferences preferences = bothOn();
  preferences.setEnabled(false, "codex");
  return preferences;
}

// Fills in only the three fields set here; the others keep their defaults.
TesselCodingAgentStatus status(std::string profile, std::string state) {
  TesselCodingAgentStatus result;
  result.profile = std::move(profile);
  result.state = std::move(state);
  result.authentication = "not_checked";
  return result;
}

// Has no await, but co_return makes it a coroutine, so it gives the same task type as the delayed
// and failing variants.
base::Task<void> store(std::optional<Preferences>* stored, Preferences preferences) {
  *stored = std::move(preferences);
  co_return;
}

// Gate and preferences are taken by value, so the coroutine keeps its own copies while it waits.
// `stored` is a bare pointer and must outlive the wait; here it points into the fixture.
base::Task<void> storeAfter(std::shared_ptr<base::Gate<>> gate, std::optional<Preferences>* stored,
                            Preferences preferences) {
  co_await gate->wait();
  *stored = std::move(preferences);
}

// Throws inside the coroutine; without the unreachable co_return this would be an ordinary
// function that throws when called.
base::Task<void> failing() {
  throw std::runtime_error("the Core is busy");
  co_return;
}

// A named coroutine rather than a coroutine lambda: the gate is a parameter kept in its own frame,
// so it does not depend on a lambda's captures after the call.
base::Task<void> heldUntil(std::shared_ptr<base::Gate<>> gate) { co_await gate->wait(); }

// The coding-agent card on the AI Agent page, over a model whose preferences live in `stored`
// (what the Core's configuration holds) and whose saves are recorded in `saved`.
class CodingAgentCardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Reads `stored` at each load, not at set-up, so a test may still change it before showPage().
    world.fake.answers.loadCodingAgentPreferences = [this] { return stored; };
    world.fake.answers.loadCodingAgentStatuses = [] {
      return app::testing::ready(std::vector<TesselCodingAgentStatus>{
          status("codex", "installed"), status("claude", "check_failed")});
    };
    world.fake.answers.setCodingAgentPreferences = [this](Preferences edited) {
      // Recorded before the task is made, so `saved` counts requests, including those still
      // waiting.
      saved.push_back(edited);
      return store(&stored, edited);
    };
  }

  // Loading comes before the page is made, so the card is built from loaded preferences. EXPECT is
  // used because a fatal assertion cannot stand in a function that returns a value.
  CodingAgentCard& showPage() {
    EXPECT_TRUE(world.load());
    page = std::make_unique<AgentView>(world.context());
    page->resize(900, 720);
    page->show();
    world.settle();
    return *page->codingAgentCard();
  }

  // Presses the header of "Assistant Settings".
  void toggleSettings(CodingAgentCard& card) {
    QTest::mouseClick(card.settings()->header(), Qt::LeftButton);
    world.settle();
  }

  // Only waits for the operations; the widgets are brought up to date by the settle() that follows
  // in the tests.
  bool allRan() {
    return world.runUntil([this] { return world.operations().running() == 0; });
  }

  // The page is declared last and so destroyed first, while the world it reads still exists.
  ViewWorld world;
  std::optional<Preferences> stored = onlyClaude();
  std::vector<Preferences> saved;
  std::unique_ptr<AgentView> page;
};

TEST_F(CodingAgentCardTest, ShowsTheSavedValuesAndTheStatusLines) {
  CodingAgentCard& card = showPage();
  EXPECT_FALSE(card.agentSwitch(0)->isChecked());
  EXPECT_TRUE(card.agentSwitch(1)->isChecked());
  EXPECT_EQ(card.agentSwitch(0)->accessibleName(), "Codex");
  EXPECT_EQ(card.statusLine(0)->text(),
            QString::fromUtf8("Adapter detected \u2014 authentication is checked when used."));
  EXPECT_EQ(card.statusLine(1)->text(), "Preparation status could not be checked.");
  // The picker lists enabled agents only, so its indexes differ from the switches': Claude is
  // switch 1 but picker entry 0.
  ASSERT_EQ(card.picker()->count(), 1);
  EXPECT_EQ(card.picker()->itemText(0), "Claude");
  EXPECT_EQ(card.picker()->currentIndex(), 0);
  EXPECT_TRUE(card.picker()->isEnabled());
}

TEST_F(CodingAgentCardTest, WithoutPreferencesBothAreOffAndThePickerIsEmptyAndDisabled) {
  // Must come before showPage(), which does the loading.
  stored.reset();
  CodingAgentCard& card = showPage();
  EXPECT_FALSE(card.agentSwitch(0)->isChecked());
  EXPECT_FALSE(card.agentSwitch(1)->isChecked());
  EXPECT_EQ(card.picker()->count(), 0);
  EXPECT_EQ(card.picker()->currentIndex(), -1);
  EXPECT_FALSE(card.picker()->isEnabled());
}

TEST_F(CodingAgentCardTest, CollapsingHidesTheSettingsButNotTheTwoTexts) {
  CodingAgentCard& card = showPage();
  // findChildren also returns labels that are hidden, so one list made while collapsed serves the
  // whole test.
  const QList<QLabel*> texts = card.content()->findChildren<QLabel*>();
  // Finds a label by comparing its text with the message key, which works because the English text
  // equals the key. A missing label gives false just like a hidden one.
  auto shownText = [&](std::string_view key) {
    for (QLabel* label : texts) {
      if (label->text() == QString::fromUtf8(key.data(), key.size())) return label->isVisible();
    }
    return false;
  };
  // Collapsed when the card is made.
  EXPECT_FALSE(card.settings()->isExpanded());
  EXPECT_FALSE(card.agentSwitch(0)->isVisible());
  EXPECT_FALSE(card.picker()->isVisible());
  EXPECT_TRUE(shownText(kDelegationExplanation));
  EXPECT_TRUE(shownText(kDelegationIsOptional));

  toggleSettings(card);
  EXPECT_TRUE(card.agentSwitch(0)->isVisible());
  EXPECT_TRUE(card.agentSwitch(1)->isVisible());
  EXPECT_TRUE(card.picker()->isVisible());

  toggleSettings(card);
  EXPECT_FALSE(card.agentSwitch(1)->isVisible());
  EXPECT_FALSE(card.picker()->isVisible());
  EXPECT_TRUE(shownText(kDelegationExplanation));
  EXPECT_TRUE(shownText(kDelegationIsOptional));
}

TEST_F(CodingAgentCardTest, ASwitchSavesOnceAndShowsTheModelsValueMeanwhile) {
  auto gate = std::make_shared<base::Gate<>>();
  world.fake.answers.setCodingAgentPreferences = [this, gate](Preferences edited) {
    saved.push_back(edited);
    return storeAfter(gate, &stored, edited);
  };
  CodingAgentCard& card = showPage();
  toggleSettings(card);
  // Drops the calls made while loading, so the count below covers this press alone.
  world.fake.calls.clear();

  QTest::mouseClick(card.agentSwitch(0), Qt::LeftButton);
  world.settle();
  // Still the saved value while the change runs, and the content disabled.
  EXPECT_FALSE(card.agentSwitch(0)->isChecked());
  EXPECT_FALSE(card.content()->isEnabled());

  // Until here the save could not finish, so the checks above saw the state in the middle of the
  // change.
  gate->open();
  ASSERT_TRUE(allRan());
  world.settle();
  // A single entry also shows that moving the switch back and then to its new value does not
  // trigger further saves.
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_TRUE(saved[0].codexEnabled());
  EXPECT_TRUE(saved[0].claudeEnabled());
  EXPECT_EQ(world.fake.count("setCodingAgentPreferences"), 1);
  EXPECT_TRUE(card.agentSwitch(0)->isChecked());
  EXPECT_TRUE(card.content()->isEnabled());
  ASSERT_EQ(card.picker()->count(), 2);
}

TEST_F(CodingAgentCardTest, AFailedSaveShowsTheErrorOnThisPageOnlyAndTheSwitchSnapsBack) {
  world.fake.answers.setCodingAgentPreferences = [this](Preferences edited) {
    saved.push_back(edited);
    return failing();
  };
  CodingAgentCard& card = showPage();
  // Listens to another section of the same context, to prove that the error stays with the page
  // where it arose.
  SystemErrorMessage settingsError(world.context(), app::TesselSection::settings);
  toggleSettings(card);

  QTest::mouseClick(card.agentSwitch(1), Qt::LeftButton);
  ASSERT_TRUE(allRan());
  world.settle();

  // The request was made but `stored` never changed, so Claude's switch returns to on.
  EXPECT_EQ(saved.size(), 1u);
  EXPECT_TRUE(card.agentSwitch(1)->isChecked());
  EXPECT_FALSE(card.agentSwitch(0)->isChecked());
  ASSERT_FALSE(page->errorMessage()->isHidden());
  EXPECT_EQ(page->errorMessage()->textLabel()->text(),
            "Coding Agent settings could not be saved. Finish active sessions and try again.");
  EXPECT_TRUE(settingsError.isHidden());
}

TEST_F(CodingAgentCardTest, ChoosingADefaultSavesIt) {
  // With both enabled the picker holds Codex, then Claude, so one Down key moves from the default
  // to the other agent.
  stored = bothOn();
  CodingAgentCard& card = showPage();
  toggleSettings(card);
  ASSERT_EQ(card.picker()->currentText(), "Codex");

  QTest::keyClick(card.picker(), Qt::Key_Down);
  ASSERT_TRUE(allRan());
  world.settle();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].defaultProfile(), "claude");
  EXPECT_EQ(card.picker()->currentText(), "Claude");
}

TEST_F(CodingAgentCardTest, EverythingIsDisabledWhileAnyServiceChangeRuns) {
  auto gate = std::make_shared<base::Gate<>>();
  world.fake.answers.startServiceCore = [gate] { return heldUntil(gate); };
  stored = bothOn();
  CodingAgentCard& card = showPage();
  toggleSettings(card);
  // Confirms that the control was enabled beforehand, so the disabled state below comes from the
  // service change.
  ASSERT_TRUE(card.agentSwitch(0)->isEnabled());

  // Spawned rather than run to its end, because the gate keeps the start unfinished while the
  // controls are checked.
  base::SpawnHandle<bool> start =
      base::spawn(world.executor(), world.model().setServiceEnabled(true));
  // Waits until the change has really begun; the following settle() lets the card pick it up.
  ASSERT_TRUE(world.runUntil([&] { return world.model().isChangingService(); }));
  world.settle();
  for (QWidget* control : std::initializer_list<QWidget*>{
           card.agentSwitch(0), card.agentSwitch(1), card.picker(), card.settings()->header()}) {
    EXPECT_FALSE(control->isEnabled()) << control->metaObject()->className();
  }
  // A press meanwhile changes nothing.
  QTest::mouseClick(card.agentSwitch(0), Qt::LeftButton);
  world.settle();
  EXPECT_TRUE(card.agentSwitch(0)->isChecked());

  gate->open();
  ASSERT_TRUE(world.runUntil([&] { return start.done(); }));
  world.settle();
  EXPECT_TRUE(card.agentSwitch(0)->isEnabled());
  EXPECT_TRUE(card.picker()->isEnabled());
  // Neither the service change nor the press on the disabled switch asked for a save.
  EXPECT_TRUE(saved.empty());
}

}  // namespace
}  // namespace tessel::views
