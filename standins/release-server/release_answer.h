#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "standins/release-server/release_knobs.h"

namespace tessel::standins::release {

// Sends bytes to the client; false once the client is gone.
using AnswerWriter = std::function<bool(std::string_view bytes)>;

// The regular file that the request target `target` names under `root` (query ignored); none for
// a target that is not absolute, has an empty, "." or ".." segment, or names nothing regular.
std::optional<std::filesystem::path> servedFile(const std::filesystem::path& root, std::string_view target);

// Writes the whole HTTP/1.1 answer to a GET of `target` by hand, so that every fault of `fault`
// can be sent as it is, a false Content-Length included: a forced status (empty body, with its
// Location), 404 for no file, otherwise 200 with the file streamed in 64 KiB pieces, changed as
// the fault says. While stalled it polls `stopping` and returns once it is true. Every answer
// closes the connection.
void writeReleaseAnswer(const std::filesystem::path& root, std::string_view target, const ReleaseFault& fault,
                        const AnswerWriter& write, const std::function<bool()>& stopping);

}  // namespace tessel::standins::release
