#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

// The places where the arbiter's code lets a test make it fail, hang or die. They exist only in
// the test-only build of the arbiter's libraries (compiled with TESSEL_FAULT_HOOKS, linking
// faulthooks); in the product build every call below is an empty inline function.
namespace tessel::faulthooks {

#ifdef TESSEL_FAULT_HOOKS

inline constexpr bool kEnabled = true;

// Counts an atomic write whose temporary is filled and about to be renamed; the text of the
// injected failure when this is the write the plan fails.
std::optional<std::string> failWriteBeforeReplace();

// Counts a rename just done by an atomic write; the process kills itself (SIGKILL) when this is
// the rename the plan names.
void afterReplace();

// Does what the plan says at the crash point `point`: nothing, kill (SIGKILL), hang (forever,
// holding whatever is held) or fail (throws base::Error "injected fault at <point>").
void crashPoint(std::string_view point);

// `duration` multiplied by the plan's time scale, for waits too long for a test.
std::chrono::nanoseconds scaled(std::chrono::nanoseconds duration);

#else

inline constexpr bool kEnabled = false;

inline std::optional<std::string> failWriteBeforeReplace() { return std::nullopt; }
inline void afterReplace() {}
inline void crashPoint(std::string_view) {}
inline std::chrono::nanoseconds scaled(std::chrono::nanoseconds duration) { return duration; }

#endif

}  // namespace tessel::faulthooks
