#include <map>
#include <optional>
#include <string>
#include <utility>

#include "app/messages.h"
#include "app/model/system_view_model.h"
#include "config/service/environment_keys.h"

namespace tessel::app {

using Field = TesselSystemField;

namespace {

// The master switch as the Core's configuration would hold it.
std::optional<std::string> codingAgentsSwitch(
    const coding_agents::TesselCodingAgentPreferences& preferences) {
  std::map<std::string, std::string> values = preferences.environmentValues();
  auto found = values.find(std::string(config::kKestrelACPEnabledKey));
  if (found == values.end()) return std::nullopt;
  return found->second;
}

}  // namespace

base::Task<void> TesselSystemViewModel::setDefaultCodingAgent(std::string profile) {
  CodingAgentEdit edit = [profile](Preferences& preferences) { preferences.setDefault(profile); };
  co_await changeCodingAgent(std::move(edit));
}

base::Task<void> TesselSystemViewModel::setCodingAgentEnabled(bool enabled, std::string profile) {
  CodingAgentEdit edit = [enabled, profile](Preferences& preferences) {
    preferences.setEnabled(enabled, profile);
  };
  co_await changeCodingAgent(std::move(edit));
}

base::Task<void> TesselSystemViewModel::changeCodingAgent(CodingAgentEdit edit) {
  if (!tryBeginServiceMutation()) co_return;
  publish(Field::errorMessage, errorMessage_, std::nullopt);
  std::optional<Preferences> current;
  bool saved = false;
  try {
    current = dependencies_.loadCodingAgentPreferences();
    // Without a Core configuration there is nothing to change, and nothing may create one.
    if (!current) {
      endServiceMutation();
      co_return;
    }
  } catch (...) {
    // An unreadable configuration fails the change.
  }
  if (current) {
    bool written = co_await saveCodingAgentChange(*current, std::move(edit));
    saved = written;
  }
  if (!saved) showError(TesselSection::agent, kCodingAgentSettingsNotSaved);
  // The page shows what is stored, whatever happened.
  co_await loadCodingAgents();
  co_await readAndApplyServiceSnapshot();
  endServiceMutation();
}

base::Task<bool> TesselSystemViewModel::saveCodingAgentChange(Preferences current,
                                                              CodingAgentEdit edit) {
  try {
    std::optional<std::string> switchBefore = codingAgentsSwitch(current);
    Preferences edited = current;
    edit(edited);
    co_await dependencies_.setCodingAgentPreferences(edited);
    // The coding agents as a whole were switched on or off: connections must be refreshed.
    if (codingAgentsSwitch(edited) != switchBefore) {
      publish(Field::showsConnectionRefreshGuidance, showsConnectionRefreshGuidance_, true);
    }
  } catch (...) {
    co_return false;
  }
  co_return true;
}

base::Task<void> TesselSystemViewModel::loadCodingAgents() {
  try {
    std::optional<Preferences> preferences = dependencies_.loadCodingAgentPreferences();
    publish(Field::codingAgentPreferences, codingAgentPreferences_, std::move(preferences));
  } catch (...) {
    // The page keeps what it showed.
  }
  std::vector<coding_agents::TesselCodingAgentStatus> statuses =
      co_await dependencies_.loadCodingAgentStatuses();
  publish(Field::codingAgentStatuses, codingAgentStatuses_, std::move(statuses));
}

}  // namespace tessel::app
