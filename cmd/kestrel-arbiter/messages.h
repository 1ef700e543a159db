#pragma once

namespace tessel::arbitercmd {

// The arbiter program's error texts: its own diagnostics on standard error, read by the Core's
// update command and by people, never shown through the translation tables. "%s" and "%w" stand
// for a text and the text of the wrapped error.
inline constexpr const char* kUsage = "usage: kestrel-arbiter --root <install-root> --transaction-id <id>";
inline constexpr const char* kReadTransaction = "read update transaction before arbitration: %w";
inline constexpr const char* kTransactionChanged = "update transaction changed: got %s, want %s";

// The option parser's complaints, each written with the option list before it is returned.
inline constexpr const char* kUndefinedOption = "flag provided but not defined: -%s";
inline constexpr const char* kOptionNeedsArgument = "flag needs an argument: -%s";
inline constexpr const char* kInvalidBoolean = "invalid boolean value %s for -%s: parse error";
inline constexpr const char* kBadOptionSyntax = "bad flag syntax: %s";
inline constexpr const char* kHelpRequested = "flag: help requested";

// The self-checks of the running copy.
inline constexpr const char* kNotKnownGoodVersion = "arbiter version %s is not the known-good source version %s";
inline constexpr const char* kResolveExecutable = "resolve arbiter executable: %w";
inline constexpr const char* kOutsideSourceGeneration =
    "arbiter executable %s is outside the known-good source generation %s";
inline constexpr const char* kNotKnownGoodRuntime = "Tessel Arbiter is not the known-good source Runtime";
inline constexpr const char* kArbiterBytesChanged = "Tessel source Arbiter bytes changed";
inline constexpr const char* kExecutableUnknown = "the running program's path is not known";

}  // namespace tessel::arbitercmd
