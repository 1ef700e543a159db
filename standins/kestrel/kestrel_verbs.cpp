/*
 * Carries out the verbs that finish by themselves and returns their output and exit status as a
 * VerbResult instead of printing. Dispatch goes by the verb string set during parsing, and the
 * options a verb requires are dereferenced unchecked because parsing refuses a command without
 * them. Version, service and component answers are built here with the knobs applied; skill and
 * update verbs are handed on.
 */
#include "standins/kestrel/kestrel_verbs.h"

#include "standins/cloudflared/cloudflared_version.h"
#include "standins/kestrel/component_store.h"
#include "standins/kestrel/resource_validation.h"
#include "standins/kestrel/skill_commands.h"
#include "standins/kestrel/staged_update.h"
#include "standins/kestrel/update_finalize.h"

namespace tessel::standins {
namespace {

VerbResult componentAnswer(const KestrelCommand& command, const ComponentStatus& status,
                           const base::Json& knobs, int exitStatus) {
  base::Json answer = componentStatusJson(status);
  // Laid over before either form is produced, so JSON and text agree. The exit status is not
  // affected: a successful install whose overlay says "broken" still exits 0.
  if (auto overlay = base::objectMember(knobs, "component")) {
    for (const auto& [key, value] : overlay->items()) answer[key] = value;
  }
  if (command.json) return VerbResult{exitStatus, base::writeJson(answer) + "\n", ""};
  // Built from the overlaid answer: state "broken", version "1.2" and detail "no file" give
  // "cloudflared: broken 1.2 (no file)". An absent version or detail is left out.
  std::string line = "cloudflared: " + base::stringMember(answer, "state").value_or("unknown");
  if (auto version = base::stringMember(answer, "version")) line += " " + *version;
  if (auto detail = base::stringMember(answer, "detail")) line += " (" + *detail + ")";
  return VerbResult{exitStatus, line + "\n", ""};
}

VerbResult installComponent(const KestrelCommand& command, const KestrelContext& context,
                            const base::Json& knobs) {
  // The program to install is the one lying beside the running executable.
  std::filesystem::path source = context.executable.parent_path() / "cloudflared";
  try {
    installCloudflaredComponent(*command.runtimeRoot, source, kCloudflaredStandinVersion);
  } catch (const std::exception& error) {
    // The status is read again after the failure, so fields not overwritten below still describe
    // what is in the runtime root.
    ComponentStatus failed = cloudflaredComponentStatus(*command.runtimeRoot);
    failed.state = "broken";
    failed.ready = false;
    failed.detail = std::string("install cloudflared: ") + error.what();
    return componentAnswer(command, failed, knobs, 1);
  }
  return componentAnswer(command, cloudflaredComponentStatus(*command.runtimeRoot), knobs, 0);
}

}  // namespace

VerbResult runShortVerb(const KestrelCommand& command, const KestrelContext& context,
                        const base::Json& knobs) {
  std::string version = kestrelVersion(context.info, knobs);
  // "version --json" must fail this test to reach the JSON branch below.
  if (command.verb == "--version" || (command.verb == "version" && !command.json)) {
    return VerbResult{0, "Kestrel " + version + "\n", ""};
  }
  if (command.verb == "version") {
    return VerbResult{0, base::writeJson({{"name", "kestrel"}, {"version", version}}) + "\n", ""};
  }
  if (command.verb == "service status") {
    // The answer comes from the knob alone; the runtime root given on the command line is not
    // consulted.
    bool connected = base::boolMember(knobs, "orrin_connected").value_or(false);
    return VerbResult{0, base::writeJson({{"orrin_connected", connected}}) + "\n", ""};
  }
  if (command.verb == "component status") {
    return componentAnswer(command, cloudflaredComponentStatus(*command.runtimeRoot), knobs, 0);
  }
  if (command.verb == "component install") return installComponent(command, context, knobs);
  if (command.verb == "skill bootstrap") return bootstrapSkills(context, *command.skillBundle);
  if (command.verb == "skill finalize-migration") return finalizeSkillMigration(context);
  // Compared as a whole string, so the longer "tessel-update --…" verbs do not match here and
  // reach their own lines.
  if (command.verb == "tessel-update") return validateBundledResources(context);
  if (command.verb == "tessel-update --staged-app") return runStagedUpdate(context, *command.stagedApp, knobs);
  if (command.verb == "tessel-update --finalize") return finalizeUpdate(context);
  // Reached by the long-running verbs, "service launch-core" and "tunnel launch", if a caller
  // passes them here instead of running them itself.
  return VerbResult{64, "", "kestrel: " + command.verb + " is not a short verb\n"};
}

}  // namespace tessel::standins
