#include "standins/common/standin_state.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "config/app_paths.h"
#include "platform/atomic_file.h"
#include "platform/file_descriptor.h"

namespace tessel::standins {
namespace {

constexpr const char* kCallsFile = "calls.jsonl";
constexpr const char* kKnobsFile = "knobs.json";
// Present only where a test asked for calls.jsonl.
constexpr const char* kRecordCallsMarker = "record-calls";

// Keeps an unset variable (std::nullopt) apart from one set to an empty text, which recordCall
// still logs.
std::optional<std::string> environmentValue(const char* name) {
  const char* value = ::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace

std::optional<std::string> readStateFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void appendStateLine(const std::filesystem::path& file, const base::Json& line) {
  try {
    std::string text = base::writeJson(line) + "\n";
    std::filesystem::create_directories(file.parent_path());
    platform::FileDescriptor out(::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    // A plain cast to void does not silence GCC's unused-result warning for write; the negation
    // does. Text and newline go out in this one call so that O_APPEND keeps the line together.
    if (out.get() >= 0) (void)!::write(out.get(), text.data(), text.size());
  } catch (const std::exception&) {
    // The logs are for tests to read; a failed write never changes what a stand-in does.
  }
}

std::optional<std::filesystem::path> standinStateFolder() {
  auto home = environmentValue("HOME");
  // The empty test guards the look at the first character. A relative HOME such as "tmp/h" is
  // refused because the folder would then depend on the working directory.
  if (!home || home->empty() || (*home)[0] != '/') return std::nullopt;
  return std::filesystem::path(*home) / ".tessel-standins";
}

void recordCall(std::string_view program, const std::vector<std::string>& argv,
                const base::Json& extra) {
  auto folder = standinStateFolder();
  if (!folder) return;
  try {
    std::error_code error;
    // With the error_code overload, a marker that cannot be looked up counts as absent, and
    // nothing is logged.
    if (!std::filesystem::exists(*folder / kRecordCallsMarker, error)) return;
    // `extra` goes in first and the fixed members are assigned over it, so it cannot replace the
    // program, argv or pid. An `extra` that is not an object is dropped.
    base::Json line = extra.is_object() ? extra : base::Json::object();
    line["program"] = std::string(program);
    line["argv"] = argv;
    line["pid"] = static_cast<long long>(::getpid());
    for (std::string_view name : {config::kCoreStateFolderVariable, config::kCoreWorkFolderVariable}) {
      const std::string key(name);
      if (auto value = environmentValue(key.c_str())) line[key] = *value;
    }
    appendStateLine(*folder / kCallsFile, line);
  } catch (const std::exception&) {
    // Logging is for tests to read; it never changes what the tool does.
  }
}

base::Json knobsFor(std::string_view program) {
  auto folder = standinStateFolder();
  if (!folder) return base::Json::object();
  auto text = readStateFile(*folder / kKnobsFile);
  if (!text) return base::Json::object();
  try {
    base::Json knobs = base::parseJson(*text);
    // A file without an object for this program ends at the same empty object as a malformed one,
    // so callers need no separate case for it.
    if (auto own = base::objectMember(knobs, program)) return *own;
  } catch (const std::exception&) {
  }
  return base::Json::object();
}

void recordCallsIn(const std::filesystem::path& stateFolder) {
  platform::writeFileAtomically(stateFolder / kRecordCallsMarker, "",
                                {.mode = 0600, .syncToDisk = false, .createParents = true});
}

// Unlike recordCall this catches nothing: a line that does not parse reaches the test as an
// exception instead of being skipped.
std::vector<base::Json> recordedCalls(const std::filesystem::path& stateFolder) {
  std::vector<base::Json> calls;
  auto text = readStateFile(stateFolder / kCallsFile);
  if (!text) return calls;
  std::istringstream lines(*text);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) calls.push_back(base::parseJson(line));
  }
  return calls;
}

void writeKnobs(const std::filesystem::path& stateFolder, const base::Json& knobs) {
  platform::writeFileAtomically(stateFolder / kKnobsFile, base::writeJson(knobs),
                                {.mode = 0600, .syncToDisk = false, .createParents = true});
}

}  // namespace tessel::standins
