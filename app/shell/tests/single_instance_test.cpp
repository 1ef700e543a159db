/*
 * Checks the hand-over between two launches and the turning of signals into calls. Asker and
 * server share one thread, so a callback is seen only after the test turns the loop.
 */
#include "app/shell/single_instance.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLocalServer>

#include "app/shell/tests/run_loop.h"

#include <fstream>

#include "app/shell/termination_signals.h"
#include "base/testing/temporary_folder.h"

namespace tessel::app {
namespace {

namespace fs = std::filesystem;

using testing::runLoopUntil;

class SingleInstanceTest : public ::testing::Test {
 protected:
  tessel::testing::TemporaryFolder folder_;
  // Initialised from folder_, which must stay declared above it. "Support" does not exist at
  // first, so the server has to create the folders.
  fs::path socket_ = instanceSocketPath(folder_.path() / "Support");
};

TEST_F(SingleInstanceTest, ASecondLaunchAsksTheRunningOneToReopen) {
  EXPECT_FALSE(askRunningInstanceToReopen(socket_));
  int reopened = 0;
  InstanceServer server(socket_, [&] { ++reopened; });

  struct stat folder {};
  ASSERT_EQ(::stat(socket_.parent_path().c_str(), &folder), 0);
  // The mask drops the file type bits and leaves the permissions.
  EXPECT_EQ(folder.st_mode & 0777, 0700u);

  // The asking side blocks, so the server's loop runs between the two asks.
  EXPECT_TRUE(askRunningInstanceToReopen(socket_));
  // The ask has already returned true, but the message is read only now.
  ASSERT_TRUE(runLoopUntil([&] { return reopened == 1; }));
  EXPECT_TRUE(askRunningInstanceToReopen(socket_));
  ASSERT_TRUE(runLoopUntil([&] { return reopened == 2; }));
}

TEST_F(SingleInstanceTest, ASocketLeftBehindIsReplaced) {
  {
    // A server gone without removing its socket file, as after a crash.
    QLocalServer crashed;
    fs::create_directories(socket_.parent_path());
    crashed.setSocketOptions(QLocalServer::UserAccessOption);
    ASSERT_TRUE(crashed.listen(QString::fromStdString(socket_.string())));
    ASSERT_TRUE(fs::exists(socket_));
    crashed.close();
    // If close() removed the socket file, an empty plain file takes its place, so the path is
    // occupied either way.
    if (!fs::exists(socket_)) {
      fs::create_directories(socket_.parent_path());
      std::ofstream(socket_) << "";
    }
  }
  EXPECT_FALSE(askRunningInstanceToReopen(socket_));
  int reopened = 0;
  InstanceServer server(socket_, [&] { ++reopened; });
  EXPECT_TRUE(askRunningInstanceToReopen(socket_));
  EXPECT_TRUE(runLoopUntil([&] { return reopened == 1; }));
}

TEST(TerminationSignals, SigtermAndSigintCallTerminateOnTheLoop) {
  // The second pass also shows that the pipe and handlers can be set up again after a tear-down.
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    int calls = 0;
    TerminationSignals termination([&] { ++calls; });
    ASSERT_EQ(::raise(signal), 0);
    // raise() returns after the handler has run, so a call counted here would have come from
    // signal context.
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(runLoopUntil([&] { return calls == 1; }));
  }
}

}  // namespace
}  // namespace tessel::app
