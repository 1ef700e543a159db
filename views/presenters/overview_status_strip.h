#pragma once

#include <optional>
#include <ostream>
#include <string_view>

#include "app/credentials/connection_credentials_state.h"
#include "app/model/service_snapshot.h"
#include "app/model/system_view_model.h"
#include "config/host_configuration.h"

namespace tessel::views {

// What the Overview's status strip reads of the two models, taken anew at every sync.
struct OverviewStatusStrip {
  // The connection state is still being read.
  bool isConnectionLoading = true;
  app::TesselServiceState runtimeState = app::TesselServiceState::loading;
  bool isRuntimeServiceEnabled = false;
  bool isServiceRecovering = false;
  // None when no connection state is known.
  std::optional<config::KestrelConnectionStatus> connectionStatus;
  bool hasHostConfiguration = false;

  bool operator==(const OverviewStatusStrip&) const = default;
};

// One status item's look: a translation key, a symbol name, a colour name and whether a spinner
// takes the symbol's place.
struct StatusPresentation {
  std::string_view value;
  std::string_view systemImage;
  std::string_view color;
  bool showsProgress = false;

  bool operator==(const StatusPresentation&) const = default;
};

// The strip of the two models now.
OverviewStatusStrip overviewStatusStrip(const app::ConnectionCredentialsState& credentials,
                                        const app::TesselSystemViewModel& systemModel);

// The Runtime item: the service state, with "Starting…" while a stopped or troubled service is
// being recovered. The enabled flag plays no part.
StatusPresentation runtimePresentation(const OverviewStatusStrip& strip);

// The Connection item: the first of loading, connecting (recovering with a host configuration),
// no status, connected, needs attention, and service stopped that applies.
StatusPresentation connectionPresentation(const OverviewStatusStrip& strip);

// Test output.
void PrintTo(const StatusPresentation& presentation, std::ostream* out);

}  // namespace tessel::views
