#include "standins/bundle/bundle_assembler.h"

#include <sys/stat.h>

#include <stdexcept>
#include <string>

#include "base/json.h"
#include "config/localization_table.h"
#include "config/tessel_localization.h"
#include "platform/code_signing.h"
#include "platform/plist_writer.h"
#include "standins/bundle/agent_definitions.h"
#include "standins/bundle/bundle_files.h"
#include "standins/bundle/bundle_signing.h"
#include "standins/bundle/info_dictionary.h"
#include "standins/bundle/signing_identifiers.h"

namespace tessel::standins {
namespace {

namespace fs = std::filesystem;

constexpr mode_t kResourceMode = 0644;
constexpr mode_t kProgramMode = 0755;

// The programs copied into Contents/Helpers, by their names there: the stand-ins and the
// product's own helpers.
constexpr const char* kStandinPrograms[] = {"kestrel", "cloudflared"};
constexpr const char* kOwnHelperPrograms[] = {"TesselServiceLauncher", "KestrelLoginHelper"};

void writeTables(const BundleSpec& spec, const fs::path& resources) {
  for (config::TesselLanguage language : config::allTesselLanguages()) {
    fs::path folder = std::string(config::rawValue(language)) + ".lproj";
    fs::path relative = folder / std::string(config::kLocalizationTableFileName);
    writeFileIfChanged(resources / relative, readWholeFile(spec.localizationDir / relative),
                       kResourceMode);
  }
}

// The index of the official Skill bundle; this build ships no Skills of its own.
std::string coreSkillsManifest(const BundleSpec& spec) {
  return base::writeJson(
             {{"schema_version", 1}, {"version", spec.version}, {"skills", base::Json::array()}}) +
         "\n";
}

void writeResources(const BundleSpec& spec, const fs::path& resources) {
  writeTables(spec, resources);
  writeFileIfChanged(resources / "core-skills" / "manifest.json", coreSkillsManifest(spec),
                     kResourceMode);
  fs::path knobs = resources / "standin.json";
  if (spec.standinKnobs) {
    writeFileIfChanged(knobs, base::writeJson(*spec.standinKnobs) + "\n", kResourceMode);
  } else {
    fs::remove(knobs);
  }
}

void writeAgentDefinitions(const BundleSpec& spec, const fs::path& contents) {
  for (const AgentDefinition& agent : agentDefinitions(spec)) {
    writeFileIfChanged(contents / "Library" / "LaunchAgents" / agent.fileName(),
                       platform::writePlistXml(agent.dictionary), kResourceMode);
  }
}

std::string identifierOf(std::string_view program, const BundleSpec& spec) {
  auto identifier = signingIdentifier(program, spec.identity);
  if (!identifier) throw std::logic_error("no signing identifier for " + std::string(program));
  return *identifier;
}

void writeHelper(const BundleSpec& spec, const fs::path& sourceDir, const char* program,
                 const fs::path& helpers) {
  writeFileIfChanged(helpers / program,
                     signedProgram(sourceDir / program, identifierOf(program, spec), helpers),
                     kProgramMode);
}

void writeHelpers(const BundleSpec& spec, const fs::path& contents) {
  fs::path helpers = contents / "Helpers";
  for (const char* program : kStandinPrograms) {
    writeHelper(spec, spec.standinBinDir, program, helpers);
  }
  for (const char* program : kOwnHelperPrograms) {
    writeHelper(spec, spec.helperBinDir, program, helpers);
  }
}

// The app's program and the seal come last: the seal covers every other file.
void writeMainExecutableAndSeal(const BundleSpec& spec, const fs::path& contents) {
  fs::path mainExecutable = contents / "MacOS" / std::string(kMainExecutableName);
  if (spec.mainExecutable) placeMainExecutable(*spec.mainExecutable, mainExecutable);
  if (fs::is_regular_file(fs::symlink_status(mainExecutable))) {
    sealBundle(spec.destination, identifierOf(kMainExecutableName, spec));
  } else {
    // Without its app the bundle has nothing to seal with; a seal left from before is stale.
    fs::remove_all(spec.destination / fs::path(platform::kCodeResourcesPath).parent_path());
  }
}

}  // namespace

void assembleBundle(const BundleSpec& spec) {
  base::Json info = infoDictionary(spec);
  fs::path contents = spec.destination / "Contents";
  writeFileIfChanged(contents / "Info.plist", platform::writePlistXml(info), kResourceMode);
  writeResources(spec, contents / "Resources");
  writeAgentDefinitions(spec, contents);
  writeHelpers(spec, contents);
  writeMainExecutableAndSeal(spec, contents);
}

}  // namespace tessel::standins
