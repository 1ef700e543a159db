#pragma once

#include <span>
#include <string_view>

#include "base/message_list.h"

// The user-facing English texts of the coding-agent profiles. Each is also its translation key
// in the Localizable.strings tables; "%@" is filled after the lookup. The separator in the
// adapter details is a middle dot (U+00B7) with one space on each side.
#define TESSEL_CODING_AGENT_MESSAGES(X)                                                            \
  /* What is missing for a preset with both a program and an npm package: the program's name,      \
     then the package's name. */                                                                   \
  X(kCouldNotFindProgramOrPackage, "Could not find %@ or %@")                                      \
  /* What is missing for a preset with only a program: its name. */                                \
  X(kCouldNotFindProgram, "Could not find %@")                                                     \
  /* What is missing for a custom profile: the user has to name the adapter. */                    \
  X(kEnterAbsoluteAdapterPath, "Enter the absolute path to an executable ACP Adapter")             \
  /* Detail of a built-in preset whose adapter was not found; %@ is its missing-adapter            \
     message. */                                                                                   \
  X(kAdapterNotInstalled, "Not installed \u00B7 %@")                                               \
  /* Detail of a custom profile without a usable command; %@ is its missing-adapter message. */    \
  X(kAdapterNotConfigured, "Not configured \u00B7 %@")                                             \
  /* Detail of an adapter run directly; %@ is its path. */                                         \
  X(kAdapterDetected, "Detected \u00B7 %@")                                                        \
  /* Detail of an adapter run by node; the first %@ is node's path, the second the script's. */    \
  X(kAdapterDetectedWithNode, "Detected \u00B7 %@ \u00B7 %@")                                      \
  /* The encoded profiles would not be UTF-8 text. */                                              \
  X(kUnableToEncodeProfiles, "Unable to encode Coding Agent profiles.")

namespace tessel::coding_agents {

TESSEL_CODING_AGENT_MESSAGES(TESSEL_MESSAGE_CONSTANT)

// Every message above, for the check that each has a translation in every table.
std::span<const std::string_view> codingAgentMessages();

}  // namespace tessel::coding_agents
