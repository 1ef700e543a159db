/*
 * Runs the live folder opener against a scripted process runner and a capturing log, first with
 * DISPLAY unset and then with it set, so no real program starts. The runner's recorded calls show
 * when xdg-open is run, and the log shows that a bad exit code and a failed start both end as log
 * lines. DISPLAY belongs to the whole process, so its old value is put back before the checks.
 */
#include "platform/folder_opener.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/process_runner.h"
#include "platform/system_log.h"

namespace tessel::platform {
namespace {

// The live opener only logs where no desktop exists, and runs xdg-open where one does.
TEST(LiveFolderOpener, RunsXdgOpenOnlyWithADisplay) {
  const char* saved = std::getenv("DISPLAY");
  // Copied into a string because the pointer from getenv may no longer hold once the variable
  // changes.
  std::optional<std::string> display = saved ? std::optional<std::string>(saved) : std::nullopt;
  auto log = std::make_shared<CapturingSystemLog>();
  auto runner = std::make_shared<ScriptedProcessRunner>();
  FolderOpener opener = liveFolderOpener(log, runner);

  ::unsetenv("DISPLAY");
  opener("/home/someone/Library/Logs/Tessel");
  EXPECT_TRUE(runner->calls().empty());

  ::setenv("DISPLAY", ":7", 1);
  runner->enqueue(ProcessExecution{4, ""});
  opener("/home/someone/Library/Logs/Tessel");
  runner->enqueue(std::make_exception_ptr(std::system_error(ENOENT, std::generic_category())));
  opener("/tmp/x");
  if (display) {
    ::setenv("DISPLAY", display->c_str(), 1);
  } else {
    ::unsetenv("DISPLAY");
  }

  std::vector<ProcessRunnerCall> expected = {
      {"/usr/bin/xdg-open", {"/home/someone/Library/Logs/Tessel"}, {}, 10.0},
      {"/usr/bin/xdg-open", {"/tmp/x"}, {}, 10.0}};
  EXPECT_EQ(runner->calls(), expected);
  ASSERT_EQ(log->lines().size(), 5u);
  EXPECT_EQ(log->lines()[0], "Opening /home/someone/Library/Logs/Tessel");
  EXPECT_EQ(log->lines()[2], "xdg-open /home/someone/Library/Logs/Tessel exited 4");
  EXPECT_EQ(log->lines()[3], "Opening /tmp/x");
  EXPECT_TRUE(log->lines()[4].starts_with("xdg-open /tmp/x could not run: "));
}

}  // namespace
}  // namespace tessel::platform
