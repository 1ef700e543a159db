#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include <QObject>
#include <QPointer>

#include "app/actions/tessel_app_actions.h"
#include "app/credentials/connection_credentials_state.h"
#include "app/model/system_view_model.h"

namespace tessel::views {

// Turns the change callbacks of the three shared models into one queued round of syncs: however
// many fields change during an event-loop turn, every bound sync() runs exactly once on a later
// turn. One per window (the shell makes it and puts it in the ViewContext); main thread only.
class BindingBridge {
 public:
  BindingBridge(app::TesselSystemViewModel& systemModel, app::ConnectionCredentialsState& credentials,
                app::TesselAppActions& appActions);
  ~BindingBridge();
  BindingBridge(const BindingBridge&) = delete;
  BindingBridge& operator=(const BindingBridge&) = delete;

  // Runs `sync` in each round from now on, for as long as `owner` lives. Does not run it now:
  // the page syncs once itself when it is built.
  void bind(QObject* owner, std::function<void()> sync);

  // Schedules a round, as a change of a model does.
  void schedule();
  // The rounds run so far.
  std::uint64_t rounds() const { return rounds_; }

 private:
  struct Binding {
    std::uint64_t id;
    QPointer<QObject> owner;
    std::function<void()> sync;
  };

  void runRound();

  QObject receiver_;
  std::vector<Binding> bindings_;
  std::uint64_t nextID_ = 0;
  std::uint64_t rounds_ = 0;
  bool scheduled_ = false;
  app::Subscription modelSubscription_;
  app::Subscription credentialsSubscription_;
  app::Subscription actionsSubscription_;
};

}  // namespace tessel::views
