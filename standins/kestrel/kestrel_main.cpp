// The stand-in Core: an ELF program in the app bundle's Contents/Helpers that answers the verbs
// and loopback HTTP requests the system relies on, and never runs a command it is sent. Its
// identity and folders come from its own bundle; its misbehaviour from the bundle's knobs
// (kestrel_knobs.h). Every run is recorded in the stand-ins' calls.jsonl, never with a key.
#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/home_folder.h"
#include "standins/common/standin_state.h"
#include "standins/kestrel/kestrel_command.h"
#include "standins/kestrel/kestrel_context.h"
#include "standins/kestrel/kestrel_knobs.h"
#include "standins/kestrel/kestrel_verbs.h"
#include "standins/kestrel/launch_core.h"
#include "standins/kestrel/tunnel_launch.h"

namespace {

using namespace tessel::standins;

constexpr int kUsageStatus = 64;
constexpr int kSetupStatus = 78;


int run(const KestrelCommand& command, const KestrelContext& context,
        const std::vector<std::string>& arguments) {
  tessel::base::Json knobs = readKestrelKnobs(context);
  VerbKnob knob = verbKnob(knobs, command.verb);
  if (knob.standardError) std::cerr << *knob.standardError << std::flush;
  if (knob.delayMilliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(knob.delayMilliseconds));
  if (knob.standardOutput) {
    std::cout << *knob.standardOutput << std::flush;
    return knob.exitStatus.value_or(0);
  }
  if (command.verb == "service launch-core") {
    return knob.exitStatus ? *knob.exitStatus : runLaunchCore(context, arguments);
  }
  if (command.verb == "tunnel launch") return knob.exitStatus ? *knob.exitStatus : runTunnelLaunch(context);
  // An update refused by its knob stages nothing: no arbiter may take over from an app told no.
  if (isUpdateTransactionVerb(command.verb) && knob.exitStatus) return *knob.exitStatus;
  VerbResult result = runShortVerb(command, context, knobs);
  std::cerr << result.standardError << std::flush;
  std::cout << result.standardOutput << std::flush;
  return knob.exitStatus.value_or(result.exitStatus);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  auto command = parseKestrelCommand(arguments);
  if (!command) {
    std::cerr << "kestrel: unsupported command line\n" << kKestrelUsage;
    return kUsageStatus;
  }
  try {
    KestrelContext context =
        loadKestrelContext(std::filesystem::read_symlink("/proc/self/exe"), tessel::platform::homeFolder());
    recordCall("kestrel", arguments, {{"bundle", context.paths.appBundle.string()}});
    return run(*command, context, arguments);
  } catch (const KestrelSetupError& error) {
    std::cerr << "kestrel: " << error.what() << std::endl;
    return kSetupStatus;
  } catch (const std::exception& error) {
    std::cerr << "kestrel: " << error.what() << std::endl;
    return 1;
  }
}
