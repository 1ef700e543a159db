/*
 * Checks that a child with inherited streams writes to this process's own descriptors 1 and 2. The
 * test points both at files while the child runs, restores them, then reads the files back.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "base/testing/file_checks.h"
#include "base/testing/temporary_folder.h"
#include "platform/child_process.h"

namespace tessel::platform {
namespace {

// Points this process's descriptor `fd` at `file` until it goes away.
class RedirectedDescriptor {
 public:
  // The original is duplicated before it is replaced, so the destructor can put it back. dup2
  // leaves close-on-exec clear on fd, so the child inherits it although the file was opened with
  // that flag.
  RedirectedDescriptor(int fd, const std::filesystem::path& file) : fd_(fd), saved_(::dup(fd)) {
    int target = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(target, fd);
    ::close(target);
  }
  ~RedirectedDescriptor() {
    ::dup2(saved_, fd_);
    ::close(saved_);
  }

 private:
  int fd_;
  int saved_;
};

TEST(ChildInheritedOutputTest, WritesToTheAppsOwnStreams) {
  tessel::testing::TemporaryFolder work;
  ChildProcessRequest request;
  request.executable = "/bin/sh";
  request.arguments = {"-c", "echo out; echo err >&2"};
  request.output.kind = ChildOutput::Kind::inherited;
  request.error.kind = ChildOutput::Kind::inherited;
  // Declared outside the block so the real streams are back before a failed expectation prints.
  ChildProcessResult result;
  {
    RedirectedDescriptor out(STDOUT_FILENO, work.path() / "out");
    RedirectedDescriptor err(STDERR_FILENO, work.path() / "err");
    result = runChildProcess(request);
  }
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(tessel::testing::readFile(work.path() / "out"), "out\n");
  EXPECT_EQ(tessel::testing::readFile(work.path() / "err"), "err\n");
}

}  // namespace
}  // namespace tessel::platform
