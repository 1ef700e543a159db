#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "update/update_state_files.h"

namespace tessel::app {

// The bytes of the freeze record at `file` before a freeze, through the owner-only read; none
// when there is no record. Throws the read's error.
std::optional<std::string> savedFreezeRecord(const std::filesystem::path& file);
// Ends a freeze: writes `before` back owner-only, or removes the record when there was none.
// Failures are dropped: the caller's own outcome is the one to report.
void restoreFreezeRecord(const std::filesystem::path& file, const std::optional<std::string>& before);

}  // namespace tessel::app
