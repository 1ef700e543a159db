/*
 * Compares each newly assigned service state with the one before it, kept in last_, and spawns a
 * credential read when the change calls for one.
 */
#include "app/shell/credentials_follower.h"

#include "app/model/system_view_model.h"

namespace tessel::app {

CredentialsFollower::CredentialsFollower(TesselSystemViewModel& model,
                                         ConnectionCredentialsState& credentials,
                                         HostConfigurationSource source,
                                         base::Executor& executor)
    : model_(model),
      credentials_(credentials),
      source_(std::move(source)),
      executor_(executor),
      last_(model.serviceState()) {
  subscription_ = model_.subscribe([this](TesselSystemField field) {
    if (field == TesselSystemField::serviceState) stateAssigned();
  });
}

void CredentialsFollower::stateAssigned() {
  const TesselServiceState previous = last_;
  last_ = model_.serviceState();
  // Going from loading straight to running meets both conditions yet starts one read; running
  // assigned again meets neither.
  const bool loaded = previous == TesselServiceState::loading && last_ != previous;
  const bool turnedRunning = last_ == TesselServiceState::running && previous != last_;
  if (!loaded && !turnedRunning) return;
  // Drops finished handles before adding one, so the list does not grow with every restart.
  std::erase_if(reads_, [](const base::SpawnHandle<void>& read) { return read.done(); });
  reads_.push_back(base::spawn(executor_, loadConnectionCredentials(source_, &credentials_)));
}

}  // namespace tessel::app
