/*
 * Tests how the installer runner takes a quick tunnel's address from a file, waits for it to
 * appear, and records a source commit. The direct tests put different content or different kinds
 * of file at the address path and call currentQuickTunnelURL. The wait tests hand a virtual clock
 * to the installer fixture, schedule a write or a stop on it, and then check the elapsed time and
 * the recorded sleeps. Where the number of reads matters, an inotify counter is attached after the
 * address has been written.
 */
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/cancellation.h"
#include "config/app_paths.h"
#include "config/quick_tunnel_host.h"
#include "config/validation_error.h"
#include "install/messages.h"
#include "install/tests/installer_files_fixture.h"
#include "services/testing/fake_launchd_world.h"

namespace tessel::install::testing {
namespace {

using namespace std::chrono_literals;
using services::testing::VirtualClock;

// Counts the times `file` is opened while the counter lives (inotify), so a test sees every read.
// Closes are watched too: identical events in a row would be merged into one.
class OpenCounter {
 public:
  // The watch needs an existing file, so write the file before building the counter; the open made
  // by that write then stays uncounted. IN_NONBLOCK lets opens() return when the queue is empty
  // instead of blocking.
  explicit OpenCounter(const fs::path& file) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ < 0 || ::inotify_add_watch(fd_, file.c_str(), IN_OPEN | IN_CLOSE) < 0) {
      ADD_FAILURE() << "inotify: " << std::strerror(errno);
    }
  }
  ~OpenCounter() {
    if (fd_ >= 0) ::close(fd_);
  }
  int opens() {
    // Events are read in place through an inotify_event pointer, so the buffer needs that type's
    // alignment.
    alignas(inotify_event) char buffer[65536];
    // One read can deliver many events; the loop goes on until the empty queue makes read fail
    // with EAGAIN.
    for (ssize_t got; (got = ::read(fd_, buffer, sizeof buffer)) > 0;) {
      for (char* at = buffer; at < buffer + got;) {
        auto* event = reinterpret_cast<inotify_event*>(at);
        if (event->mask & IN_OPEN) ++opens_;
        at += sizeof(inotify_event) + event->len;
      }
    }
    // The total is cumulative: events drained by an earlier call are gone from the queue but stay
    // in opens_.
    return opens_;
  }

 private:
  int fd_;
  int opens_ = 0;
};

TEST(QuickTunnelAddress, AcceptanceTable) {
  struct Case {
    std::string content;
    std::optional<std::string> accepted;
  };
  // Blanks and line ends around the address are stripped, while port, path and query are kept. The
  // scheme and host are matched in lower case, and the host needs a dot before the domain, so
  // "atrycloudflare.com" is refused.
  const std::vector<Case> cases = {
      {"https://calm-river-1a2b.trycloudflare.com\n", "https://calm-river-1a2b.trycloudflare.com"},
      {" \t https://a.trycloudflare.com/path?q=1 \r\n\n", "https://a.trycloudflare.com/path?q=1"},
      {"https://a.trycloudflare.com:8443", "https://a.trycloudflare.com:8443"},
      {"http://a.trycloudflare.com\n", std::nullopt},
      {"HTTPS://a.trycloudflare.com\n", std::nullopt},
      {"https://a.example.com\n", std::nullopt},
      {"https://atrycloudflare.com\n", std::nullopt},
      {"https://a.trycloudflare.com.evil.example\n", std::nullopt},
      {"https://A.TRYCLOUDFLARE.COM\n", std::nullopt},
      {"https:///path.trycloudflare.com\n", std::nullopt},
      {"not a url\n", std::nullopt},
      {"https://a b.trycloudflare.com\n", std::nullopt},
      {"https://a.trycloudflare.com\xff\n", std::nullopt},
      {"\n", std::nullopt},
  };
  InstallerFiles files;
  const fs::path file = files.paths.quickTunnelURLFile();
  EXPECT_EQ(files.runner->currentQuickTunnelURL(), std::nullopt) << "no file";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    // Every row overwrites the same file, so a runner that kept an earlier answer would fail on a
    // later row.
    writeFile(file, c.content, 0644);
    EXPECT_EQ(files.runner->currentQuickTunnelURL(), c.accepted);
  }
}

