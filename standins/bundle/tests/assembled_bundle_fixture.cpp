/*
 * Prepares the input of a bundle assembly inside a temporary folder, and snapshots a folder's
 * files so that two snapshots show which files were replaced or written in between.
 */
#include "standins/bundle/tests/assembled_bundle_fixture.h"

#include <sys/stat.h>

#include <system_error>

#include "config/product_identity.h"
#include "tessel_build_config.h"

namespace tessel::standins::testing {

namespace fs = std::filesystem;

AssemblyFixture::AssemblyFixture() : binDir(folder.path() / "bin") {
  fs::create_directories(binDir);
  // Copies of /usr/bin/true are real executables that exit 0 at once, so the helpers can be packed
  // without being built.
  for (const char* helper : {"kestrel", "cloudflared"}) {
    fs::copy_file("/usr/bin/true", binDir / helper);
    fs::permissions(binDir / helper, fs::perms(0755));
  }
  spec.destination = folder.path() / "Applications" / "Tessel Test.app";
  spec.identity = config::DesktopProductIdentity::test();
  spec.version = "1.4.2";
  spec.sourceCommit = "0123456789abcdef0123456789abcdef01234567";
  spec.serverOrigin = TESSEL_TEST_SERVER_ORIGIN;
  spec.standinBinDir = binDir;
  spec.tunnelThrottleInterval = 1;
}

FileStamps fileStamps(const fs::path& root) {
  FileStamps stamps;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    struct stat st {};
    if (::stat(entry.path().c_str(), &st) != 0) {
      throw std::system_error(errno, std::generic_category(), entry.path().string());
    }
    // A file replaced by a new one gets another inode even if its time was kept; a write in place
    // changes the time.
    stamps[entry.path()] = {st.st_ino, entry.last_write_time()};
  }
  return stamps;
}

}  // namespace tessel::standins::testing
