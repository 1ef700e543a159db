#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace tessel::standins {

// The stand-ins' own state folder, "$HOME/.tessel-standins"; none when HOME is unset or not
// absolute (a tool run with PATH alone neither logs nor reads knobs).
std::optional<std::filesystem::path> standinStateFolder();

// The whole content of `file`; none when it cannot be opened (a log or knobs file not written
// yet).
std::optional<std::string> readStateFile(const std::filesystem::path& file);
// Appends `line` and a newline to `file`, creating its folder, in one write of an O_APPEND
// descriptor so the lines of concurrent writers stay whole. Never fails the caller: the logs it
// writes are for tests to read and never change what a stand-in does.
void appendStateLine(const std::filesystem::path& file, const base::Json& line);

// Appends one JSON line to calls.jsonl in the state folder, when a test asked for it with
// recordCallsIn (otherwise the log would grow without bound in a real HOME): the program, its
// argv, its pid, the Core's directory variables (KESTREL_HOME, KESTREL_DEFAULT_DIR) when set, and
// the members of `extra`. Never records a key or token; never fails the caller (a write error is
// ignored).
void recordCall(std::string_view program, const std::vector<std::string>& argv,
                const base::Json& extra = base::Json::object());

// The knobs of `program`: the member named so in knobs.json of the state folder, read afresh on
// each call. An empty object when there is no state folder, no file, or the file is malformed.
base::Json knobsFor(std::string_view program);

// Asks the stand-ins whose state folder is `stateFolder` to record their calls from now on (for
// tests): creates the folder and its marker file.
void recordCallsIn(const std::filesystem::path& stateFolder);

// The calls recorded so far, oldest first (for tests).
std::vector<base::Json> recordedCalls(const std::filesystem::path& stateFolder);

// Writes knobs.json in `stateFolder` (for tests): `knobs` maps program names to their knobs.
void writeKnobs(const std::filesystem::path& stateFolder, const base::Json& knobs);

}  // namespace tessel::standins