TEST(QuickTunnelAddress, OnlyARegularFileIsRead) {
  InstallerFiles files;
  const fs::path file = files.paths.quickTunnelURLFile();
  // The link's target holds an acceptable address, so the refusal below must come from the link
  // itself and not from the content.
  const fs::path elsewhere = files.paths.home / "address.txt";
  writeFile(elsewhere, "https://a.trycloudflare.com\n");
  fs::create_directories(files.privateFolder());

  fs::create_symlink(elsewhere, file);
  EXPECT_EQ(files.runner->currentQuickTunnelURL(), std::nullopt) << "link";
  // Removes the link and leaves its target; the path must be free before the next kind of file is
  // made there.
  fs::remove(file);

  fs::create_directories(file);
  EXPECT_EQ(files.runner->currentQuickTunnelURL(), std::nullopt) << "folder";
  fs::remove(file);

  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  // Starts as a value other than nullopt, so the last check fails if the call never assigns a
  // result.
  std::optional<std::string> address = "unset";
  // A blocking open of a named pipe for reading waits for a writer, and none exists here.
  EXPECT_TRUE(returnsAtOnce([&] { address = files.runner->currentQuickTunnelURL(); }, file));
  EXPECT_EQ(address, std::nullopt) << "named pipe";
}

class QuickTunnelWait : public ::testing::Test {
 protected:
  fs::path addressFile() const { return files.paths.quickTunnelURLFile(); }
  std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
  // Declared after clock because members are initialised in declaration order and this one takes
  // the clock.
  InstallerFiles files{config::DesktopProductIdentity::production(), clock};
};

TEST_F(QuickTunnelWait, AddressWrittenAfterThreeSecondsIsReturnedWithinAPoll) {
  clock->at(3s, [&] { writeFile(addressFile(), "https://late.trycloudflare.com\n"); });
  EXPECT_EQ(files.runner->waitForQuickTunnelURL(35), "https://late.trycloudflare.com");
  EXPECT_GE(clock->elapsed(), 3s);
  // Polls are 250 ms apart, so an address written at 3 s is seen by 3.25 s at the latest.
  EXPECT_LE(clock->elapsed(), 3250ms);
  for (auto sleep : clock->sleeps()) EXPECT_EQ(sleep, 250ms);
}

TEST_F(QuickTunnelWait, NoAddressTimesOutAfterAtMost140Reads) {
  // An address the wait refuses, so every read opens the file and is counted.
  writeFile(addressFile(), "http://plain.trycloudflare.com\n");
  OpenCounter reads(addressFile());
  try {
    files.runner->waitForQuickTunnelURL(35);
    ADD_FAILURE() << "no time-out";
  } catch (const config::ValidationError& error) {
    EXPECT_EQ(error.message, kQuickTunnelAddressTimedOut);
  }
  // 35 s divided by 250 ms gives 140 reads, at 0, 0.25 and so on up to 34.75 s. The last sleep
  // ends at 35 s, where a 141st read would break the count.
  EXPECT_EQ(reads.opens(), 140);
  EXPECT_EQ(clock->elapsed(), 35s) << "no read after the last sleep";
}

// The address is ready and acceptable, so a wait that read once before checking its deadline would
// return it instead of timing out.
TEST_F(QuickTunnelWait, ZeroTimeOutReadsNothing) {
  writeFile(addressFile(), "https://ready.trycloudflare.com\n");
  OpenCounter reads(addressFile());
  try {
    files.runner->waitForQuickTunnelURL(0);
    ADD_FAILURE() << "no time-out";
  } catch (const config::ValidationError& error) {
    EXPECT_EQ(error.message, kQuickTunnelAddressTimedOut);
  }
  EXPECT_EQ(reads.opens(), 0);
  EXPECT_TRUE(clock->sleeps().empty());
}

TEST_F(QuickTunnelWait, StoppingTheWaitCancelsIt) {
  std::stop_source stop;
  // The stop arrives in the middle of the wait; the 2 s bound below shows that the remaining 34 s
  // are not waited out.
  clock->at(1s, [&] { stop.request_stop(); });
  EXPECT_THROW(files.runner->waitForQuickTunnelURL(35, stop.get_token()), base::CancellationError);
  EXPECT_LT(clock->elapsed(), 2s);

  // A token stopped before the call must also cancel.
  std::stop_source stopped;
  stopped.request_stop();
  EXPECT_THROW(files.runner->waitForQuickTunnelURL(35, stopped.get_token()), base::CancellationError);
}

TEST(SourceCommitRecord, IsTheCommitAndALineFeedOwnerOnly) {
  InstallerFiles files;
  const std::string commit = "0123456789abcdef0123456789abcdef01234567";
  // Starting from other content with mode 0644 shows that recording replaces the text and also
  // narrows the mode of an existing file.
  writeFile(files.paths.managedServiceSourceCommitFile(), "old\n", 0644);
  files.runner->recordManagedServiceSourceCommit(commit);
  std::string written = readFile(files.paths.managedServiceSourceCommitFile());
  // 40 hex digits plus the line feed.
  EXPECT_EQ(written.size(), 41u);
  EXPECT_EQ(written, commit + "\n");
  EXPECT_EQ(modeOf(files.paths.managedServiceSourceCommitFile()), 0600);
}

}  // namespace
}  // namespace tessel::install::testing
