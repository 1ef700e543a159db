/*
 * Answers permission questions from a JSON state file and appends prompts and script runs to an
 * event log. The answers rest on readState, which turns a failed read into an empty object, so the
 * callers only handle absent keys and wrong types. The state file is never written here, and
 * nothing but the two paths is kept between calls.
 */
#include "platform/privacy_platform.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <string>

#include "base/text.h"
#include "platform/file_descriptor.h"
#include "platform/guarded_read.h"

namespace tessel::platform {
namespace {

// Far above any real state file; a larger one says nothing.
constexpr std::size_t kMaxStateBytes = 1024 * 1024;
// Ends with the opening quote, so the name begins right after the match.
constexpr std::string_view kTellApplication = "tell application \"";

// The application a script's first `tell application "<name>"` names, or none.
std::optional<std::string> toldApplication(std::string_view source) {
  // For `tell application "Finder" to activate`, start moves past the opening quote and end finds
  // the closing one, giving "Finder". An empty name or a missing closing quote gives none.
  std::size_t start = source.find(kTellApplication);
  if (start == std::string_view::npos) return std::nullopt;
  start += kTellApplication.size();
  std::size_t end = source.find('"', start);
  if (end == std::string_view::npos || end == start) return std::nullopt;
  return std::string(source.substr(start, end - start));
}

// Keeps an event to a single line of the log; "\r\n" becomes two spaces.
std::string oneLine(std::string_view text) {
  std::string line(text);
  std::replace(line.begin(), line.end(), '\n', ' ');
  std::replace(line.begin(), line.end(), '\r', ' ');
  return line;
}

}  // namespace

FilePrivacyPlatform::FilePrivacyPlatform(const std::filesystem::path& home,
                                         std::string_view productNamespace)
    : stateFile_(home / "Library" / "Preferences" /
                 (std::string(productNamespace) + ".privacy.json")),
      eventsFile_(home / "Library" / "Preferences" /
                  (std::string(productNamespace) + ".privacy-events.log")) {}

base::Json FilePrivacyPlatform::readState() const {
  try {
    base::Json state =
        base::parseJson(readFile(stateFile_, ReadPolicy{.maxBytes = kMaxStateBytes}));
    // Valid JSON with another root, such as an array, falls through to the same empty object as a
    // failed read.
    if (state.is_object()) return state;
  } catch (const std::exception&) {
  }
  return base::Json::object();
}

bool FilePrivacyPlatform::granted(const char* key) const {
  base::Json state = readState();
  auto found = state.find(key);
  // The type test must come before get<bool>(), which throws on other types; 1 or "true" therefore
  // counts as not granted.
  return found != state.end() && found->is_boolean() && found->get<bool>();
}

// The events file is a record for whoever watches the prompts; a prompt goes on without it.
void FilePrivacyPlatform::recordEvent(std::string_view line) {
  std::error_code ignored;
  std::filesystem::create_directories(eventsFile_.parent_path(), ignored);
  // O_APPEND places each write at the current end of the file, and mode 0600 limits a newly
  // created log to its owner.
  FileDescriptor file(::open(eventsFile_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  if (!file) return;
  // Text and newline go out in one write rather than two, so that another appender does not land
  // between them.
  std::string text = std::string(line) + "\n";
  [[maybe_unused]] ssize_t written = ::write(file.get(), text.data(), text.size());
}

bool FilePrivacyPlatform::isAccessibilityTrusted() { return granted("accessibility"); }

bool FilePrivacyPlatform::promptForAccessibility() {
  if (granted("accessibility")) return true;
  recordEvent("prompt accessibility");
  // Reads the state again, so an edit made since the first check already counts.
  return granted("accessibility");
}

bool FilePrivacyPlatform::preflightScreenCapture() { return granted("screenRecording"); }

bool FilePrivacyPlatform::requestScreenCapture() {
  if (granted("screenRecording")) return true;
  recordEvent("prompt screenRecording");
  return granted("screenRecording");
}

std::optional<int> FilePrivacyPlatform::automationPermission(std::string_view bundleIdentifier) {
  // None is kept apart from "requires consent": the first means the question could not be put, the
  // second that the state holds no integer code for this application.
  if (bundleIdentifier.empty() || !base::isValidUtf8(bundleIdentifier)) return std::nullopt;
  base::Json state = readState();
  auto automation = state.find("automation");
  if (automation == state.end() || !automation->is_object()) return kAutomationRequiresConsent;
  auto code = automation->find(std::string(bundleIdentifier));
  if (code == automation->end() || !code->is_number_integer()) return kAutomationRequiresConsent;
  return code->get<int>();
}

std::optional<base::Json> FilePrivacyPlatform::runAppleScript(std::string_view source) {
  // Logged before the script is examined, so one that names no application still leaves its line.
  recordEvent("script " + oneLine(source));
  std::optional<std::string> application = toldApplication(source);
  if (!application) return std::nullopt;
  base::Json state = readState();
  auto scripts = state.find("scripts");
  if (scripts == state.end() || !scripts->is_object()) return std::nullopt;
  auto error = scripts->find(*application);
  if (error == scripts->end()) return std::nullopt;
  if (error->is_object()) return *error;
  // A bare number is wrapped to look like error information: -1743 becomes
  // {"NSAppleScriptErrorNumber": -1743}.
  return base::Json{{"NSAppleScriptErrorNumber", *error}};
}

}  // namespace tessel::platform
