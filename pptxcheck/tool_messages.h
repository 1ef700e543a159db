/*
 * Keeps the fixed texts as constants of three kinds: whole messages, step names or prefixes that a
 * cause follows, and patterns with marks. The marks in a pattern and the values its caller passes
 * must agree in number, order and type. Tests compare several of these texts letter by letter, so
 * a change of wording here also needs one there.
 */
#pragma once

// The messages of the tool runs, the page images, the check sequence and the command line. Like
// messages.h they are fixed texts of the report and the summary, read by users and programs
// alike, so they are not translated. "%q", "%s" and "%d" mark what a caller fills in.
namespace tessel::pptxcheck {

// Files.
inline constexpr const char* kRegularFileRequired = "regular file required";
// The number repeats kPresentationLimit in words, so the two must change together.
inline constexpr const char* kPptxTooLarge = "PPTX exceeds 256 MiB limit";
// Names no number, because the limit differs from caller to caller.
inline constexpr const char* kFileExceedsLimit = "file exceeds limit";

// Tool runs.
inline constexpr const char* kOutputExceedsLimit = "command output exceeds 16 MiB";
// Filled with the exit code, or with -1 when the wait status shows neither an exit nor a signal.
inline constexpr const char* kExitStatus = "exit status %d";
// Ends in a blank because the signal's name is appended directly, as in "signal: killed".
inline constexpr const char* kSignalPrefix = "signal: ";
// Names the failed step for both a failed fork and a child that could not become the tool; the
// path and the error code are passed beside it.
inline constexpr const char* kToolStart = "fork/exec";
// The "1 s" is fixed text, while the wait itself is launch.streamGrace: a different grace needs a
// different text.
inline constexpr const char* kOutputStillOpen = "tool output still open 1 s after the tool ended";
// runTool itself does not give this text: a late run shows there as a flag in the outcome and as a
// tool ended by a signal.
inline constexpr const char* kRunDeadlineExceeded = "tool run deadline exceeded";
inline constexpr const char* kRunCancelled = "tool run cancelled";

// Reading the tool's answers.
inline constexpr const char* kJsonIncomplete = "%s JSON incomplete: ";
// Unlike the prefix above, which ends in a colon and a blank for the detail to follow, this one is
// complete once filled.
inline constexpr const char* kNoNativeSuccess = "%s did not return complete native success";
inline constexpr const char* kNativeCheckFailed = "%s native check failed; inspect raw result";
inline constexpr const char* kProcessIncomplete = "%s process incomplete";
inline constexpr const char* kNativeWarnings =
    "%s native warnings require review; inspect raw result";
inline constexpr const char* kTextPageSetIncomplete = "native text page set incomplete";
inline constexpr const char* kTextPageOrderIncomplete = "native text page order incomplete";
inline constexpr const char* kIssuesIncomplete = "issues count/list missing or incomplete";
inline constexpr const char* kValidationResultMissing = "native validation result missing";
inline constexpr const char* kAnswerNotObject = "answer is not a JSON object";
// "%q" adds the quotes and escapes what is inside, as the page tests show with a tab, so the
// caller passes the bare name.
inline constexpr const char* kMemberWrongType = "member %q has the wrong type";
inline constexpr const char* kMemberMissing = "member %q is missing";

// Pages and their images.
inline constexpr const char* kBadPage = "invalid, duplicate or out-of-range page %q";
inline constexpr const char* kScreenshotIncomplete = "page %d screenshot incomplete";
inline constexpr const char* kPagePng = "page %d PNG";
// Given for more than 16,777,216 pixels in all, whichever side is the long one.
inline constexpr const char* kPngDimensionsExceedLimit = "PNG dimensions exceed limit";
// An empty file gets this text too, not the one for data that is no PNG.
inline constexpr const char* kPngDataEnds = "unexpected end of PNG data";

// The check sequence.
inline constexpr const char* kReadSource = "read source";
// A step name without a cause. The snapshot tests show how "read source" is used: a colon and the
// cause follow it.
inline constexpr const char* kCopySnapshot = "copy snapshot";
inline constexpr const char* kSourceChangedDuringCopy =
    "source changed while snapshot was copied; recheck required";
inline constexpr const char* kToolUnavailable = "bundled tool-bin/quirecli unavailable";
// The version stands in the text itself, so it has to move with the version that is expected.
inline constexpr const char* kToolVersionDiffers =
    "bundled QuireCLI version differs from frozen 1.0.154";
inline constexpr const char* kToolVersionUnavailable = "bundled CLI version unavailable";
inline constexpr const char* kUnexpectedScreenshots = "unexpected screenshot file set";
inline constexpr const char* kCloseFailed = "snapshot resident close failed; inspect raw result";
// One text serves both files; the report's two "unchanged" members tell which of them changed.
inline constexpr const char* kSourceOrSnapshotChanged = "source/snapshot changed; recheck required";

// The command line.
inline constexpr const char* kUsage =
    "usage: TesselPPTXCheck <pptx> --output-dir <dir> [--pages 1,3,5]";
inline constexpr const char* kPathAndOutputRequired = "a PPTX path and --output-dir are required";
inline constexpr const char* kNoExecutablePath = "cannot find executable path";
inline constexpr const char* kCreateTaskDirectory = "create task directory";
inline constexpr const char* kCreateBatch = "create batch";
inline constexpr const char* kWriteReport = "write report";
// The dash is part of the pattern, so the flag's name is passed without one.
inline constexpr const char* kFlagUndefined = "flag provided but not defined: -%s";
inline constexpr const char* kFlagNeedsValue = "flag needs an argument: -%s";
// Here no dash is added, so the argument is passed as it was typed.
inline constexpr const char* kFlagBadSyntax = "bad flag syntax: %s";
inline constexpr const char* kHelpRequested = "flag: help requested";

}  // namespace tessel::pptxcheck
