/*
 * Prepares a temporary folder with copies of a small program in place of the helpers and a layout
 * pointing at them, and records file stamps so that tests can see which files a run rewrote.
 */
#include "bundle/tests/assembled_bundle_fixture.h"

#include <sys/stat.h>

#include <system_error>

#include "bundle/helper_programs.h"
#include "config/product_identity.h"
#include "tessel_build_config.h"

namespace tessel::bundle::testing {

namespace fs = std::filesystem;

namespace {

// copy_file throws when the target exists, so two helpers from the same source folder cannot share
// a name.
void placeTrueAs(const fs::path& program) {
  fs::create_directories(program.parent_path());
  fs::copy_file("/usr/bin/true", program);
  fs::permissions(program, fs::perms(0755));
}

}  // namespace

// The folder paths derive from `folder`, which therefore has to stay declared before them.
AssemblyFixture::AssemblyFixture()
    : binDir(folder.path() / "bin"), helperBinDir(folder.path() / "launchers-bin") {
  // Comes before the loop because some signing identifiers in the helper list derive from the
  // identity.
  layout.identity = config::DesktopProductIdentity::test();
  for (const HelperProgram& helper : helperPrograms(layout.identity)) {
    // Uses the bare name, not placement(): source folders are flat, so quirecli lies directly in
    // binDir.
    placeTrueAs((helper.source == HelperSource::standins ? binDir : helperBinDir) / helper.name);
  }
  layout.destination = folder.path() / "Applications" / "Tessel Test.app";
  layout.version = "1.4.2";
  layout.sourceCommit = "0123456789abcdef0123456789abcdef01234567";
  layout.serverOrigin = TESSEL_TEST_SERVER_ORIGIN;
  layout.standinBinDir = binDir;
  layout.helperBinDir = helperBinDir;
  layout.tunnelThrottleInterval = 1;
}

// Comparing two results also reveals added and removed files, since the paths are the keys.
FileStamps fileStamps(const fs::path& root) {
  FileStamps stamps;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    struct stat st {};
    if (::stat(entry.path().c_str(), &st) != 0) {
      throw std::system_error(errno, std::generic_category(), entry.path().string());
    }
    stamps[entry.path()] = {st.st_ino, entry.last_write_time()};
  }
  return stamps;
}

}  // namespace tessel::bundle::testing
