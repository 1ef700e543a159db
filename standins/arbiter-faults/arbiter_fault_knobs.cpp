// Linked only into test-only programs built with the arbiter's fault hooks: as the program starts,
// installs the fault plan the test wrote into the member "kestrel-arbiter" of the HOME's
// .tessel-standins/knobs.json (no plan when there is none).
#include "internal/faulthooks/fault_plan.h"
#include "standins/common/standin_state.h"

namespace tessel::standins {
namespace {

[[maybe_unused]] const bool installed = [] {
  faulthooks::install(faulthooks::planFromJson(knobsFor("kestrel-arbiter")));
  return true;
}();

}  // namespace
}  // namespace tessel::standins
