#pragma once

#include <string_view>

// A folder's user-facing messages are written once, as a list macro that calls X(name, text) for
// each message: expanded with TESSEL_MESSAGE_CONSTANT it defines the constants, with
// TESSEL_MESSAGE_LIST_ENTRY the list of every message that the translation check walks.

// Defines `name` as the English text, which is also its translation key.
#define TESSEL_MESSAGE_CONSTANT(name, text) inline constexpr std::string_view name = text;

// One element of an array of every message in the list.
#define TESSEL_MESSAGE_LIST_ENTRY(name, text) name,
