/*
 * Turns a tool's knobs into a delay, a hang or a forced exit status. parseCallKnobs lays down the
 * tool's own knobs and then the verb's over them, and applyCallKnobs acts on the result in the
 * order delay, hang, exit status.
 */
#include "standins/platform-tools/call_knobs.h"

#include <unistd.h>

#include <chrono>
#include <iostream>
#include <thread>

#include "standins/common/standin_state.h"

namespace tessel::standins {
namespace {

// Sets only what the object names, so the verb's layer overrides member by member. A verb's
// "hang": false lifts the tool's hang, but its "exit": 0 is skipped and leaves a status set by the
// tool in force.
void layOver(CallKnobs& knobs, const base::Json& object) {
  if (!object.is_object()) return;
  if (auto status = base::int64Member(object, "exit"); status && *status != 0) {
    knobs.exitStatus = static_cast<int>(*status);
  }
  // Read after "exit", so {"exit": 2, "fail": true} gives 1; "fail": false changes nothing.
  if (base::boolMember(object, "fail") == true) knobs.exitStatus = 1;
  if (auto hang = base::boolMember(object, "hang")) knobs.hang = *hang;
  if (auto delay = object.find("delay"); delay != object.end() && delay->is_number()) {
    knobs.delaySeconds = delay->get<double>();
  }
}

}  // namespace

CallKnobs parseCallKnobs(const base::Json& toolKnobs, std::string_view verb) {
  CallKnobs knobs;
  layOver(knobs, toolKnobs);
  if (auto own = base::objectMember(toolKnobs, verb)) layOver(knobs, *own);
  return knobs;
}

CallKnobs callKnobs(std::string_view program, std::string_view verb) {
  return parseCallKnobs(knobsFor(program), verb);
}

std::optional<int> applyCallKnobs(const CallKnobs& knobs, std::string_view program) {
  if (knobs.delaySeconds > 0) {
    std::this_thread::sleep_for(std::chrono::duration<double>(knobs.delaySeconds));
  }
  if (knobs.hang) {
    std::cerr << program << ": hanging (knob)" << std::endl;
    // pause returns once a signal handler has run, so the loop goes back to waiting until a signal
    // ends the process.
    for (;;) ::pause();
  }
  if (knobs.exitStatus) {
    std::cerr << program << ": exit " << *knobs.exitStatus << " (knob)" << std::endl;
  }
  return knobs.exitStatus;
}

}  // namespace tessel::standins
