/*
 * Runs the Core's update command with its standard error going into a log file and its standard
 * output captured, then turns that output into progress events. Decoding starts only once the
 * child run has returned, so the callback sees the events in order but after the command has
 * exited. Lines that cannot be used become warnings, which are appended to the log before it is
 * read back as the result's output. The decoding helpers reject a line by throwing
 * UndecodableLine, and decodeUpdateProgressLine is where it is caught.
 */
#include "update/update_command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <utility>

#include "base/error.h"
#include "base/json.h"
#include "base/text.h"
#include "config/l10n.h"
#include "config/validation_error.h"
#include "platform/child_process.h"
#include "platform/create_folders.h"
#include "platform/errno_error.h"
#include "platform/file_descriptor.h"
#include "update/messages.h"

namespace tessel::update {
namespace {

using base::Json;

// A line the decoder refuses; its text follows kUndecodableProgressWarning.
struct UndecodableLine {
  std::string description;
};

// The array size has to match the entries: a spare slot would hold an empty name, and listed would
// then accept empty text.
constexpr std::array<std::pair<std::string_view, UpdateProgressEvent::Type>, 4> kTypes{{
    {"stage", UpdateProgressEvent::Type::stage},
    {"progress", UpdateProgressEvent::Type::progress},
    {"completed", UpdateProgressEvent::Type::completed},
    {"failed", UpdateProgressEvent::Type::failed},
}};

constexpr std::array<std::pair<std::string_view, UpdateProgressEvent::Stage>, 7> kStages{{
    {"checking", UpdateProgressEvent::Stage::checking},
    {"downloading", UpdateProgressEvent::Stage::downloading},
    {"verifying", UpdateProgressEvent::Stage::verifying},
    {"extracting", UpdateProgressEvent::Stage::extracting},
    {"installing", UpdateProgressEvent::Stage::installing},
    {"updating_skills", UpdateProgressEvent::Stage::updatingSkills},
    {"restarting", UpdateProgressEvent::Stage::restarting},
}};

// The member `key` unless it is absent or null.
const Json* presentMember(const Json& object, const char* key) {
  // The returned pointer refers into the object and is valid only while that object lives
  // unchanged.
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) return nullptr;
  return &*found;
}

std::optional<std::string> optionalString(const Json& object, const char* key) {
  const Json* value = presentMember(object, key);
  if (!value) return std::nullopt;
  if (!value->is_string()) throw UndecodableLine{std::string("\"") + key + "\" is not a string"};
  return value->get<std::string>();
}

std::optional<int64_t> optionalInteger(const Json& object, const char* key) {
  // Absence is settled first, so an empty result from int64Member can only mean a value that does
  // not fit.
  if (!presentMember(object, key)) return std::nullopt;
  std::optional<int64_t> number = base::int64Member(object, key);
  if (!number) throw UndecodableLine{std::string("\"") + key + "\" is not a 64-bit integer"};
  return number;
}

template <typename Value, std::size_t N>
Value listed(const std::array<std::pair<std::string_view, Value>, N>& list, const char* key,
             const std::string& text) {
  for (const auto& [name, value] : list) {
    if (name == text) return value;
  }
  // Quoted, so the warning stays one line of the log whatever the text holds.
  throw UndecodableLine{std::string("\"") + key + "\" holds an unknown value " + base::quoted(text)};
}

std::string requiredString(const Json& object, const char* key) {
  std::optional<std::string> text = optionalString(object, key);
  if (!text) throw UndecodableLine{std::string("\"") + key + "\" is missing"};
  return *text;
}

UpdateProgressEvent decodeEvent(std::string_view line) {
  Json object;
  try {
    object = base::parseJson(line);
  } catch (const base::JsonError& error) {
    throw UndecodableLine{error.what()};
  }
  if (!object.is_object()) throw UndecodableLine{"the line is not a JSON object"};
  std::optional<int64_t> schemaVersion = optionalInteger(object, "schema_version");
  if (!schemaVersion) throw UndecodableLine{"\"schema_version\" is missing"};
  UpdateProgressEvent event;
  event.schemaVersion = *schemaVersion;
  event.type = listed(kTypes, "type", requiredString(object, "type"));
  if (std::optional<std::string> stage = optionalString(object, "stage")) {
    event.stage = listed(kStages, "stage", *stage);
  }
  event.currentVersion = optionalString(object, "current_version");
  event.targetVersion = optionalString(object, "target_version");
  event.asset = optionalString(object, "asset");
  event.bytes = optionalInteger(object, "bytes");
  event.totalBytes = optionalInteger(object, "total_bytes");
  event.error = optionalString(object, "error");
  return event;
}

// The log's folder, made when missing and owner-only either way.
void prepareLogFolder(const std::filesystem::path& folder) {
  platform::createFolders(folder);
  if (::chmod(folder.c_str(), 0700) != 0) platform::throwErrno("chmod", folder);
}

// The log, empty and 0600, open for reading it back and for appending after the command.
platform::FileDescriptor createLog(const std::filesystem::path& log) {
  // O_NOFOLLOW refuses a symbolic link as the last component. O_APPEND is needed because the child
  // writes through its own opening of the file: this descriptor's offset stays at 0, and without
  // the flag the warnings would overwrite the start of the log.
  platform::FileDescriptor file(::open(
      log.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
      0600));
  struct stat status {};
  // Opening can also succeed on a device or a FIFO, so the type is read from the open descriptor.
  if (!file || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
    throw config::ValidationError(config::L10n::text(kUnableToCreateUpdateLog));
  }
  // The mode given to open applies only to a new file and is cut by the umask; this also sets an
  // older log to 0600.
  if (::fchmod(file.get(), 0600) != 0) platform::throwErrno("fchmod", log);
  return file;
}

// The very file `fd` has open, as a path the child's standard error can be opened from: not
// whatever the log's path names by the time the command starts.
std::filesystem::path descriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

void appendWarnings(int fd, const std::vector<std::string>& warnings) {
  std::string text;
  for (const std::string& warning : warnings) text += warning + "\n";
  std::string_view rest = text;
  // write may take only part: after 60 of 100 bytes the loop goes on with the last 40.
  while (!rest.empty()) {
    ssize_t count = ::write(fd, rest.data(), rest.size());
    if (count < 0 && errno == EINTR) continue;
    // Warnings that cannot be written are dropped without failing the update command's result.
    if (count <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(count));
  }
}

// The log's whole text; empty when it cannot be read or is not UTF-8.
std::string readLog(int fd) {
  std::string text;
  char buffer[65536];
  for (off_t offset = 0;;) {
    // pread takes its own offset, so the position left by the appended warnings does not matter.
    ssize_t count = ::pread(fd, buffer, sizeof buffer, offset);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return {};
    if (count == 0) break;
    text.append(buffer, static_cast<std::size_t>(count));
    offset += count;
  }
  // The check waits for the whole text, since a multi-byte character can be split between two
  // reads.
  return base::isValidUtf8(text) ? text : std::string();
}

}  // namespace

