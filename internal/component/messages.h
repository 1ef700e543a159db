#pragma once

#include <string_view>

namespace tessel::component {

// The component store's error texts. They are the arbiter's own diagnostics: lower-case
// fragments that callers put their words in front of, never shown through the translation
// tables. A text ending in ": " is followed by the wrapped error; "%q" stands for a quoted value.
inline constexpr std::string_view kRuntimeRootRequired = "component runtime root is required";
inline constexpr std::string_view kResolveRuntimeRoot = "resolve component runtime root";
inline constexpr std::string_view kParseActivePointer = "parse cloudflared active pointer";
inline constexpr std::string_view kPointerSchemaInvalid =
    "cloudflared active pointer schema/component is invalid";
inline constexpr std::string_view kInvalidVersion = "invalid cloudflared component version ";
inline constexpr std::string_view kSha256InvalidLength = "cloudflared SHA-256 has invalid length";
inline constexpr std::string_view kSha256Invalid = "cloudflared SHA-256 is invalid";
inline constexpr std::string_view kNotRegularFile =
    "active cloudflared is not a regular non-symlink file";
inline constexpr std::string_view kUnexpectedlyLarge = "cloudflared binary is unexpectedly large";
inline constexpr std::string_view kSha256Mismatch = "active cloudflared SHA-256 mismatch: got ";
inline constexpr std::string_view kSha256MismatchWant = ", want ";
inline constexpr std::string_view kNotInstalled = "cloudflared component is not installed";
inline constexpr std::string_view kBroken = "cloudflared component is broken";

}  // namespace tessel::component
