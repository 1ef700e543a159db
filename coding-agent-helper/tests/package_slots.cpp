/*
 * Installed packages are imitated here on disk, so that tests can work with filled slots and a
 * fake npm without a registry. writePackageTree writes a package folder with a matching lock;
 * makeSlot puts such a tree into a slot and reads it back, and writeFakeNpmNode makes a node that
 * copies one into its working directory.
 */
#include "coding-agent-helper/tests/package_slots.h"

#include <sys/stat.h>

#include "base/testing/file_checks.h"
#include "coding-agent-helper/tests/test_node.h"
#include "config/private_files.h"
#include "standins/coding-agent-caller/verification_record_writer.h"

namespace tessel::coding_agent_helper::testing {

namespace fs = std::filesystem;
using tessel::testing::writeFile;

void writePackageTree(const fs::path& folder, std::string_view profile, const std::string& version,
                      const RegistryOrigin& registry, const std::string& entryText) {
  // Package and program names come from managedPackage, so the tree matches what the helper
  // expects for the profile.
  const coding_agents::ACPNodePackage& package = managedPackage(profile);
  std::string name(package.packageName);
  std::string tarball = registry.text() + "/" + name + "/-/" + std::string(package.binName) + "-" +
                        version + ".tgz";
  // Name and version must agree in the root dependencies, the lock entry and the package's own
  // package.json. The resolved address lies under the given registry, so a tree written for one
  // registry does not fit another.
  base::Json lock{{"name", "candidate"},
                  {"lockfileVersion", 3},
                  {"requires", true},
                  {"packages",
                   {{"", {{"dependencies", {{name, version}}}}},
                    {"node_modules/" + name,
                     {{"version", version}, {"resolved", tarball}, {"integrity", kTestIntegrity}}}}}};
  writeFile(folder / "package.json", base::Json{{"dependencies", {{name, version}}}}.dump(2));
  writeFile(folder / "package-lock.json", lock.dump(2), 0600);
  fs::path packageFolder = folder / "node_modules" / name;
  writeFile(packageFolder / "package.json",
            base::Json{{"name", name},
                       {"version", version},
                       {"bin", {{std::string(package.binName), "dist/index.js"}}}}
                .dump(2));
  writeFile(packageFolder / "dist/index.js", entryText);
}

InstalledPackage makeSlot(const TesselCodingAgentInstallation& installation, std::string_view profile,
                          std::string_view slot, const std::string& version) {
  // create_directories takes its mode from the umask, so the root is set to 0700 afterwards. The
  // preset folder must then exist before the slot inside it.
  fs::create_directories(installation.root);
  ::chmod(installation.root.c_str(), 0700);
  config::TesselPrivateFiles::createPrivateDirectory(presetFolder(installation, profile));
  fs::path folder = slotFolder(installation, profile, slot);
  config::TesselPrivateFiles::createPrivateDirectory(folder);
  writePackageTree(folder, profile, version, installation.registry);
  // The result is read back by installedPackage instead of being put together here. It is
  // dereferenced unchecked, so the tree just written has to be one that function accepts.
  return *installedPackage(installation, profile, slot);
}

fs::path writeVerificationRecord(const fs::path& runtimeHome, std::string_view profile,
                                 const coding_agents::TesselCodingAgentCandidate& binding,
                                 const base::Json& extra) {
  return standins::coding_agent_caller::writeVerificationRecord(runtimeHome, profile, binding, extra);
}

fs::path writeFakeNpmNode(const fs::path& folder, const fs::path& templateFolder) {
  // The file is there to be found by npmScript; its text is never run, because the fake node
  // treats the script path as just another argument.
  writeFile(folder / "lib/node_modules/npm/bin/npm-cli.js", "// npm\n");
  fs::path node = folder / "bin/node";
  std::string t = templateFolder.string();
  std::string f = folder.string();
  // Arguments are appended and so gather over several runs, while the environment is that of the
  // latest run. The configuration files are copied out because their folder is removed after the
  // installation. Words that match no case are ignored, and "." is the candidate only if the
  // caller starts node there. A failed copy in ci exits with 1, and the marker makes ci alter the
  // lock.
  writeScript(node, "printf '%s\\n' \"$@\" >> '" + f + "/npm-args'\n"
                    "tr '\\0' '\\n' < /proc/$$/environ > '" + f + "/npm-env'\n"
                    "for word in \"$@\"; do\n"
                    "  case \"$word\" in\n"
                    "    --globalconfig=*) cp \"${word#--globalconfig=}\" '" + f + "/global.npmrc' ;;\n"
                    "    --userconfig=*) cp \"${word#--userconfig=}\" '" + f + "/user.npmrc' ;;\n"
                    "    install) cp '" + t + "/package.json' '" + t + "/package-lock.json' . ;;\n"
                    "    ci) cp -R '" + t + "/node_modules' . || exit 1\n"
                    "        if [ -e '" + f + "/ci-changes-lock' ]; then echo >> package-lock.json; fi ;;\n"
                    "  esac\n"
                    "done\n");
  return node;
}

}  // namespace tessel::coding_agent_helper::testing
