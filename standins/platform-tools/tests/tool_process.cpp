/*
 * Spawns a tool, gathers its stdout and stderr through two pipes until both close or the time runs
 * out, then reaps it and turns its wait status into one number. The parent has to close its own
 * write ends after the spawn and before it reads, or end-of-file would not come.
 */
#include "standins/platform-tools/tests/tool_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "platform/file_descriptor.h"

namespace tessel::standins::testing {
namespace {

using platform::FileDescriptor;

// The pointers lead into texts, which must stay alive and unchanged while they are used. The
// closing null is what posix_spawn needs to find the end.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (std::string& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

std::pair<FileDescriptor, FileDescriptor> makePipe() {
  int ends[2];
  // Close-on-exec keeps the original pipe ends out of the tool. The copies that dup2 makes as 1
  // and 2 do not carry the flag, so they stay open.
  if (::pipe2(ends, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  return {FileDescriptor(ends[0]), FileDescriptor(ends[1])};
}

}  // namespace

ToolRun runTool(const std::string& executable, const std::vector<std::string>& argv,
                const std::vector<std::string>& environment, std::chrono::milliseconds timeout) {
  auto [outRead, outWrite] = makePipe();
  auto [errRead, errWrite] = makePipe();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outWrite.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, errWrite.get(), 2);
  std::vector<std::string> args = argv;
  std::vector<std::string> env = environment;
  pid_t pid = 0;
  int error = ::posix_spawn(&pid, executable.c_str(), &actions, nullptr, pointers(args).data(),
                            pointers(env).data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number instead of setting errno.
  if (error != 0) throw std::system_error(error, std::generic_category(), "spawn " + executable);
  outWrite.reset();
  errWrite.reset();

  ToolRun run;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  pollfd fds[2] = {{outRead.get(), POLLIN, 0}, {errRead.get(), POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open = 2;
  while (open > 0) {
    // Worked out anew in each round, so the time-out limits the whole run and not a single wait.
    // Less than a millisecond rounds down to 0 and counts as over.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      run.timedOut = true;
      break;
    }
    int ready = ::poll(fds, 2, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) throw std::system_error(errno, std::generic_category(), "poll");
    for (int i = 0; i < 2; ++i) {
      // A hang-up sets revents as well, and the read then yields the remaining bytes or
      // end-of-file.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        // poll skips negative descriptors, so a finished stream no longer wakes the loop.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  if (run.timedOut) ::kill(pid, SIGKILL);
  int status = 0;
  // Also needed after the kill, so that no zombie is left behind.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Death by a signal becomes 128 plus its number, as shells do it: SIGKILL, 9, gives 137.
  if (!run.timedOut) run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

std::vector<std::string> toolEnvironment(const std::filesystem::path& home) {
  return {"HOME=" + home.string(), "PATH=/usr/bin:/bin:/usr/sbin:/sbin"};
}

std::string readFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void writeFile(const std::filesystem::path& file, const std::string& content) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

}  // namespace tessel::standins::testing
