/*
 * Turns the loosely typed knobs JSON into a RegistryKnobs value. Each knob is looked up on its
 * own, so one that is missing leaves its default and does not disturb the others. The optional
 * fields tell "not set" from a set value, which is how the server decides whether a knob applies.
 */
#include "standins/npm-registry/registry_knobs.h"

#include "standins/common/standin_state.h"

namespace tessel::standins::npm_registry {
namespace {

std::map<std::string, std::string> textTable(const base::Json& knobs, std::string_view name) {
  std::map<std::string, std::string> table;
  base::Json own = base::objectMember(knobs, name).value_or(base::Json::object());
  for (const auto& [key, value] : own.items()) {
    // Only the entry with a non-string value is skipped; the rest of the table is kept.
    if (value.is_string()) table[key] = value.get<std::string>();
  }
  return table;
}

}  // namespace

RegistryKnobs parseRegistryKnobs(const base::Json& knobs) {
  RegistryKnobs parsed;
  if (!knobs.is_object()) return parsed;
  if (auto status = base::int64Member(knobs, "status")) parsed.status = static_cast<int>(*status);
  // redirectStatus doubles as the switch for redirecting, so it is set only when the object is
  // present, with 302 when that gives no status.
  if (auto redirect = base::objectMember(knobs, "redirect")) {
    parsed.redirectStatus = static_cast<int>(base::int64Member(*redirect, "status").value_or(302));
    parsed.redirectLocation = base::stringMember(*redirect, "location").value_or("");
  }
  // A negative count is ignored, since the cast to size_t would turn it into an enormous length.
  if (auto bytes = base::int64Member(knobs, "body_bytes"); bytes && *bytes >= 0) {
    parsed.bodyBytes = static_cast<std::size_t>(*bytes);
  }
  parsed.latestBody = base::stringMember(knobs, "latest_body");
  parsed.stallMilliseconds = static_cast<int>(base::int64Member(knobs, "stall_ms").value_or(0));
  parsed.tarballHost = textTable(knobs, "tarball_host");
  base::Json wrong = base::arrayMember(knobs, "wrong_integrity").value_or(base::Json::array());
  for (const auto& name : wrong) {
    if (name.is_string()) parsed.wrongIntegrity.insert(name.get<std::string>());
  }
  parsed.latest = textTable(knobs, "latest");
  return parsed;
}

RegistryKnobs readRegistryKnobs() { return parseRegistryKnobs(knobsFor("npm-registry")); }

}  // namespace tessel::standins::npm_registry
