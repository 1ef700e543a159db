// The helper for tests only, never shipped: TesselCodingAgent taking a home folder and a registry
// from its leading words.
#include "coding-agent-helper/helper_main.h"

int main(int argc, char** argv) {
  return tessel::coding_agent_helper::helperMain(argc, argv,
                                                 tessel::coding_agent_helper::HelperBuild::testOnly);
}
