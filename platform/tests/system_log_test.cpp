/*
 * Checks that the standard log writes messages to standard error unchanged, and that the capturing
 * log keeps each thread's lines complete and in order.
 */
#include "platform/system_log.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace tessel::platform {
namespace {

TEST(SystemLogTest, StandardLogWritesTheLineVerbatimEvenWithFormatCharacters) {
  StandardSystemLog log;
  ::testing::internal::CaptureStderr();
  // Used as a format string, this text would make %s and %n reach for arguments that do not exist.
  log.log("端口 100% in use: %s %n %d");
  log.log("second line");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "端口 100% in use: %s %n %d\nsecond line\n");
}

TEST(SystemLogTest, CapturingLogKeepsEveryLineFromSeveralThreadsInTheirOrder) {
  CapturingSystemLog log;
  constexpr int kThreads = 4;
  constexpr int kLines = 200;
  {
    // Leaving the block joins the threads, so every line is in before the log is read.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&log, t] {
        for (int i = 0; i < kLines; ++i) log.log(std::to_string(t) + ":" + std::to_string(i));
      });
    }
  }

  std::vector<std::string> lines = log.lines();
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
  // Holds the number due next from each thread; 0:0, 1:0, 0:1 passes.
  std::vector<int> next(kThreads, 0);
  for (const std::string& line : lines) {
    int thread = std::stoi(line.substr(0, line.find(':')));
    EXPECT_EQ(line, std::to_string(thread) + ":" + std::to_string(next[thread]++));
  }
}

}  // namespace
}  // namespace tessel::platform
