/*
 * Reads the bundle's knob file, lays the shared overrides over it, and turns parts of the merged
 * object into typed knobs. The typed readers never fail on absent members: they fall back to an
 * empty object and then to defaults, so an empty knob set means normal behaviour.
 */
#include "standins/kestrel/kestrel_knobs.h"

#include "standins/common/standin_state.h"
#include "standins/kestrel/file_bytes.h"

namespace tessel::standins {
namespace {

base::Json readBundleKnobs(const std::filesystem::path& file) {
  try {
    base::Json knobs = base::parseJson(readFileBytes(file));
    // Valid JSON that is not an object, such as a list, falls through to the empty object.
    if (knobs.is_object()) return knobs;
  } catch (const std::exception&) {
    // A bundle without knobs, or with unreadable ones, behaves normally.
  }
  return base::Json::object();
}

// Keeps an absent member apart from zero: "exit": 0 forces a status, no "exit" leaves the verb's
// own.
std::optional<int> intMember(const base::Json& object, std::string_view key) {
  if (auto value = base::int64Member(object, key)) return static_cast<int>(*value);
  return std::nullopt;
}

}  // namespace

base::Json readKestrelKnobs(const KestrelContext& context) {
  base::Json knobs = readBundleKnobs(context.knobsFile());
  base::Json overrides = knobsFor("kestrel");
  // Only top-level members are merged. If the bundle has "health": {"status": 500, "delay_ms": 50}
  // and the override "health": {"delay_ms": 0}, the result has no status at all.
  for (const auto& [key, value] : overrides.items()) knobs[key] = value;
  return knobs;
}

VerbKnob verbKnob(const base::Json& knobs, std::string_view verb) {
  base::Json verbs = base::objectMember(knobs, "verbs").value_or(base::Json::object());
  base::Json own = base::objectMember(verbs, verb).value_or(base::Json::object());
  VerbKnob knob;
  knob.exitStatus = intMember(own, "exit");
  knob.standardOutput = base::stringMember(own, "stdout");
  knob.standardError = base::stringMember(own, "stderr");
  knob.delayMilliseconds = intMember(own, "delay_ms").value_or(0);
  knob.crashAfterMilliseconds = intMember(own, "crash_after_ms");
  knob.ignoreTermination = base::boolMember(own, "ignore_sigterm").value_or(false);
  return knob;
}

HttpKnob httpKnob(const base::Json& knobs, std::string_view endpoint) {
  base::Json own = base::objectMember(knobs, endpoint).value_or(base::Json::object());
  return HttpKnob{intMember(own, "status"), intMember(own, "delay_ms").value_or(0),
                  base::stringMember(own, "redirect")};
}

ListenerKnob listenerKnob(const base::Json& knobs) {
  base::Json own = base::objectMember(knobs, "listener").value_or(base::Json::object());
  ListenerKnob knob;
  knob.delayMilliseconds = intMember(own, "delay_ms").value_or(0);
  // An explicit mode wins over the delay: "delay_ms": 200 alone means late, but with "mode":
  // "missing" it stays missing and keeps the 200. An unknown mode matches none of the tests below
  // and leaves the default, normal.
  std::string mode = base::stringMember(own, "mode").value_or(knob.delayMilliseconds > 0 ? "late" : "");
  if (mode == "late") knob.mode = ListenerMode::late;
  if (mode == "missing") knob.mode = ListenerMode::missing;
  if (mode == "forked") knob.mode = ListenerMode::forked;
  return knob;
}

}  // namespace tessel::standins
