/*
 * Lays out an app bundle on disk and seals it. assembleBundle writes the Info dictionary,
 * resources, agent definitions and helpers, and then places the main program and seals the result.
 * The destination may hold an earlier bundle: a knobs file or a seal that no longer applies is
 * removed.
 */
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

// Octal permissions: 0644 lets the owner write and everyone read, and 0755 adds the execute bits
// without which the helpers could not be started.
constexpr mode_t kResourceMode = 0644;
constexpr mode_t kProgramMode = 0755;

// The programs copied into Contents/Helpers, by their names there: the stand-ins and the
// product's own helpers.
constexpr const char* kStandinPrograms[] = {"kestrel", "cloudflared"};
// A name added to either list also needs an entry in signingIdentifier, or identifierOf throws
// while the helpers are being written.
constexpr const char* kOwnHelperPrograms[] = {"TesselServiceLauncher", "KestrelLoginHelper"};

void writeTables(const BundleLayout& layout, const fs::path& resources) {
  // The same relative path serves source and destination, so localizationDir must hold a table for
  // each listed language; a raw value of "en", for instance, is looked up under en.lproj.
  for (config::TesselLanguage language : config::allTesselLanguages()) {
    fs::path folder = std::string(config::rawValue(language)) + ".lproj";
    fs::path relative = folder / std::string(config::kLocalizationTableFileName);
    writeFileIfChanged(resources / relative, readWholeFile(layout.localizationDir / relative),
                       kResourceMode);
  }
}

// The index of the official Skill bundle; this build ships no Skills of its own.
std::string coreSkillsManifest(const BundleLayout& layout) {
  return base::writeJson(
             {{"schema_version", 1}, {"version", layout.version}, {"skills", base::Json::array()}}) +
         "\n";
}

void writeResources(const BundleLayout& layout, const fs::path& resources) {
  writeTables(layout, resources);
  writeFileIfChanged(resources / "core-skills" / "manifest.json", coreSkillsManifest(layout),
                     kResourceMode);
  fs::path knobs = resources / "standin.json";
  if (layout.standinKnobs) {
    writeFileIfChanged(knobs, base::writeJson(*layout.standinKnobs) + "\n", kResourceMode);
  } else {
    // Without knobs, a file from an earlier run would otherwise stay and be sealed in. Removing a
    // file that does not exist is no error, so a first run passes too.
    fs::remove(knobs);
  }
}

void writeAgentDefinitions(const BundleLayout& layout, const fs::path& contents) {
  for (const AgentDefinition& agent : agentDefinitions(layout)) {
    writeFileIfChanged(contents / "Library" / "LaunchAgents" / agent.fileName(),
                       platform::writePlistXml(agent.dictionary), kResourceMode);
  }
}

std::string identifierOf(std::string_view program, const BundleLayout& layout) {
  auto identifier = signingIdentifier(program, layout.identity);
  // Program names come from constants in this code, so a missing identifier is a mistake in the
  // tables, not bad input; hence logic_error.
  if (!identifier) throw std::logic_error("no signing identifier for " + std::string(program));
  return *identifier;
}

void writeHelper(const BundleLayout& layout, const fs::path& sourceDir, const char* program,
                 const fs::path& helpers) {
  // The arguments are evaluated before the call, so a missing identifier or a failed signing
  // throws before this helper's file is written.
  writeFileIfChanged(helpers / program,
                     signedProgram(sourceDir / program, identifierOf(program, layout), helpers),
                     kProgramMode);
}

// Programs from two source folders land in one Helpers folder, so their names must differ or the
// later would replace the earlier.
void writeHelpers(const BundleLayout& layout, const fs::path& contents) {
  fs::path helpers = contents / "Helpers";
  for (const char* program : kStandinPrograms) {
    writeHelper(layout, layout.standinBinDir, program, helpers);
  }
  for (const char* program : kOwnHelperPrograms) {
    writeHelper(layout, layout.helperBinDir, program, helpers);
  }
}

// The app's program and the seal come last: the seal covers every other file.
void writeMainExecutableAndSeal(const BundleLayout& layout, const fs::path& contents) {
  fs::path mainExecutable = contents / "MacOS" / std::string(kMainExecutableName);
  if (layout.mainExecutable) placeMainExecutable(*layout.mainExecutable, mainExecutable);
  // Checks the disk, not the layout: with no mainExecutable given, a program left from an earlier
  // run still gets the bundle sealed. symlink_status does not follow links, so a symbolic link
  // here takes the other branch.
  if (fs::is_regular_file(fs::symlink_status(mainExecutable))) {
    sealBundle(layout.destination, identifierOf(kMainExecutableName, layout));
  } else {
    // Without its app the bundle has nothing to seal with; a seal left from before is stale.
    fs::remove_all(layout.destination / fs::path(platform::kCodeResourcesPath).parent_path());
  }
}

}  // namespace

void assembleBundle(const BundleLayout& layout) {
  // Built before the first write, so a rejected identity, version or commit throws with the
  // destination untouched.
  base::Json info = infoDictionary(layout);
  fs::path contents = layout.destination / "Contents";
  writeFileIfChanged(contents / "Info.plist", platform::writePlistXml(info), kResourceMode);
  writeResources(layout, contents / "Resources");
  writeAgentDefinitions(layout, contents);
  writeHelpers(layout, contents);
  writeMainExecutableAndSeal(layout, contents);
}

}  // namespace tessel::standins