void decodeUpdateProgressLine(std::string_view line, const UpdateProgressCallback& onProgress,
                              std::vector<std::string>& warnings) {
  if (line.empty()) return;
  UpdateProgressEvent event;
  try {
    event = decodeEvent(line);
  } catch (const UndecodableLine& undecodable) {
    warnings.push_back(std::string(kUndecodableProgressWarning) + undecodable.description);
    return;
  }
  // The version is compared after decoding, so version 2 with a known type gets this warning, but
  // with an unknown type the line is reported as undecodable.
  if (event.schemaVersion != 1) {
    warnings.push_back(std::string(kUnsupportedProgressSchemaWarning) +
                       std::to_string(event.schemaVersion));
    return;
  }
  // The call is outside the try block: an exception from the callback reaches the caller and the
  // remaining lines are not decoded.
  onProgress(event);
}

void consumeUpdateProgressLines(std::string& pending, const UpdateProgressCallback& onProgress,
                                std::vector<std::string>& warnings) {
  std::string_view rest = pending;
  // For "a", a line feed and "b", the loop decodes "a" and the call after it decodes "b"; when the
  // text ends with a line feed, that last call gets an empty rest and skips it.
  for (std::size_t end = rest.find('\n'); end != std::string_view::npos; end = rest.find('\n')) {
    decodeUpdateProgressLine(rest.substr(0, end), onProgress, warnings);
    rest.remove_prefix(end + 1);
  }
  decodeUpdateProgressLine(rest, onProgress, warnings);
  // Cleared last, because rest is a view into this string.
  pending.clear();
}

platform::ProcessExecution runUpdateProcess(const std::string& executable,
                                            const std::vector<std::string>& arguments,
                                            const std::map<std::string, std::string>& environment,
                                            const std::filesystem::path& outputURL,
                                            const UpdateProgressCallback& onProgress) {
  prepareLogFolder(outputURL.parent_path());
  platform::FileDescriptor log = createLog(outputURL);

  platform::ChildProcessRequest request;
  request.executable = executable;
  request.arguments = arguments;
  request.environment = environment;
  request.output.kind = platform::ChildOutput::Kind::captured;
  // log has to stay open until the child has opened this path, because the path names its
  // descriptor number.
  request.error = {platform::ChildOutput::Kind::file, descriptorPath(log.get())};
  platform::ChildProcessResult result = platform::runChildProcess(request);

  std::vector<std::string> warnings;
  consumeUpdateProgressLines(result.output, onProgress, warnings);
  appendWarnings(log.get(), warnings);
  if (::fsync(log.get()) != 0) platform::throwErrno("fsync", outputURL);
  std::string output = readLog(log.get());
  ::close(log.release());
  return platform::ProcessExecution{result.status, std::move(output)};
}

}  // namespace tessel::update
