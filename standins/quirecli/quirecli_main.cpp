// The quirecli stand-in: the office tool's contract as the presentation checker uses it, honest
// by default. It answers the six requests of quirecli_request.h (others: usage, exit 64), reads
// the slide count from ppt/presentation.xml itself and draws a real PNG for a screenshot. It
// refuses to run unless QUIRECLI_NO_AUTO_INSTALL and QUIRECLI_SKIP_UPDATE each occur once, as
// "1". Each run is recorded (recordCall) with its working folder, its QUIRECLI_* variables in
// environment order and whether standard input was at its end.
//
// Knobs ("quirecli" in the stand-ins' knobs.json): one scenario per run name ("version",
// "validate", "issues", "text", "page-N", "close"; "page-*" for every page without its own):
//   "stdout": text, "stderr": text  the answer instead of the honest one
//   "exit_status": N                the exit status instead of the honest one
//   "sleep_ms": N                   wait before answering
//   "flood": bool                   write to standard output without end
//   "self_kill": bool               end by SIGKILL after answering
//   "grandchild_ms": N              leave a child holding both output streams for N ms; its
//                                   pid is recorded as "grandchild_pid"
//   "png": {"width", "height", "truncate": bytes cut from the end, "pad_to": file size with
//           zero bytes appended, "name": file name in the image's folder instead of its own,
//           "extra": a second copy under this name}
//   "append_to": [paths]            append one byte to each file (a read-only one too)
//   "append_to_presentation": bool  append one byte to the presentation the request names
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "standins/common/standin_state.h"
#include "standins/quirecli/png_image.h"
#include "standins/quirecli/quirecli_request.h"
#include "standins/quirecli/slide_count.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using tessel::base::Json;
using namespace tessel::standins;

constexpr std::string_view kVersion = "1.0.154";
constexpr std::string_view kVariablePrefix = "QUIRECLI_";
constexpr std::string_view kGuardVariables[] = {"QUIRECLI_NO_AUTO_INSTALL", "QUIRECLI_SKIP_UPDATE"};
constexpr int kUsageStatus = 64;
// EX_CONFIG: the environment does not allow a run.
constexpr int kGuardStatus = 78;
constexpr std::uint32_t kPageWidth = 160;
constexpr std::uint32_t kPageHeight = 90;

std::vector<std::string> toolVariables() {
  std::vector<std::string> found;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::string_view(*entry).starts_with(kVariablePrefix)) found.emplace_back(*entry);
  }
  return found;
}

// Each guard variable occurs exactly once, with the value "1".
bool guarded(const std::vector<std::string>& variables) {
  for (std::string_view name : kGuardVariables) {
    int seen = 0;
    bool one = false;
    for (const std::string& entry : variables) {
      if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') {
        ++seen;
        one = entry.substr(name.size() + 1) == "1";
      }
    }
    if (seen != 1 || !one) return false;
  }
  return true;
}

bool stdinAtEnd() {
  char byte;
  return ::read(STDIN_FILENO, &byte, 1) == 0;
}

Json scenarioFor(const std::string& name) {
  Json knobs = knobsFor("quirecli");
  if (auto own = tessel::base::objectMember(knobs, name)) return *own;
  if (name.starts_with("page-")) {
    if (auto pages = tessel::base::objectMember(knobs, "page-*")) return *pages;
  }
  return Json::object();
}

long long integer(const Json& object, std::string_view key, long long fallback) {
  return tessel::base::int64Member(object, key).value_or(fallback);
}

void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(written));
  }
}

// Writes an owner-only file, as the real tool leaves its images.
void writeFile(const fs::path& path, const std::string& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  writeAll(fd, bytes);
  ::close(fd);
}

// Appends a byte to `path`, lifting a read-only mode for the moment of the write.
void appendByte(const fs::path& path) {
  struct stat before {};
  if (::stat(path.c_str(), &before) != 0) return;
  ::chmod(path.c_str(), before.st_mode | S_IWUSR);
  std::ofstream(path, std::ios::binary | std::ios::app) << 'x';
  ::chmod(path.c_str(), before.st_mode & 07777);
}

pid_t leaveGrandchild(long long milliseconds) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::usleep(static_cast<useconds_t>(milliseconds * 1000));
    ::_exit(0);
  }
  return pid;
}

[[noreturn]] void flood() {
  std::string block(1 << 16, 'f');
  while (true) {
    if (::write(STDOUT_FILENO, block.data(), block.size()) < 0) ::_exit(1);
  }
}

std::string envelope(bool success, const Json& data, const Json& warnings) {
  return tessel::base::writeJson({{"success", success}, {"data", data}, {"warnings", warnings}}) + "\n";
}

