/*
 * Checks that a switch and a combo box show the value their owner holds, not the one the user just
 * picked. A click or choice starts an operation through the world's runner and the control goes
 * back to the old value at once; the new value appears only after the operation has changed the
 * source. The switch tests drive the real view model over faked system answers, while the picker
 * tests use a value held by the test. Gates keep operations unfinished so that the state in
 * between can be examined.
 */
#include "views/kit/controlled_controls.h"

#include <gtest/gtest.h>

#include <memory>

#include <QComboBox>
#include <QTest>

#include "app/testing/fake_system_dependencies.h"
#include "base/async/gate.h"
#include "views/kit/operation_runner.h"
#include "views/kit/switch_button.h"
#include "views/testing/view_world.h"

namespace tessel::views {
namespace {

using testing::ViewWorld;

// Finishes only once the gate is opened, which lets a test hold a change in flight. The pointer is
// taken by value so that the suspended coroutine keeps the gate alive.
base::Task<void> heldUntil(std::shared_ptr<base::Gate<>> gate) { co_await gate->wait(); }

// The browser switch of a settings page, bound as pages bind theirs.
struct BrowserSwitch {
  explicit BrowserSwitch(ViewWorld& world) {
    app::TesselSystemViewModel& model = world.model();
    control.resize(40, 20);
    control.show();
    // The toggle is given a way to read the value and a way to request a change, so it needs no
    // copy of the model's state.
    toggle = new ControlledToggle(
        &control, world.operations(), [&model] { return model.isBrowserAutomationEnabled(); },
        [&model](bool wanted) { return discardResult(model.setBrowserAutomationEnabled(wanted)); });
    // Brings a value the model publishes later to the switch. The lambda captures `this`, so a
    // BrowserSwitch must stay where it was built; binding to the control ties the binding's life
    // to the control.
    world.bridge().bind(&control, [this] { toggle->sync(); });
  }

  SwitchButton control;
  ControlledToggle* toggle;
};

TEST(ControlledToggle, ARefusedChangeSnapsBackAtOnceAndStaysBack) {
  ViewWorld world;
  world.fake.answers.browserAutomationAvailable = [] { return false; };
  BrowserSwitch browser(world);
  ASSERT_FALSE(browser.control.isChecked());

  QTest::mouseClick(&browser.control, Qt::LeftButton);
  // Read before the test runs the event loop, so the snap back has to happen during the click
  // itself.
  EXPECT_FALSE(browser.control.isChecked());
  ASSERT_TRUE(world.runUntil([&] { return world.operations().running() == 0; }));
  world.settle();
  EXPECT_FALSE(browser.control.isChecked());
  // The model refuses by itself when automation is unavailable, so the system setter is not
  // reached.
  EXPECT_EQ(world.fake.count("setBrowserAutomationEnabled"), 0);
  EXPECT_FALSE(world.model().isBrowserAutomationEnabled());
}

TEST(ControlledToggle, AnAcceptedChangeShowsTheModelUntilTheModelPublishesTheNewValue) {
  ViewWorld world;
  bool stored = false;
  auto gate = std::make_shared<base::Gate<>>();
  world.fake.answers.browserAutomationAvailable = [] { return true; };
  world.fake.answers.loadBrowserAutomationEnabled = [&stored] { return stored; };
  world.fake.answers.setBrowserAutomationEnabled = [&stored, gate](bool enabled) {
    // Stored before the gate is waited on: the new value already exists while the model still
    // publishes the old one, and the switch must follow the model.
    stored = enabled;
    return heldUntil(gate);
  };
  BrowserSwitch browser(world);

  QTest::mouseClick(&browser.control, Qt::LeftButton);
  // The operation is spawned, not awaited: the switch shows the model's value meanwhile.
  EXPECT_FALSE(browser.control.isChecked());
  ASSERT_TRUE(world.runUntil([&] { return world.model().isChangingService(); }));
  world.settle();
  EXPECT_FALSE(browser.control.isChecked());
  EXPECT_EQ(world.operations().running(), 1u);

  gate->open();
  ASSERT_TRUE(world.runUntil([&] { return world.operations().running() == 0; }));
  world.settle();
  EXPECT_TRUE(browser.control.isChecked());
  EXPECT_EQ(world.fake.count("setBrowserAutomationEnabled"), 1);
}

TEST(ControlledToggle, AChangeWhileAnotherRunsIsRefusedAndTheSwitchStays) {
  ViewWorld world;
  auto gate = std::make_shared<base::Gate<>>();
  world.fake.answers.browserAutomationAvailable = [] { return true; };
  world.fake.answers.setBrowserAutomationEnabled = [gate](bool) { return heldUntil(gate); };
  BrowserSwitch first(world);
  BrowserSwitch second(world);

  QTest::mouseClick(&first.control, Qt::LeftButton);
  ASSERT_TRUE(world.runUntil([&] { return world.model().isChangingService(); }));
  // Both switches share one model, which is still busy with the first change. The setter count of
  // 1 below shows that this second request never reached the system.
  QTest::mouseClick(&second.control, Qt::LeftButton);
  EXPECT_FALSE(second.control.isChecked());
  gate->open();
  ASSERT_TRUE(world.runUntil([&] { return world.operations().running() == 0; }));
  world.settle();
  EXPECT_EQ(world.fake.count("setBrowserAutomationEnabled"), 1);
  EXPECT_FALSE(second.control.isChecked());
}

// A picker over a selection the test holds, changed by an operation that may refuse.
struct Picker {
  // `value` is set before the picker is made because the picker's reader returns it. The lambdas
  // capture `this`, so a Picker must not be moved.
  explicit Picker(ViewWorld& world, PickerValue start) : value(std::move(start)) {
    box.show();
    picker = new ControlledPicker(
        &box, world.operations(), [this] { return value; },
        [this](std::string id) -> base::Task<void> {
          // The request is recorded before the decision, so refused ones are listed too. A refusal
          // just leaves the selection alone and throws nothing.
          requests.push_back(id);
          if (accepts) value.selection = id;
          co_return;
        });
  }

