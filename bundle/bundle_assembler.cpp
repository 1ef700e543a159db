#include "bundle/bundle_assembler.h"

#include <sys/stat.h>

#include <stdexcept>
#include <string>

#include "base/json.h"
#include "bundle/agent_definitions.h"
#include "bundle/bundle_files.h"
#include "bundle/bundle_signing.h"
#include "bundle/helper_programs.h"
#include "bundle/info_dictionary.h"
#include "config/app_paths.h"
#include "config/localization_table.h"
#include "config/tessel_localization.h"
#include "platform/code_signing.h"
#include "platform/plist_writer.h"

namespace tessel::bundle {
namespace {

namespace fs = std::filesystem;

constexpr mode_t kResourceMode = 0644;
constexpr mode_t kProgramMode = 0755;

// The bundle's locations as the app finds them; a bundle has no home.
config::AppPaths bundlePaths(const BundleLayout& layout) {
  return {{}, layout.destination, layout.identity};
}

void writeTables(const BundleLayout& layout, const fs::path& resources) {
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
  writeFileIfChanged(bundlePaths(layout).coreSkillsDirectory() / "manifest.json",
                     coreSkillsManifest(layout), kResourceMode);
  fs::path knobs = resources / "standin.json";
  if (layout.standinKnobs) {
    writeFileIfChanged(knobs, base::writeJson(*layout.standinKnobs) + "\n", kResourceMode);
  } else {
    fs::remove(knobs);
  }
}

void writeAgentDefinitions(const BundleLayout& layout) {
  for (const AgentDefinition& agent : agentDefinitions(layout)) {
    writeFileIfChanged(bundlePaths(layout).agentDefinitionsDirectory() / agent.fileName(),
                       platform::writePlistXml(agent.dictionary), kResourceMode);
  }
}

void writeHelpers(const BundleLayout& layout, const fs::path& contents) {
  fs::path helpers = contents / "Helpers";
  for (const HelperProgram& program : helperPrograms(layout.identity)) {
    const fs::path& sourceDir =
        program.source == HelperSource::standins ? layout.standinBinDir : layout.helperBinDir;
    auto replacement = layout.helperReplacements.find(program.name);
    fs::path source =
        replacement != layout.helperReplacements.end() ? replacement->second : sourceDir / program.name;
    writeFileIfChanged(helpers / program.placement(),
                       signedProgram(source, program.signingIdentifier, helpers), kProgramMode);
  }
}

// The app's program and the seal come last: the seal covers every other file.
void writeMainExecutableAndSeal(const BundleLayout& layout) {
  fs::path mainExecutable = bundlePaths(layout).mainExecutable();
  if (layout.mainExecutable) placeMainExecutable(*layout.mainExecutable, mainExecutable);
  if (fs::is_regular_file(fs::symlink_status(mainExecutable))) {
    // The app is signed with the product namespace, the identifier its requirement names.
    sealBundle(layout.destination, layout.identity.productNamespace);
  } else {
    // Without its app the bundle has nothing to seal with; a seal left from before is stale.
    fs::remove_all(layout.destination / fs::path(platform::kCodeResourcesPath).parent_path());
  }
}

}  // namespace

void assembleBundle(const BundleLayout& layout) {
  base::Json info = infoDictionary(layout);
  fs::path contents = layout.destination / "Contents";
  writeFileIfChanged(contents / "Info.plist", platform::writePlistXml(info), kResourceMode);
  writeResources(layout, contents / "Resources");
  writeAgentDefinitions(layout);
  writeHelpers(layout, contents);
  writeMainExecutableAndSeal(layout);
}

}  // namespace tessel::bundle
