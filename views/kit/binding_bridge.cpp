/*
 * Merges bursts of model changes into single rounds. A subscription callback reaches schedule(),
 * which posts runRound() through the event loop, and the round calls the bound syncs in the order
 * they were bound.
 */
#include "views/kit/binding_bridge.h"

#include <algorithm>

namespace tessel::views {

BindingBridge::BindingBridge(app::TesselSystemViewModel& systemModel,
                             app::ConnectionCredentialsState& credentials,
                             app::TesselAppActions& appActions) {
  modelSubscription_ = systemModel.subscribe([this](app::TesselSystemField) { schedule(); });
  credentialsSubscription_ =
      credentials.subscribe([this](app::ConnectionCredentialsField) { schedule(); });
  actionsSubscription_ = appActions.subscribe([this] { schedule(); });
}

BindingBridge::~BindingBridge() = default;

void BindingBridge::bind(QObject* owner, std::function<void()> sync) {
  const std::uint64_t id = nextID_++;
  bindings_.push_back({id, owner, std::move(sync)});
  // With receiver_ as context the connection ends with the bridge, so an owner that outlives it
  // cannot call back into it.
  QObject::connect(owner, &QObject::destroyed, &receiver_, [this, id] {
    std::erase_if(bindings_, [id](const Binding& binding) { return binding.id == id; });
  });
}

void BindingBridge::schedule() {
  if (scheduled_) return;
  scheduled_ = true;
  QMetaObject::invokeMethod(&receiver_, [this] { runRound(); }, Qt::QueuedConnection);
}

void BindingBridge::runRound() {
  // Cleared before the syncs run, so a change made by a sync queues another round instead of being
  // lost.
  scheduled_ = false;
  ++rounds_;
  // A sync may build or drop pages, and so bindings: walk a copy, skipping the owners gone.
  const std::vector<Binding> current = bindings_;
  for (const Binding& binding : current) {
    if (binding.owner) binding.sync();
  }
}

}  // namespace tessel::views
