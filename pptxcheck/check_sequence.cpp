/*
 * Runs one check from start to end and records its progress in the caller's report. The steps run
 * in a fixed order and throw on failure; those that need undoing or a final proof arm a closing
 * step as soon as they succeed. When the steps end, either way, the armed ones run in reverse and
 * may add to the failure. Since the report is filled as the work goes, a failed check still shows
 * the commands and findings gathered up to that point.
 */
#include "pptxcheck/check_sequence.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <memory>

#include "pptxcheck/armed_steps.h"
#include "pptxcheck/content_scan.h"
#include "pptxcheck/file_hash.h"
#include "pptxcheck/guarded_env.h"
#include "pptxcheck/interpret_native.h"
#include "pptxcheck/layout.h"
#include "pptxcheck/native_runner.h"
#include "pptxcheck/package.h"
#include "pptxcheck/page_capture.h"
#include "pptxcheck/page_selection.h"
#include "pptxcheck/read_bounded.h"
#include "pptxcheck/snapshot.h"
#include "pptxcheck/tool_messages.h"

namespace tessel::pptxcheck {
namespace {

namespace fs = std::filesystem;

constexpr std::chrono::seconds kToolPhase{1170};
constexpr std::chrono::seconds kRequestTimeLimit{30};
// Compared for equality with the trimmed output of the tool, so even a different last number fails
// the check.
constexpr const char* kFrozenToolVersion = "1.0.154";
// Each name labels its command in the report; "validate" is also the tool's subcommand, while the
// others are passed as an argument of "view".
constexpr const char* kNativeRequests[] = {"validate", "issues", "text"};

std::string trimmed(std::string_view text) {
  constexpr std::string_view blanks = " \t\n\v\f\r";
  auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return "";
  return std::string(text.substr(first, text.find_last_not_of(blanks) - first + 1));
}

// The bundled tool beside the checker; it must be a regular file itself, not a link to one.
std::string bundledTool(const std::string& executable) {
  std::string tool = (fs::path(executable).parent_path() / "tool-bin" / "quirecli").string();
  struct stat status {};
  std::optional<Error> inquiry;
  // lstat looks at a link itself where stat would follow it, which is what lets the next test
  // refuse links.
  if (::lstat(tool.c_str(), &status) != 0) inquiry = systemError("lstat", tool, errno);
  if (inquiry || !S_ISREG(status.st_mode)) {
    // The join always holds the second error, so dereferencing it is valid even when lstat
    // succeeded.
    throw wrap(kToolUnavailable, *join({inquiry, Error(kRegularFileRequired)}));
  }
  return tool;
}

// The number of "*.png" entries in `folder`.
std::size_t pngFilesIn(const std::string& folder) {
  std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(folder.c_str()), ::closedir);
  if (!listing) throw systemError("open", folder, errno);
  std::size_t count = 0;
  // readdir returns null at the end of the folder as well as on failure; errno tells the two
  // apart, so it starts at zero.
  errno = 0;
  while (dirent* entry = ::readdir(listing.get())) {
    if (::fnmatch("*.png", entry->d_name, 0) == 0) ++count;
  }
  if (errno != 0) throw systemError("readdir", folder, errno);
  return count;
}

// One run of the sequence: the report it fills and what its steps share.
class CheckRun {
 public:
  // Keeps a reference to the report, which must outlive the run, and derives the batch folder from
  // report.snapshot, which must therefore be set beforehand.
  CheckRun(Clock::time_point deadline, std::string executable, Report& report, std::string pages,
           bool pagesGiven)
      : deadline_(deadline),
        executable_(std::move(executable)),
        report_(report),
        pages_(std::move(pages)),
        pagesGiven_(pagesGiven),
        batch_(fs::path(report.snapshot).parent_path().string()) {}

  // Turns a failure of the steps into a value so that the armed steps still run. completed is set
  // after them, so a failing closing step alone also leaves the check incomplete.
  std::optional<Error> run() {
    std::optional<Error> failure = failureOf([this] { steps(); });
    failure = armed_.runAll(failure);
    report_.completed = !failure;
    return failure;
  }

 private:
  void steps() {
    takeSnapshot(report_);
    // Armed first and so run last: the tool's close request and the package's close come before
    // the rehash, which then also covers any change they make.
    armed_.arm([this](std::optional<Error>& failure) { rehashAtTheEnd(failure); });
    package_ = std::make_unique<Package>(Package::open(report_.snapshot));
    armed_.arm([this](std::optional<Error>& failure) { failure = join({failure, package_->close()}); });
    readStructure();
    // Comes after the structure is read, so a presentation that fails there never starts the tool.
    runner_ = NativeRunner{bundledTool(executable_), batch_, guardedEnv(ownEnvironment())};
    // The tool phase's deadline is a value: ending the phase leaves nothing to release.
    toolDeadline_ = std::min(deadline_, Clock::now() + kToolPhase);
    checkToolVersion();
    armed_.arm([this](std::optional<Error>& failure) { requestClose(failure); });
    // These failures are collected, not thrown, so the pages are still captured when an answer was
    // found wanting. They are thrown below, ahead of any capture failure, and the images are
    // counted only if there are none.
    std::vector<Error> interpretations = askTheTool();
    if (auto failure = failureOf([this] { capturePages(runner_, toolDeadline_, report_); })) {
      throwJoined({join(asOptional(interpretations)), failure});
    }
    throwJoined({join(asOptional(interpretations))});
    countImages();
  }

