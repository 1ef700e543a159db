#pragma once

#include <QCoreApplication>
#include <QPushButton>
#include <QTest>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/system_dependencies.h"
#include "app/testing/fake_system_dependencies.h"
#include "base/async/gate.h"
#include "views/permissions/permission_summary_tile.h"
#include "views/permissions/permissions_card.h"
#include "views/testing/view_world.h"

namespace tessel::views::testing {

// A test world whose system answers from a script: the app's privacy states (`snapshot`), the
// Core's accessibility (`core`), and a record of the requests and panes, by kind. A test may hold
// the Core's answer open with `holdCore` to keep a permission check running.
class ScriptedPermissions {
 public:
  using Kind = app::TesselPermissionKind;
  using State = app::TesselPermissionState;

  explicit ScriptedPermissions(ViewWorld& world) : world_(world) {
    app::TesselSystemDependencies& answers = world.fake.answers;
    answers.permissionSnapshot = [this] { return snapshot; };
    answers.backgroundAccessibility = [this](bool prompt) { return coreAnswer(prompt); };
    answers.requestPermission = [this](Kind kind) { requested.push_back(kind); };
    answers.openPermissionSettings = [this](Kind kind) { panes.push_back(kind); };
  }

  // Every readable permission granted, the Core's accessibility too.
  void grantAll() {
    snapshot = {{Kind::accessibility, State::granted},
                {Kind::screenRecording, State::granted},
                {Kind::systemEventsAutomation, State::granted},
                {Kind::finderAutomation, State::granted}};
    core = State::granted;
  }

  // Reads the permissions into the model, as start-up loading does.
  bool refresh() { return world_.run(world_.model().refreshPermissions()); }

  // Presses `button` and waits until the operations it started have ended.
  bool press(QAbstractButton* button) {
    QTest::mouseClick(button, Qt::LeftButton);
    const bool ended = world_.runUntil([this] { return world_.operations().running() == 0; });
    world_.settle();
    return ended;
  }

  // The calls of the fake entry `name` so far.
  int calls(const std::string& name) const { return world_.fake.count(name); }

  app::TesselPermissionSnapshot snapshot;
  State core = State::unavailable;
  // While set, the Core's answers wait for this gate.
  std::shared_ptr<base::Gate<>> holdCore;
  std::vector<Kind> requested;
  std::vector<Kind> panes;
  int corePrompts = 0;

 private:
  base::Task<State> coreAnswer(bool prompt) {
    if (prompt) ++corePrompts;
    if (std::shared_ptr<base::Gate<>> gate = holdCore) co_await gate->wait();
    co_return core;
  }

  ViewWorld& world_;
};

// The tile titled `title` (in English), or null.
inline PermissionSummaryTile* tileTitled(const PermissionsCard& card, const QString& title) {
  for (PermissionSummaryTile* tile : card.tiles()) {
    if (tile->titleLabel()->text() == title) return tile;
  }
  return nullptr;
}

}  // namespace tessel::views::testing
