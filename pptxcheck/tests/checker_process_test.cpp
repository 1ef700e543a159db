// The built checker run as a user runs it: a copy with the quirecli stand-in in its tool-bin
// folder, a temporary HOME whose stand-in state records every tool call, and real packages.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/testing/file_checks.h"
#include "base/testing/temporary_folder.h"
#include "pptxcheck/testing/pptx_builder.h"
#include "standins/common/standin_state.h"
#include "tessel_build_config.h"

// Handed to posix_spawn unchanged, so the HOME set by the fixture reaches the checker.
extern char** environ;

namespace tessel::pptxcheck {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tessel::testing::modeOf;
using tessel::testing::readFile;

// Whether `pid` is a live process (a zombie counts as ended).
bool alive(pid_t pid) {
  // The process name stands in parentheses and may itself hold a parenthesis and a blank, so the
  // last such pair is searched for. In "12 (a) b) S 1" that is the one before S, and the state
  // letter is two characters further on. A process that is gone has no stat file and counts as
  // ended.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  auto state = line.rfind(") ");
  return state != std::string::npos && line[state + 2] != 'Z' && line[state + 2] != 'X';
}

struct CheckerRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs `program` with `arguments`, its standard output on `out` and standard error on `err`, and
// waits for it; the exit status, or -1 after a signal.
int runToEnd(const std::string& program, const std::vector<std::string>& arguments, int out, int err) {
  // The strings are all in place before their addresses are taken, since a later insert could move
  // them. The null pointer marks the end of the list for posix_spawn.
  std::vector<std::string> argv = arguments;
  argv.insert(argv.begin(), program);
  std::vector<char*> pointers;
  for (std::string& argument : argv) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child reads end of file at once instead of sharing the test's own input.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The callers open their descriptors close-on-exec; the copies dup2 makes on 1 and 2 do not
  // carry that flag, so just these reach the program.
  posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
  pid_t pid = -1;
  int started = posix_spawn(&pid, program.c_str(), &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // A program that could not be started gives the same -1 as one ended by a signal.
  if (started != 0) return -1;
  int status = 0;
  // A signal caught by the test process can interrupt the wait, which is then simply repeated.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Lays out one private installation per test: checker, tool, HOME, deck and output folder all lie
// under a temporary folder. A test sets the tool's behaviour with knobs, starts the checker with
// run or check, then compares the exit code, both streams, the report and the recorded tool calls.
class CheckerProcessTest : public ::testing::Test {
 protected:
  CheckerProcessTest()
      : app(folder.path() / "app"),
        tool(app / "tool-bin" / "quirecli"),
        checker(app / "TesselPPTXCheck"),
        home(folder.path() / "home"),
        state(home / ".tessel-standins"),
        deck(folder.path() / "deck.pptx"),
        output(folder.path() / "out") {
    // Each test is a machine of its own: the checker and its tool run with this HOME.
    savedHome = ::getenv("HOME");
    ::setenv("HOME", home.c_str(), 1);
    // The tool goes in a tool-bin folder beside the checker's copy. It is copied, not linked,
    // because a linked tool is refused, as one of the tests below shows.
    fs::create_directories(tool.parent_path());
    fs::copy_file(fs::path(TESSEL_LAUNCHER_BIN_DIR) / "TesselPPTXCheck", checker);
    fs::copy_file(fs::path(TESSEL_STANDIN_BIN_DIR) / "quirecli", tool);
    standins::recordCallsIn(state);
    // Three slides are the base for the page counts the tests expect, such as screenshots=3/3.
    testing::PptxBuilder(3).write(deck);
  }

  // Stops every tool process and grandchild the call log names that is still there.
  ~CheckerProcessTest() override {
    // The log lies in the temporary folder, which still exists here because members are destroyed
    // after this body. Without this step a grandchild told to stay for a minute would outlive its
    // test.
    for (pid_t pid : loggedPids()) {
      if (alive(pid)) ::kill(pid, SIGKILL);
    }
    ::setenv("HOME", savedHome.c_str(), 1);
  }

  // Collects the pid from each recorded call, and the grandchild's pid from the calls that have
  // one.
  std::vector<pid_t> loggedPids() const {
    std::vector<pid_t> pids;
    for (const auto& call : standins::recordedCalls(state)) {
      pids.push_back(static_cast<pid_t>(call.at("pid").get<long long>()));
      if (call.contains("grandchild_pid")) {
        pids.push_back(static_cast<pid_t>(call.at("grandchild_pid").get<long long>()));
      }
    }
    return pids;
  }

  // The run names of the tool calls so far.
  std::vector<std::string> toolRuns() const {
    std::vector<std::string> runs;
    for (const auto& call : standins::recordedCalls(state)) runs.push_back(call.at("run").get<std::string>());
    return runs;
  }

  // Sets the tool's behaviour for later runs, keyed by run name such as "page-2". The two JSON
  // types differ, so the value crosses from one to the other as text.
  void knobs(const json& quirecli) {
    standins::writeKnobs(state, base::Json::parse(json{{"quirecli", quirecli}}.dump()));
  }

  // Each run gets its own numbered pair of files, so a test can start the checker several times.
  // Files rather than pipes mean the checker cannot block on a full pipe while the test is waiting
  // for it to end.
  CheckerRun run(const std::vector<std::string>& arguments) {
    // The counter goes up here and is reused as it stands on the next line, so both files carry
    // the same number.
    fs::path out = folder.path() / ("run-" + std::to_string(++runs) + ".out");
    fs::path err = folder.path() / ("run-" + std::to_string(runs) + ".err");
    int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int exitCode = runToEnd(checker, arguments, outFd, errFd);
    ::close(outFd);
    ::close(errFd);
    return {exitCode, readFile(out), readFile(err)};
  }

  CheckerRun check(std::vector<std::string> flags = {}) {
    // The deck has to be the first argument, so the test's own flags are placed after the deck and
    // the output folder.
    flags.insert(flags.begin(), {deck.string(), "--output-dir", output.string()});
    return run(flags);
  }

  // The batch folder a summary names.
  static fs::path batchOf(const CheckerRun& run) {
    // The marker is 8 characters long with its line feed, and the 9 also takes off the final line
    // feed. With "x\nreport=/o/b/check.json\n", 25 characters, the marker is at 1 and substr(9,
    // 15) gives "/o/b/check.json", whose parent is the batch folder. Output without a report line
    // gives an empty path.
    auto at = run.out.find("\nreport=");
    if (at == std::string::npos) return {};
    return fs::path(run.out.substr(at + 8, run.out.size() - at - 9)).parent_path();
  }

  static json reportOf(const CheckerRun& run) { return json::parse(readFile(batchOf(run) / "check.json")); }

  // Builds the whole expected output. The batch name differs from run to run, so callers take it
  // from the run itself and the comparison covers everything around it.
  static std::string summary(const std::string& first, const fs::path& batch) {
    return first + "\nreport=" + (batch / "check.json").string() + "\n";
  }

  // Members are initialised in this order, and the paths are built from each other: folder first,
  // then app before tool and checker, and home before state. Reordering the declarations would
  // build paths from members that do not exist yet.
  tessel::testing::TemporaryFolder folder;
  fs::path app, tool, checker, home, state, deck, output;
  std::string savedHome;
  int runs = 0;
};

TEST_F(CheckerProcessTest, ChecksThreeSlidesThroughEveryRequestAndLeavesOwnerOnlyFiles) {
  CheckerRun first = check();
  EXPECT_EQ(first.exitCode, 0) << first.err;
  EXPECT_EQ(first.err, "");
  fs::path batch = batchOf(first);
  EXPECT_EQ(first.out, summary("completed=true; validate=PASS; issues=PASS; text=PASS; "
                               "screenshots=3/3; risks=0; limitations=0; visual=NOT VERIFIED",
                               batch));
  EXPECT_EQ(batch.parent_path(), output);
  EXPECT_TRUE(batch.filename().string().starts_with("pptx-check-"));

  // The order is part of the contract: the version is asked first, the three content requests
  // precede the pages, and close comes last.
  EXPECT_EQ(toolRuns(), (std::vector<std::string>{"version", "validate", "issues", "text", "page-1",
                                                  "page-2", "page-3", "close"}));
  // Holds for each of the calls: the same two variables, an input already at its end, and the
  // folder the test itself runs in.
  for (const auto& call : standins::recordedCalls(state)) {
    EXPECT_EQ(call.at("quirecli_variables"),
              base::Json::parse(R"(["QUIRECLI_NO_AUTO_INSTALL=1","QUIRECLI_SKIP_UPDATE=1"])"));
    EXPECT_EQ(call.at("stdin_at_end"), true);
    EXPECT_EQ(call.at("cwd"), fs::current_path().string());
  }

  json report = reportOf(first);
  EXPECT_EQ(report["completed"], true);
  EXPECT_EQ(report["cli_version"], "1.0.154");
  EXPECT_EQ(report["source"], deck.string());
  EXPECT_EQ(report["source_unchanged"], true);
  EXPECT_EQ(report["snapshot_unchanged"], true);
  // The snapshot is a copy of the source, so equal hashes show that the checked bytes are the
  // given ones.
  EXPECT_EQ(report["source_sha256"], report["snapshot_sha256"]);
  EXPECT_EQ(report["errors"], json::array());
  EXPECT_EQ(report["requested_pages"], json({1, 2, 3}));
  ASSERT_EQ(report["images"].size(), 3u);
  // Images are listed from zero, so index 1 is page 2.
  EXPECT_EQ(report["images"][1]["path"], (batch / "page-2.png").string());
  EXPECT_EQ(report["images"][1]["part"], "ppt/slides/slide2.xml");
  EXPECT_EQ(report["images"][1]["width"], 160);
  // Version, validate, issues, text, three pages and close make eight.
  EXPECT_EQ(report["commands"].size(), 8u);

  EXPECT_EQ(modeOf(batch), 0700u);
  for (const auto& entry : fs::directory_iterator(batch)) {
    // The snapshot is read-only even for its owner; the other files in the batch can be written by
    // the owner alone.
    mode_t expected = entry.path().filename() == "snapshot.pptx" ? 0400 : 0600;
    EXPECT_EQ(modeOf(entry.path()), expected) << entry.path();
  }

  // The same output folder again: the second run adds a batch beside the first and does not reuse
  // it.
  CheckerRun second = check();
  EXPECT_EQ(second.exitCode, 0);
  EXPECT_NE(batchOf(second), batch);
  EXPECT_EQ(batchOf(second).parent_path(), output);
}

TEST_F(CheckerProcessTest, CapturesTheGivenPagesInTheirOrder) {
  CheckerRun run = check({"--pages", "3,1"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  json report = reportOf(run);
  // The given order is kept rather than sorted, in the report, the images and the tool calls
  // alike.
  EXPECT_EQ(report["requested_pages"], json({3, 1}));
  EXPECT_EQ(report["images"][0]["page"], 3);
  EXPECT_EQ(report["images"][1]["page"], 1);
  EXPECT_EQ(toolRuns(), (std::vector<std::string>{"version", "validate", "issues", "text", "page-3",
                                                  "page-1", "close"}));
}

TEST_F(CheckerProcessTest, AnotherToolVersionEndsTheCheckWithoutACloseRequest) {
  // The answer must match the frozen version as a whole, so a leading v is enough to fail. The
  // report keeps the answer without its line feed.
  knobs({{"version", {{"stdout", "v1.0.154\n"}}}});
  CheckerRun run = check();
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "bundled QuireCLI version differs from frozen 1.0.154\n");
  json report = reportOf(run);
  EXPECT_EQ(report["cli_version"], "v1.0.154");
  EXPECT_EQ(report["completed"], false);
  EXPECT_EQ(toolRuns(), std::vector<std::string>{"version"});
}

TEST_F(CheckerProcessTest, ALinkedToolIsRefusedBeforeAnyRun) {
  // The link leads to a working tool, so the refusal can come only from the path being a link.
  fs::rename(tool, app / "quirecli-real");
  fs::create_symlink(app / "quirecli-real", tool);
  CheckerRun run = check();
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "bundled tool-bin/quirecli unavailable: regular file required\n");
  // Not even the version request was made, yet a report is written.
  EXPECT_EQ(reportOf(run)["commands"], json::array());
  EXPECT_TRUE(toolRuns().empty());
}

TEST_F(CheckerProcessTest, ABrokenPackageRunsNoTool) {
  // Begins with the letters of a ZIP signature but holds no archive.
  tessel::testing::writeFile(deck, "PK but no archive");
  CheckerRun run = check();
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(run.err.starts_with("open PPTX ZIP: ")) << run.err;
  json report = reportOf(run);
  EXPECT_EQ(report["commands"], json::array());
  EXPECT_EQ(report["source_unchanged"], true);
  // The part between the two semicolons lists the results of the tool's checks and is empty here,
  // since none of them ran.
  EXPECT_EQ(run.out, summary("completed=false; ; screenshots=0/0; risks=0; limitations=0; "
                             "visual=NOT VERIFIED",
                             batchOf(run)));
  EXPECT_TRUE(toolRuns().empty());
}

TEST_F(CheckerProcessTest, AFailedValidationIsAFindingNotAFailure) {
  // The tool reports failure through both its answer and its exit status, but a counted validation
  // message is a complete result. The check therefore completes with exit code 0 and shows
  // validate=FAIL.
  knobs({{"validate",
          {{"stdout", R"({"success":false,"data":null,"warnings":[{"message":"Found 2 validation error(s):"}]})"},
           {"exit_status", 1}}}});
  CheckerRun run = check();
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(run.out.starts_with("completed=true; validate=FAIL; issues=PASS; text=PASS;")) << run.out;
  EXPECT_EQ(reportOf(run)["completed"], true);
}

TEST_F(CheckerProcessTest, AnIncompleteAnswerAfterACleanRunBeginsItsErrorWithALineFeed) {
  // The answer claims three slides and lists none, while the process itself ends normally.
  knobs({{"text", {{"stdout", R"({"success":true,"data":{"totalSlides":3,"slides":[]}})"}}}});
  CheckerRun run = check();
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "native text page set incomplete\n");
  json report = reportOf(run);
  EXPECT_EQ(report["commands"][3]["name"], "text");
  // The error joins the run's own message, empty here, with the judgement of the answer. An empty
  // message keeps its line, hence the leading line feed, which the standard error text above does
  // not have.
  EXPECT_EQ(report["commands"][3]["error"], "\nnative text page set incomplete");
  EXPECT_EQ(report["commands"][3]["status"], "NOT VERIFIED");
  // The pages are still captured and the snapshot released.
  EXPECT_EQ(report["images"].size(), 3u);
  EXPECT_EQ(toolRuns().back(), "close");
}

TEST_F(CheckerProcessTest, AChangedSourceOrSnapshotFailsTheCheckAtTheEnd) {
  struct Case {
    json scenario;
    bool sourceUnchanged;
    bool snapshotUnchanged;
  };
  // The first case changes the snapshot, the second the source deck. The order matters: the first
  // leaves the deck itself intact for the second round, which alters it.
  const Case cases[] = {
      {{{"append_to_presentation", true}}, true, false},
      {{{"append_to", {deck.string()}}}, false, true},
  };
  for (const Case& c : cases) {
    knobs({{"page-2", c.scenario}});
    CheckerRun run = check();
    EXPECT_EQ(run.exitCode, 1);
    json report = reportOf(run);
    EXPECT_EQ(report["errors"], json({"source/snapshot changed; recheck required"}));
    EXPECT_EQ(report["source_unchanged"], c.sourceUnchanged);
    EXPECT_EQ(report["snapshot_unchanged"], c.snapshotUnchanged);
    EXPECT_EQ(report["completed"], false);
    // The change happens during page 2, yet page 3 is still captured; the comparison comes at the
    // end and decides the outcome.
    EXPECT_EQ(report["images"].size(), 3u);
  }
}

TEST_F(CheckerProcessTest, AStrayImageFailsTheFileSetCheck) {
  // The page's own image is written as usual with one more file beside it, so the page counts as
  // captured and the failure concerns the folder's contents.
  knobs({{"page-*", {{"png", {{"extra", "stray.png"}}}}}});
  CheckerRun run = check({"--pages", "1"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "unexpected screenshot file set\n");
  EXPECT_EQ(reportOf(run)["images"].size(), 1u);
}

TEST_F(CheckerProcessTest, AnImageUnderAnotherNameFailsItsPage) {
  knobs({{"page-2", {{"png", {{"name", "other.png"}}}}}});
  CheckerRun run = check();
  EXPECT_EQ(run.exitCode, 1);
  fs::path image = batchOf(run) / "page-2.png";
  // Two failures joined by a line feed: the file could not be opened, and so it is not a regular
  // file either.
  EXPECT_EQ(run.err, "page 2 PNG: open " + image.string() +
                         ": No such file or directory\nregular file required\n");
  EXPECT_EQ(reportOf(run)["images"].size(), 1u);
  // Page 3 is not requested after page 2 fails, but the snapshot is still released with close.
  EXPECT_EQ(toolRuns(), (std::vector<std::string>{"version", "validate", "issues", "text", "page-1",
                                                  "page-2", "close"}));
}

TEST_F(CheckerProcessTest, AGrandchildHoldingTheOutputFailsItsPageAfterAboutASecond) {
  knobs({{"page-1", {{"grandchild_ms", 60000}}}});
  auto started = std::chrono::steady_clock::now();
  CheckerRun run = check({"--pages", "1"});
  // The grandchild would hold the output for 60 seconds. Twenty leaves room for a slow machine and
  // still shows that the checker did not wait for it.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "page 1 screenshot incomplete\n");
  json report = reportOf(run);
  // The tool itself ended normally; the page fails because its output stayed open, so its end was
  // not seen.
  EXPECT_EQ(report["commands"][4]["exit_code"], 0);
  EXPECT_EQ(report["commands"][4]["error"], "tool output still open 1 s after the tool ended");
  EXPECT_EQ(toolRuns().back(), "close");
}

TEST_F(CheckerProcessTest, AnEmptyPagesValueFailsTheSelectionButWritesTheReport) {
  // A given but empty value is a faulty selection, unlike a missing flag, which selects all pages.
  CheckerRun run = check({"--pages="});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "invalid, duplicate or out-of-range page \"\"\n");
  EXPECT_EQ(run.out, summary("completed=false; ; screenshots=0/0; risks=0; limitations=0; "
                             "visual=NOT VERIFIED",
                             batchOf(run)));
  EXPECT_EQ(reportOf(run)["requested_pages"], json::array());
}

TEST_F(CheckerProcessTest, TheCommandLine) {
  const std::string required = "a PPTX path and --output-dir are required\n";
  fs::path upper = folder.path() / "DECK.PPTX";
  fs::copy_file(deck, upper);
  struct Case {
    std::vector<std::string> arguments;
    int exitCode;
    std::string out;
    std::string err;
  };
  // The version flag counts only when it stands alone. The deck must come first and end in .pptx,
  // so a longer ending, no ending or a trailing slash is refused, as are a leftover argument and
  // an empty output folder. Flag failures pass through with the parser's own wording.
  const Case cases[] = {
      {{}, 1, "", "usage: TesselPPTXCheck <pptx> --output-dir <dir> [--pages 1,3,5]\n"},
      {{"--version"}, 0, "1.0.0\n", ""},
      {{"--version", "--output-dir", output}, 1, "", required},
      {{"--output-dir", output, deck}, 1, "", required},
      {{deck.string() + ".bak", "--output-dir", output}, 1, "", required},
      {{folder.path() / "deck", "--output-dir", output}, 1, "", required},
      {{folder.path() / "x.pptx/", "--output-dir", output}, 1, "", required},
      {{deck, "--output-dir", output, "left"}, 1, "", required},
      {{deck, "--output-dir="}, 1, "", required},
      {{deck, "-h"}, 1, "", "flag: help requested\n"},
      {{deck, "--output-dir", output, "--colour", "x"}, 1, "", "flag provided but not defined: -colour\n"},
      {{deck, "--output-dir"}, 1, "", "flag needs an argument: -output-dir\n"},
  };
  for (const Case& c : cases) {
    // The local variable hides the method of the same name, even in its own initialiser, so the
    // call needs this.
    CheckerRun run = this->run(c.arguments);
    EXPECT_EQ(run.exitCode, c.exitCode) << ::testing::PrintToString(c.arguments);
    EXPECT_EQ(run.out, c.out) << ::testing::PrintToString(c.arguments);
    EXPECT_EQ(run.err, c.err) << ::testing::PrintToString(c.arguments);
  }
  // None of these command lines may create the output folder or start the tool. This has to be
  // checked before the loop below, whose successful run writes there.
  EXPECT_FALSE(fs::exists(output));
  EXPECT_TRUE(toolRuns().empty());

  // The first line shows that an ending in capitals and single dashes are taken. In the second the
  // double dash ends the flags, so "--pages" is left over as a plain argument and exit code 1 is
  // expected.
  for (const std::vector<std::string>& accepted :
       {std::vector<std::string>{upper, "-output-dir=" + output.string(), "-pages", "2"},
        std::vector<std::string>{deck, "--output-dir", output, "--", "--pages"}}) {
    CheckerRun run = this->run(accepted);
    EXPECT_EQ(run.exitCode, accepted[0] == upper.string() ? 0 : 1) << run.err;
  }
}

TEST_F(CheckerProcessTest, AClosedStandardOutputFailsAfterTheReportIsWritten) {
  // With the read end closed before the checker starts, its first write to standard output fails.
  // An exit code of 1 rather than -1 also shows that the broken pipe signal did not end it.
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  ::close(ends[0]);
  fs::path err = folder.path() / "closed.err";
  int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  int exitCode = runToEnd(checker, {deck, "--output-dir", output, "--pages", "1"}, ends[1], errFd);
  ::close(ends[1]);
  ::close(errFd);
  EXPECT_EQ(exitCode, 1);
  EXPECT_EQ(readFile(err), "write /dev/stdout: Broken pipe\n");
  // There is no summary to read the batch name from, so the folder is listed instead.
  std::vector<fs::path> batches{fs::directory_iterator(output), fs::directory_iterator()};
  ASSERT_EQ(batches.size(), 1u);
  // The report was complete before the summary was printed, so it says completed although the exit
  // code is 1.
  EXPECT_EQ(json::parse(readFile(batches[0] / "check.json"))["completed"], true);
}

}  // namespace
}  // namespace tessel::pptxcheck
