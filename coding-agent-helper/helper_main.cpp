/*
 * Runs one command from argv to exit status. Words are parsed first, then the helper is located,
 * the runtime context installed and the setup read, so bad input is refused before the bundle or
 * the configuration is examined. status and prepare end in one JSON record and return 0, while run
 * hands back the adapter's own status. Exceptions from these steps surface in helperMain, which
 * turns them into a failure record.
 */
#include "coding-agent-helper/helper_main.h"

#include <chrono>
#include <string>
#include <vector>

#include "coding-agent-helper/helper_command_line.h"
#include "coding-agent-helper/helper_commands.h"
#include "coding-agent-helper/helper_output.h"
#include "config/live_runtime_context.h"
#include "config/runtime_context.h"
#include "net/local_url_session_http_client.h"
#include "platform/home_folder.h"
#include "platform/process_environment.h"

namespace tessel::coding_agent_helper {
namespace {

// The test-only build runs under loaded machines and sanitizers, where starting node can take
// longer than a user's machine ever should; the production bounds are tested with fake nodes.
NodeSearch nodeSearchFor(HelperBuild build) {
  if (build == HelperBuild::production) return {};
  return {.folders = {}, .probeLimit = std::chrono::seconds(10), .searchLimit = std::chrono::seconds(30)};
}

int runHelper(int argc, char** argv, HelperBuild build) {
  std::vector<std::string> words(argv + 1, argv + argc);
  HelperTestSwitches switches;
  // In a production build the switches stay among the words, where parseHelperCommand refuses
  // them.
  if (build == HelperBuild::testOnly) switches = takeTestSwitches(words);
  HelperCommand command = parseHelperCommand(words);
  HelperLocation location = locateHelper(argc > 0 ? argv[0] : "");
  // Texts are looked up in the languages of the bundle found above.
  config::installRuntimeContext(config::makeLiveRuntimeContext(argc, argv));
  HelperSeams seams{.home = switches.home.value_or(platform::homeFolder()),
                    .own = platform::processEnvironment(),
                    .registry = switches.registry.value_or(productionRegistryOrigin()),
                    .nodeSearch = nodeSearchFor(build)};
  HelperSetup setup = setUpHelper(location, command.profile, seams);
  switch (command.verb) {
    case HelperCommand::Verb::status:
      writeStatus(statusCommand(setup));
      return 0;
    case HelperCommand::Verb::prepare: {
      net::LocalURLSessionHTTPClient client;
      RegistryLookup registry(seams.registry, client);
      NpmSettings npm;
      // Taken from the helper's own environment, not the adapter's; when unset, the default of
      // `npm` stands.
      if (auto found = seams.own.find("NODE_EXTRA_CA_CERTS"); found != seams.own.end()) {
        npm.extraCACertificates = found->second;
      }
      writeStatus(prepareCommand(setup, command.update, seams.own, registry, npm));
      return 0;
    }
    case HelperCommand::Verb::run:
      return runCommand(setup, seams.own);
  }
  // Reached only if `verb` holds a value outside the enumeration, since each case returns.
  return 1;
}

}  // namespace

int helperMain(int argc, char** argv, HelperBuild build) {
  try {
    return runHelper(argc, argv, build);
  } catch (...) {
    // current_exception gives the failure only while it is being handled, so the record is written
    // inside the handler.
    writeFailure(std::current_exception());
    return 1;
  }
}

}  // namespace tessel::coding_agent_helper
