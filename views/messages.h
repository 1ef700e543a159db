#pragma once

#include <span>
#include <string_view>

#include "base/message_list.h"

// The user-facing English texts of the window's pages. Each is also its translation key in the
// Localizable.strings tables. A text the app's state model already has (app/messages.h) is taken
// from there, not spelled again. One list per page group; TESSEL_VIEW_MESSAGES joins them.

// ---- The kit.
#define TESSEL_VIEW_KIT_MESSAGES(X)                                                                \
  /* A disclosure group's accessibility value, by its expanded flag. */                            \
  X(kExpanded, "Expanded")                                                                         \
  X(kCollapsed, "Collapsed")

// ---- The shell and its sidebar.
#define TESSEL_VIEW_SHELL_MESSAGES(X)

// ---- The Overview page, the assistant connection content and the Web AI page.
#define TESSEL_VIEW_CONNECTION_MESSAGES(X)

// ---- The capability pages.
#define TESSEL_VIEW_CAPABILITY_MESSAGES(X)

// ---- The AI Agent page and the coding-agent card.
#define TESSEL_VIEW_AGENT_MESSAGES(X)

// ---- The Permissions page and the permission setup guide.
#define TESSEL_VIEW_PERMISSION_MESSAGES(X)

// ---- The Settings and About pages.
#define TESSEL_VIEW_SETTINGS_MESSAGES(X)

#define TESSEL_VIEW_MESSAGES(X)                                                                    \
  TESSEL_VIEW_KIT_MESSAGES(X)                                                                      \
  TESSEL_VIEW_SHELL_MESSAGES(X)                                                                    \
  TESSEL_VIEW_CONNECTION_MESSAGES(X)                                                               \
  TESSEL_VIEW_CAPABILITY_MESSAGES(X)                                                               \
  TESSEL_VIEW_AGENT_MESSAGES(X)                                                                    \
  TESSEL_VIEW_PERMISSION_MESSAGES(X)                                                               \
  TESSEL_VIEW_SETTINGS_MESSAGES(X)

namespace tessel::views {

TESSEL_VIEW_MESSAGES(TESSEL_MESSAGE_CONSTANT)

// Every message above, for the translation check.
std::span<const std::string_view> viewMessages();

}  // namespace tessel::views
