/*
 * Turns a command line into one finished check. runCheck answers an empty command line and the
 * version request itself and hands the rest to checkWithFlags, which validates the arguments
 * before it touches the disk, prepares the folders, passes one Report through check, saves it and
 * prints the summary. That Report is the shared state: its source and snapshot paths are set
 * before check receives it. A failed check still leaves a report and a summary, whereas a failure
 * while preparing folders or writing the report ends the run by exception.
 */
#include "pptxcheck/run.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "pptxcheck/batch_folder.h"
#include "pptxcheck/check_flags.h"
#include "pptxcheck/check_sequence.h"
#include "pptxcheck/output_file.h"
#include "pptxcheck/part_path.h"
#include "pptxcheck/report.h"
#include "pptxcheck/tool_messages.h"

namespace tessel::pptxcheck {
namespace {

namespace fs = std::filesystem;

constexpr std::chrono::minutes kRunDeadline{20};
constexpr const char* kOutputName = "/dev/stdout";
constexpr const char* kRequiredExtension = ".pptx";

// The text from the last "." after the last "/"; empty when there is none.
std::string_view extensionOf(std::string_view path) {
  std::size_t slash = path.rfind('/');
  std::size_t dot = path.rfind('.');
  // A dot before the last slash belongs to a folder: "/a.b/deck" has its dot at 2 and its slash at
  // 4, so it has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return "";
  return path.substr(dot);
}

bool isPptx(std::string_view path) {
  std::string_view extension = extensionOf(path);
  std::string_view wanted = kRequiredExtension;
  if (extension.size() != wanted.size()) return false;
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    char c = extension[i];
    // Folds ASCII letters only, independent of the locale, so "Deck.PPTX" passes and
    // "deck.pptx.bak" does not.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != wanted[i]) return false;
  }
  return true;
}

// `path` made absolute against the working folder and cleaned; links are not resolved.
std::string absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return cleanPath(path);
  std::error_code error;
  fs::path here = fs::current_path(error);
  if (error) throw systemError("getwd", "", error.value());
  return cleanPath(here.string() + "/" + path);
}

// Creates `folder` and any missing folder above it, each new one owner-only; folders that exist
// keep their mode.
void makeFolders(const std::string& folder) {
  std::string path = cleanPath(folder);
  // Grows the prefix one folder at a time, parents first: "/a/b" gives "/a", then "/a/b". The
  // search starts at 1 to skip the leading slash.
  for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
    std::string prefix = path.substr(0, end);
    if (::mkdir(prefix.c_str(), 0700) != 0) {
      // Saved at once, because later calls may overwrite errno.
      int code = errno;
      struct stat status {};
      if (code != EEXIST) throw systemError("mkdir", prefix, code);
      // EEXIST is also returned for a plain file, so the type is checked. stat follows links, so a
      // link to a folder is accepted.
      if (::stat(prefix.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        throw systemError("mkdir", prefix, ENOTDIR);
      }
    }
    if (end == std::string::npos) return;
  }
}

std::string summary(const Report& report, const std::string& reportPath) {
  std::string runs;
  for (const CommandResult& command : report.commands) {
    // Only these three commands are listed, in the order they ran; others stay in the report
    // alone.
    if (command.name != "validate" && command.name != "issues" && command.name != "text") continue;
    if (!runs.empty()) runs += "; ";
    runs += command.name + "=" + command.status;
  }
  return std::string("completed=") + (report.completed ? "true" : "false") + "; " + runs +
         "; screenshots=" + std::to_string(report.images.size()) + "/" +
         std::to_string(report.requested_pages.size()) +
         "; risks=" + std::to_string(report.risks.size()) +
         "; limitations=" + std::to_string(report.limitations.size()) +
         "; visual=NOT VERIFIED\nreport=" + reportPath + "\n";
}

std::optional<Error> checkWithFlags(const std::vector<std::string>& arguments,
                                    const std::string& executable, int out) {
  // Needs at least one argument, which runCheck has checked; the first is the presentation and the
  // flags follow it.
  CheckFlags flags = parseCheckFlags({arguments.begin() + 1, arguments.end()});
  if (flags.outputDir.empty() || !flags.rest.empty() || !isPptx(arguments[0])) {
    throw Error(kPathAndOutputRequired);
  }
  Report report;
  report.source = absolute(arguments[0]);
  if (auto failure = failureOf([&] { makeFolders(flags.outputDir); })) {
    throw wrap(kCreateTaskDirectory, *failure);
  }
  std::string batch;
  if (auto failure = failureOf([&] { batch = makeBatchFolder(flags.outputDir); })) {
    throw wrap(kCreateBatch, *failure);
  }
  // Made absolute so that the snapshot and report paths do not depend on the working folder, even
  // when the output folder was given as a relative path.
  batch = absolute(batch);
  report.snapshot = batch + "/snapshot.pptx";

  auto deadline = Clock::now() + kRunDeadline;
  std::optional<Error> failure = check(deadline, executable, report, flags.pages, flags.pagesGiven);
  // Must come before writeReport, or check.json would lack the failure that is returned below.
  if (failure) report.errors.push_back(failure->message());
  std::string reportPath = batch + "/check.json";
  if (auto written = failureOf([&] { writeReport(reportPath, report); })) {
    throw wrap(kWriteReport, *written);
  }
  return join({failure, writeAll(out, kOutputName, summary(report, reportPath))});
}

}  // namespace

std::optional<Error> runCheck(const std::vector<std::string>& arguments, const std::string& executable,
                              int out) {
  if (arguments.empty()) return Error(kUsage);
  if (arguments.size() == 1 && arguments[0] == "--version") {
    return writeAll(out, kOutputName, Report{}.helper_version + "\n");
  }
  std::optional<Error> failure;
  auto thrown = failureOf([&] { failure = checkWithFlags(arguments, executable, out); });
  // At most one of the two is set: if checkWithFlags throws, the assignment to failure never
  // happens.
  return thrown ? thrown : failure;
}

}  // namespace tessel::pptxcheck
