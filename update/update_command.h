#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process_runner.h"

namespace tessel::update {

// One line of the Core update command's progress stream: a JSON object, one per line.
struct UpdateProgressEvent {
  enum class Type { stage, progress, completed, failed };
  enum class Stage {
    checking,
    downloading,
    verifying,
    extracting,
    installing,
    updatingSkills,
    restarting,
  };

  // "schema_version"; only 1 is delivered.
  int64_t schemaVersion = 1;
  Type type = Type::stage;
  // The optional keys: absent when missing or JSON null.
  std::optional<Stage> stage;
  std::optional<std::string> currentVersion;
  std::optional<std::string> targetVersion;
  std::optional<std::string> asset;
  std::optional<int64_t> bytes;
  std::optional<int64_t> totalBytes;
  std::optional<std::string> error;

  bool operator==(const UpdateProgressEvent&) const = default;
};

// Receives every usable event, on the thread that reads the stream, in line order.
using UpdateProgressCallback = std::function<void(const UpdateProgressEvent&)>;

// The warning prefixes the runner writes into the update log.
inline constexpr std::string_view kUndecodableProgressWarning =
    "Unable to decode Kestrel update progress event: ";
inline constexpr std::string_view kUnsupportedProgressSchemaWarning =
    "Unsupported Kestrel update progress schema: ";

// Decodes one line (its line feed already cut off): an empty line is skipped; a line that is not
// one JSON object of the event's shape adds kUndecodableProgressWarning with the decoder's
// description; schema_version 1 goes to `onProgress`, any other adds
// kUnsupportedProgressSchemaWarning with the number.
void decodeUpdateProgressLine(std::string_view line, const UpdateProgressCallback& onProgress,
                              std::vector<std::string>& warnings);

// Decodes every line in `pending` and, as it is called once the stream has ended, the rest
// without a final line feed too; leaves `pending` empty.
void consumeUpdateProgressLines(std::string& pending, const UpdateProgressCallback& onProgress,
                                std::vector<std::string>& warnings);

// Runs the Core's update command `executable` (absolute path) with `arguments`, the app's
// environment with `environment` laid over it, its standard output a pipe read as progress lines
// and its standard error the update log at `outputURL`. The log's folder is made if missing and
// set to 0700; the log is created empty (replacing an older one) with mode 0600, gets the
// command's error output and, after the command has exited, one line per warning, and is flushed.
// Returns once the command has exited, with what the pipe holds then: a process the command
// leaves running with its standard output cannot hold the call up. The result's status is the
// command's exit status (a non-zero one is returned, not thrown), its output the log's text
// (empty when unreadable or not UTF-8). Throws config::ValidationError with the translated
// kUnableToCreateUpdateLog when the log cannot be created, and the file-system or start error
// unchanged otherwise. Blocks the calling thread; sets no time limit.
platform::ProcessExecution runUpdateProcess(const std::string& executable,
                                            const std::vector<std::string>& arguments,
                                            const std::map<std::string, std::string>& environment,
                                            const std::filesystem::path& outputURL,
                                            const UpdateProgressCallback& onProgress);

}  // namespace tessel::update
