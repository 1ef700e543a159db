#pragma once

#include <span>
#include <string_view>

namespace tessel::coding_agents {

// The user-facing English texts of the coding-agent profiles. Each is also its translation key
// in the Localizable.strings tables; "%@" is filled after the lookup. The separator in the
// adapter details is a middle dot (U+00B7) with one space on each side.

// What is missing for a preset with both a program and an npm package: the program's name, then
// the package's name.
inline constexpr std::string_view kCouldNotFindProgramOrPackage = "Could not find %@ or %@";

// What is missing for a preset with only a program: its name.
inline constexpr std::string_view kCouldNotFindProgram = "Could not find %@";

// What is missing for a custom profile: the user has to name the adapter.
inline constexpr std::string_view kEnterAbsoluteAdapterPath =
    "Enter the absolute path to an executable ACP Adapter";

// Detail of a built-in preset whose adapter was not found; %@ is its missing-adapter message.
inline constexpr std::string_view kAdapterNotInstalled = "Not installed \u00B7 %@";

// Detail of a custom profile without a usable command; %@ is its missing-adapter message.
inline constexpr std::string_view kAdapterNotConfigured = "Not configured \u00B7 %@";

// Detail of an adapter run directly; %@ is its path.
inline constexpr std::string_view kAdapterDetected = "Detected \u00B7 %@";

// Detail of an adapter run by node; the first %@ is node's path, the second the script's.
inline constexpr std::string_view kAdapterDetectedWithNode = "Detected \u00B7 %@ \u00B7 %@";

// The encoded profiles would not be UTF-8 text.
inline constexpr std::string_view kUnableToEncodeProfiles =
    "Unable to encode Coding Agent profiles.";

// Every message above, for the check that each has a translation in every table.
std::span<const std::string_view> codingAgentMessages();

}  // namespace tessel::coding_agents
