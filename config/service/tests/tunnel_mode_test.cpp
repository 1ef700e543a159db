/*
 * Checks how the tunnel mode is read from the text of cloudflared.env and from the file itself. In
 * the text an unknown or missing word quietly means local. At the path only a missing file does: a
 * link, pipe, folder or oversized file must raise an error, so that it is not mistaken for a
 * tunnel that is switched off.
 */
#include "config/service/tunnel_mode.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <system_error>
#include <vector>

#include "base/testing/file_checks.h"
#include "base/testing/temporary_folder.h"
#include "config/service/private_configuration_file.h"
#include "platform/guarded_read.h"

namespace tessel::config {
namespace {

namespace fs = std::filesystem;

TEST(TunnelModeTest, TheModeWordIsTrimmedAndLowerCasedAndAnythingElseIsLocal) {
  struct Case {
    const char* text;
    TunnelMode mode;
  };
  // Quotes are removed before the word is trimmed, so "\" NAMED \"" still gives named. When the
  // key is repeated the last line wins, and a line that is commented out does not count.
  const std::vector<Case> cases = {
      {"", TunnelMode::local},
      {"TUNNEL_TOKEN=abc\n", TunnelMode::local},
      {"KESTREL_TUNNEL_MODE=quick\n", TunnelMode::quick},
      {"KESTREL_TUNNEL_MODE=named", TunnelMode::named},
      {"KESTREL_TUNNEL_MODE=\" NAMED \"\n", TunnelMode::named},
      {"KESTREL_TUNNEL_MODE='\tQuick '\n", TunnelMode::quick},
      {"export KESTREL_TUNNEL_MODE=quick\n", TunnelMode::quick},
      {"KESTREL_TUNNEL_MODE=NONE\n", TunnelMode::local},
      {"KESTREL_TUNNEL_MODE=none\n", TunnelMode::local},
      // "local" is the mode's name, not a stored word; it still reads as local.
      {"KESTREL_TUNNEL_MODE=local\n", TunnelMode::local},
      {"KESTREL_TUNNEL_MODE=cloudflare\n", TunnelMode::local},
      {"KESTREL_TUNNEL_MODE=\n", TunnelMode::local},
      {"KESTREL_TUNNEL_MODE=named\nKESTREL_TUNNEL_MODE=quick\n", TunnelMode::quick},
      {"# KESTREL_TUNNEL_MODE=named\n", TunnelMode::local},
      // The Kelvin sign lower-cases to "k".
      {"KESTREL_TUNNEL_MODE=QUIC\xE2\x84\xAA\n", TunnelMode::quick},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(tunnelModeFromEnvironmentText(c.text), c.mode);
  }
}

using tessel::testing::writeFile;

TEST(TunnelModeTest, NothingAtThePathIsLocalAndAnyReadableRegularFileIsRead) {
  tessel::testing::TemporaryFolder folder;
  fs::path file = folder.path() / "cloudflared.env";
  EXPECT_EQ(readTunnelMode(file), TunnelMode::local);
  // A missing parent folder is treated like a missing file and raises no error.
  EXPECT_EQ(readTunnelMode(folder.path() / "missing" / "cloudflared.env"), TunnelMode::local);

  writeFile(file, "KESTREL_TUNNEL_MODE=quick\n");
  // Anyone may write to this file and it is still read, because the mode bits play no part here.
  ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
  EXPECT_EQ(readTunnelMode(file), TunnelMode::quick);
}

// Each item is refused at once with the error an unreadable file gives, never followed or waited
// for.
TEST(TunnelModeTest, LinksPipesFoldersAndOversizedFilesAreUnreadable) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& file)> make;
  };
  const std::vector<Case> cases = {
      {"LinkToNamedTunnel",
       [](const fs::path& f) {
         // The target holds a valid mode, so following the link would return named instead of
         // throwing.
         writeFile(f.string() + ".real", "KESTREL_TUNNEL_MODE=named\n");
         fs::create_symlink(f.string() + ".real", f);
       }},
      {"DanglingLink", [](const fs::path& f) { fs::create_symlink("missing.env", f); }},
      {"NamedPipe", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }},
      {"Folder", [](const fs::path& f) { fs::create_directory(f); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tessel::testing::TemporaryFolder folder;
    fs::path file = folder.path() / "cloudflared.env";
    c.make(file);
    // Reads on a thread of its own so that the test can stop waiting after five seconds.
    auto reading = std::async(std::launch::async, [&] { return readTunnelMode(file); });
    if (reading.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      // Free the blocked reader so that the test ends, then report the hang.
      int writer = ::open(file.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      // Opening the write end releases a reader stuck in its open, and closing it gives that
      // reader end of file. O_NONBLOCK makes this open fail rather than wait if no reader is
      // there. The release is needed because the destructor of a future from std::async waits for
      // its thread.
      if (writer >= 0) ::close(writer);
      ADD_FAILURE() << "the read blocked";
      continue;
    }
    // `get` rethrows on this thread what the reader threw on its own.
    EXPECT_THROW(reading.get(), std::system_error);
  }

  tessel::testing::TemporaryFolder folder;
  fs::path file = folder.path() / "cloudflared.env";
  // The padding alone reaches the bound, so the 26 bytes of the first line put the file over it.
  // That line is valid, so a read cut off at the bound would have returned quick.
  writeFile(file, "KESTREL_TUNNEL_MODE=quick\n" + std::string(kMaximumConfigurationFileSize, '#'));
  EXPECT_THROW(readTunnelMode(file), platform::GuardedReadTooLarge);
}

}  // namespace
}  // namespace tessel::config