struct Answer {
  std::string out;
  std::string err;
  int status = 0;
};

Answer validateAnswer(std::optional<int> slides) {
  if (slides && *slides > 0) {
    return {envelope(true, {{"valid", true}, {"slides", *slides}}, Json::array()), "", 0};
  }
  Json warning = {{"message", "Found 1 validation error(s):"}};
  return {envelope(false, nullptr, Json::array({warning})), "", 1};
}

Answer textAnswer(int slides) {
  Json list = Json::array();
  for (int i = 1; i <= slides; ++i) list.push_back({{"index", i}, {"text", ""}});
  return {envelope(true, {{"totalSlides", slides}, {"slides", list}}, Json::array()), "", 0};
}

void writeScreenshot(const QuireRequest& request, const Json& scenario) {
  Json png = tessel::base::objectMember(scenario, "png").value_or(Json::object());
  std::string bytes = pngImage(static_cast<std::uint32_t>(integer(png, "width", kPageWidth)),
                               static_cast<std::uint32_t>(integer(png, "height", kPageHeight)));
  auto cut = static_cast<size_t>(integer(png, "truncate", 0));
  bytes.resize(cut < bytes.size() ? bytes.size() - cut : 0);
  auto padTo = static_cast<size_t>(integer(png, "pad_to", 0));
  if (padTo > bytes.size()) bytes.resize(padTo, '\0');
  fs::path target = request.imagePath;
  if (auto name = tessel::base::stringMember(png, "name")) target = target.parent_path() / *name;
  writeFile(target, bytes);
  if (auto extra = tessel::base::stringMember(png, "extra")) {
    writeFile(target.parent_path() / *extra, bytes);
  }
}

Answer honestAnswer(const QuireRequest& request, const Json& scenario) {
  switch (request.kind) {
    case QuireRequestKind::version:
      return {std::string(kVersion) + "\n", "", 0};
    case QuireRequestKind::validate:
      return validateAnswer(slideCount(request.presentation));
    case QuireRequestKind::issues:
      return {envelope(true, {{"count", 0}, {"issues", Json::array()}}, Json::array()), "", 0};
    case QuireRequestKind::text: {
      auto slides = slideCount(request.presentation);
      if (!slides) return {envelope(false, nullptr, Json::array()), "cannot read presentation\n", 1};
      return textAnswer(*slides);
    }
    case QuireRequestKind::screenshot: {
      auto slides = slideCount(request.presentation);
      if (!slides || request.page > *slides) return {"", "page out of range\n", 1};
      writeScreenshot(request, scenario);
      return {};
    }
    case QuireRequestKind::close:
      return {};
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  auto request = parseQuireRequest(arguments);
  if (!request) {
    std::cerr << quirecliUsage();
    return kUsageStatus;
  }
  std::vector<std::string> variables = toolVariables();
  if (!guarded(variables)) {
    std::cerr << "quirecli: refusing to run without QUIRECLI_NO_AUTO_INSTALL=1 and "
                 "QUIRECLI_SKIP_UPDATE=1\n";
    return kGuardStatus;
  }
  std::string name = runName(*request);
  Json scenario = scenarioFor(name);
  Json extra = {{"run", name},
                {"cwd", fs::current_path().string()},
                {"quirecli_variables", variables},
                {"stdin_at_end", stdinAtEnd()}};
  if (auto holdFor = tessel::base::int64Member(scenario, "grandchild_ms")) {
    extra["grandchild_pid"] = static_cast<long long>(leaveGrandchild(*holdFor));
  }
  recordCall("quirecli", arguments, extra);

  if (auto sleep = tessel::base::int64Member(scenario, "sleep_ms")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(*sleep));
  }
  if (tessel::base::boolMember(scenario, "flood").value_or(false)) flood();
  if (auto paths = tessel::base::arrayMember(scenario, "append_to")) {
    for (const Json& path : *paths) {
      if (path.is_string()) appendByte(path.get<std::string>());
    }
  }
  if (tessel::base::boolMember(scenario, "append_to_presentation").value_or(false) &&
      !request->presentation.empty()) {
    appendByte(request->presentation);
  }
  Answer answer = honestAnswer(*request, scenario);
  writeAll(STDOUT_FILENO, tessel::base::stringMember(scenario, "stdout").value_or(answer.out));
  writeAll(STDERR_FILENO, tessel::base::stringMember(scenario, "stderr").value_or(answer.err));
  if (tessel::base::boolMember(scenario, "self_kill").value_or(false)) ::raise(SIGKILL);
  return static_cast<int>(integer(scenario, "exit_status", answer.status));
}