  void readStructure() {
    Layout found = layout(*package_);
    report_.canvas = found.canvas;
    report_.slides = found.slides;
    // Thrown only after canvas and slides are stored, so the report keeps what was found before
    // the failure.
    if (found.failure) throw *found.failure;
    // Needs the slide count stored above; the scan below likewise reads report_.slides.
    report_.requested_pages =
        selectedPages(pages_, pagesGiven_, static_cast<std::int64_t>(report_.slides.size()));
    scan(*package_, report_);
  }

  void checkToolVersion() {
    // Recorded before its status is tested, so a failed version request still appears in the
    // report. The reference below stays valid because nothing else is added to commands in this
    // method.
    report_.commands.push_back(runner_.command(toolDeadline_, "version", {"--version"}, kRequestTimeLimit));
    const CommandResult& version = report_.commands.back();
    if (version.status != kPass) throw Error(kToolVersionUnavailable);
    report_.cli_version = trimmed(readBounded(version.stdout_path, kReadBackLimit));
    if (report_.cli_version != kFrozenToolVersion) throw Error(kToolVersionDiffers);
  }

  // The validate, issues and text requests; their interpretation failures, in this order.
  std::vector<Error> askTheTool() {
    std::vector<Error> failures;
    for (std::string name : kNativeRequests) {
      std::vector<std::string> arguments =
          name == "validate" ? std::vector<std::string>{"validate", report_.snapshot, "--json"}
                             : std::vector<std::string>{"view", report_.snapshot, name, "--json"};
      CommandResult result = runner_.command(toolDeadline_, name, arguments, kRequestTimeLimit);
      auto slides = static_cast<std::int64_t>(report_.slides.size());
      // A rejected answer changes the result itself, which joins the report only afterwards, so
      // the report shows it as not verified with the reason added to its error text. The loop then
      // goes on to the next request.
      if (auto failure = failureOf([&] { interpretNative(result, slides); })) {
        result.status = kNotVerified;
        result.error += "\n" + failure->message();
        failures.push_back(*failure);
      }
      report_.commands.push_back(std::move(result));
    }
    return failures;
  }

  void countImages() {
    std::optional<Error> listing;
    std::size_t images = 0;
    listing = failureOf([&] { images = pngFilesIn(batch_); });
    // Extra images fail as well as missing ones: 3 requested pages with 4 PNG files is an error. A
    // listing failure is reported together with this message.
    if (listing || images != report_.requested_pages.size()) {
      throwJoined({listing, Error(kUnexpectedScreenshots)});
    }
  }

  // Run on every way out once the version check passed, under the overall deadline alone.
  void requestClose(std::optional<Error>& failure) {
    report_.commands.push_back(
        runner_.command(deadline_, "close", {"close", report_.snapshot}, kRequestTimeLimit));
    if (report_.commands.back().status != kPass) failure = join({failure, Error(kCloseFailed)});
  }

  // Hashes both files before judging, so a failure on the source does not hide one on the
  // snapshot. A file that cannot be hashed counts as changed.
  void rehashAtTheEnd(std::optional<Error>& failure) {
    std::string source, snapshot;
    auto sourceFailure = failureOf([&] { source = fileHash(report_.source); });
    auto snapshotFailure = failureOf([&] { snapshot = fileHash(report_.snapshot); });
    report_.source_unchanged = !sourceFailure && source == report_.source_sha256;
    report_.snapshot_unchanged = !snapshotFailure && snapshot == report_.snapshot_sha256;
    if (!report_.source_unchanged || !report_.snapshot_unchanged) {
      failure = join({failure, sourceFailure, snapshotFailure, Error(kSourceOrSnapshotChanged)});
    }
  }

  static std::vector<std::optional<Error>> asOptional(const std::vector<Error>& failures) {
    return {failures.begin(), failures.end()};
  }

  Clock::time_point deadline_;
  std::string executable_;
  Report& report_;
  std::string pages_;
  bool pagesGiven_;
  std::string batch_;
  // The armed steps capture this, so a CheckRun must not be moved while it runs.
  ArmedSteps armed_;
  std::unique_ptr<Package> package_;
  NativeRunner runner_;
  Clock::time_point toolDeadline_;
};

}  // namespace

std::optional<Error> check(Clock::time_point deadline, const std::string& executable, Report& report,
                           const std::string& pages, bool pagesGiven) {
  return CheckRun(deadline, executable, report, pages, pagesGiven).run();
}

}  // namespace tessel::pptxcheck
