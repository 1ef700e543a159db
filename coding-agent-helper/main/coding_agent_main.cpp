// TesselCodingAgent: reports, prepares and runs the managed coding-agent adapters.
#include "coding-agent-helper/helper_main.h"

int main(int argc, char** argv) {
  return tessel::coding_agent_helper::helperMain(argc, argv,
                                                 tessel::coding_agent_helper::HelperBuild::production);
}
