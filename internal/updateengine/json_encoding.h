#pragma once

#include <string>
#include <string_view>

#include "internal/updateengine/transaction.h"

namespace tessel::updateengine {

// The file form of each record: keys in their fixed order, members that are empty, false, zero
// or absent left out where the format allows it, two-space indentation, a final newline; < > &
// inside strings written \u003c \u003e \u0026.
std::string encode(const Transaction& journal);
std::string encode(const Result& result);
std::string encode(const PendingResult& notice);

// The result as one line: the same keys, order and escapes without any white space between
// tokens, then a newline.
std::string encodeLine(const Result& result);

// Decode a record: unknown keys are ignored, key names matched in any letter case (the later of
// two matching keys wins), missing keys and nulls keep the zero value. Throws base::Error for
// malformed JSON, a value of the wrong type or a bad timestamp.
Transaction decodeTransaction(std::string_view json);
Result decodeResult(std::string_view json);
PendingResult decodePendingResult(std::string_view json);

}  // namespace tessel::updateengine