  QString shown() const { return box.currentIndex() < 0 ? QString() : box.currentText(); }

  PickerValue value;
  bool accepts = true;
  std::vector<std::string> requests;
  QComboBox box;
  ControlledPicker* picker;
};

const std::vector<PickerChoice> kAgents = {{"codex", "Codex"}, {"claude", "Claude"}};

// `enabled` is true in all three cases, so a disabled box comes only from a selection that is
// missing from the choices.
TEST(ControlledPicker, ASelectionAbsentFromTheChoicesShowsEmptyAndDisabled) {
  ViewWorld world;
  Picker none(world, {.choices = {}, .selection = "codex", .enabled = true});
  EXPECT_EQ(none.box.count(), 0);
  EXPECT_EQ(none.box.currentIndex(), -1);
  EXPECT_FALSE(none.box.isEnabled());

  Picker foreign(world, {.choices = kAgents, .selection = "private", .enabled = true});
  EXPECT_EQ(foreign.box.count(), 2);
  EXPECT_EQ(foreign.shown(), QString());
  EXPECT_FALSE(foreign.box.isEnabled());

  Picker present(world, {.choices = kAgents, .selection = "claude", .enabled = true});
  EXPECT_EQ(present.shown(), "Claude");
  EXPECT_TRUE(present.box.isEnabled());
}

TEST(ControlledPicker, AChoiceRunsTheOperationAndARefusalSnapsBack) {
  ViewWorld world;
  Picker picker(world, {.choices = kAgents, .selection = "codex", .enabled = true});
  picker.accepts = false;
  picker.box.setCurrentIndex(1);
  // Qt emits activated() only for a choice made by the user, not for setCurrentIndex(), so the
  // test emits it by hand.
  emit picker.box.activated(1);
  EXPECT_EQ(picker.shown(), "Codex");
  ASSERT_TRUE(world.runUntil([&] { return world.operations().running() == 0; }));
  EXPECT_EQ(picker.requests, std::vector<std::string>{"claude"});
  EXPECT_EQ(picker.shown(), "Codex");

  picker.accepts = true;
  picker.box.setCurrentIndex(1);
  emit picker.box.activated(1);
  ASSERT_TRUE(world.runUntil([&] { return world.operations().running() == 0; }));
  EXPECT_EQ(picker.requests, (std::vector<std::string>{"claude", "claude"}));
  // Nothing binds this picker to the bridge, so it has to read the value again by itself when the
  // operation ends.
  EXPECT_EQ(picker.shown(), "Claude");
}

}  // namespace
}  // namespace tessel::views
