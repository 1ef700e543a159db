/*
 * Turns the JSON that a tool run left in its output file into a verdict on that run. The text is
 * first reduced to an envelope of success, data and warnings. Then the run itself is judged by its
 * limits, exit code, error text and warnings, and only after that the data of the named check.
 * Findings go back through the CommandResult, while an answer that cannot be accepted leaves by an
 * exception.
 */
#include "pptxcheck/interpret_native.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "pptxcheck/error.h"
#include "pptxcheck/filled.h"
#include "pptxcheck/native_runner.h"
#include "pptxcheck/quote.h"
#include "pptxcheck/read_bounded.h"
#include "pptxcheck/tool_messages.h"

namespace tessel::pptxcheck {
namespace {

using Json = nlohmann::ordered_json;

// The tool's answer to a request with --json.
struct NativeEnvelope {
  // Absent when missing or null.
  std::optional<bool> success;
  // Absent when missing; null when written as null.
  std::optional<Json> data;
  std::vector<std::string> warnings;
};

// Folds ASCII letters only, so "Success" matches "success" in any locale while other bytes must be
// equal. The length test keeps b[i] in range.
bool sameKey(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The last member of `object` whose key is `key` without regard to case.
const Json* member(const Json& object, std::string_view key) {
  // The result points into `object` and is valid only while that object lives, so a copy made by
  // objectOf must outlast the use of its members.
  const Json* found = nullptr;
  for (const auto& [name, value] : object.items()) {
    if (sameKey(name, key)) found = &value;
  }
  return found;
}

Error wrongType(std::string_view key) { return Error(withQuoted(kMemberWrongType, key)); }

// An integer member: absent when missing or null; a float, a text or an integer beyond 64 bits
// is refused.
std::optional<std::int64_t> integerMember(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (value == nullptr || value->is_null()) return std::nullopt;
  if (value->is_number_integer()) return value->get<std::int64_t>();
  if (value->is_number_unsigned() && value->get<std::uint64_t>() <= INT64_MAX) {
    return static_cast<std::int64_t>(value->get<std::uint64_t>());
  }
  throw wrongType(key);
}

// The object a data value stands for: null reads as an empty object.
Json objectOf(const Json& value, std::string_view what) {
  if (value.is_null()) return Json::object();
  if (!value.is_object()) throw wrongType(what);
  return value;
}

std::vector<std::string> warningsOf(const Json& answer) {
  std::vector<std::string> warnings;
  const Json* list = member(answer, "warnings");
  if (list == nullptr || list->is_null()) return warnings;
  if (!list->is_array()) throw wrongType("warnings");
  for (const Json& warning : *list) {
    // A null entry becomes an empty object and then an empty message, which keeps the count right:
    // [null, {"message":"x"}] gives two warnings, "" and "x".
    Json entry = objectOf(warning, "warnings");
    const Json* message = member(entry, "message");
    if (message != nullptr && !message->is_null() && !message->is_string()) throw wrongType("message");
    warnings.push_back(message != nullptr && message->is_string() ? message->get<std::string>() : "");
  }
  return warnings;
}

NativeEnvelope envelopeOf(const std::string& text) {
  Json answer;
  try {
    answer = Json::parse(text);
  } catch (const Json::exception& error) {
    // The reader's own words, without the library's "[json.exception...] " tag.
    std::string_view message = error.what();
    if (auto tag = message.find("] "); message.starts_with("[") && tag != std::string_view::npos) {
      message.remove_prefix(tag + 2);
    }
    throw Error(std::string(message));
  }
  if (!answer.is_object()) throw Error(kAnswerNotObject);
  NativeEnvelope envelope;
  if (const Json* success = member(answer, "success"); success != nullptr && !success->is_null()) {
    if (!success->is_boolean()) throw wrongType("success");
    envelope.success = success->get<bool>();
  }
  if (const Json* data = member(answer, "data")) envelope.data = *data;
  envelope.warnings = warningsOf(answer);
  return envelope;
}

// "Found N validation error(s):" with N a decimal number without leading zero.
bool countsValidationErrors(std::string_view message) {
  constexpr std::string_view head = "Found ", tail = " validation error(s):";
  if (!message.starts_with(head) || !message.ends_with(tail)) return false;
  // In "Found validation error(s):" the head and the tail share a blank and the length wraps below
  // zero. substr then gives "validation error(s):", which the digit test refuses.
  std::string_view count = message.substr(head.size(), message.size() - head.size() - tail.size());
  if (count.empty() || count[0] < '1' || count[0] > '9') return false;
  return count.find_first_not_of("0123456789") == std::string_view::npos;
}

// Accepts the answer if the total, the length of the list and the indexes fit the slide count. For
// 3 slides, indexes 1, 2, 3 pass, while 1, 3, 2 get past the count test and fail at the second
// place, where 2 is expected.
void judgeText(const NativeEnvelope& envelope, std::int64_t slideCount) {
  if (!envelope.data) throw Error(withQuoted(kMemberMissing, "data"));
  Json data = objectOf(*envelope.data, "data");
  std::int64_t total = integerMember(data, "totalSlides").value_or(0);
  std::vector<std::int64_t> indexes;
  if (const Json* slides = member(data, "slides"); slides != nullptr && !slides->is_null()) {
    if (!slides->is_array()) throw wrongType("slides");
    for (const Json& slide : *slides) {
      // A missing index reads as 0, which cannot match, since the expected numbers begin at 1.
      indexes.push_back(integerMember(objectOf(slide, "slides"), "index").value_or(0));
    }
  }
  if (total != slideCount || static_cast<std::int64_t>(indexes.size()) != slideCount) {
    throw Error(kTextPageSetIncomplete);
  }
  for (std::size_t i = 0; i < indexes.size(); ++i) {
    if (indexes[i] != static_cast<std::int64_t>(i) + 1) throw Error(kTextPageOrderIncomplete);
  }
}

void judgeIssues(const NativeEnvelope& envelope, CommandResult& result) {
  if (!envelope.data) throw Error(withQuoted(kMemberMissing, "data"));
  Json data = objectOf(*envelope.data, "data");
  std::optional<std::int64_t> count = integerMember(data, "count");
  const Json* issues = member(data, "issues");
  if (issues != nullptr && !issues->is_null() && !issues->is_array()) throw wrongType("issues");
  // The count must agree with a list that is really there: a count of 0 without a list is refused,
  // as is a count of 2 with one issue. The pointer is tested before it is followed.
  if (!count || *count < 0 || issues == nullptr || issues->is_null() ||
      *count != static_cast<std::int64_t>(issues->size())) {
    throw Error(kIssuesIncomplete);
  }
  if (*count > 0) result.status = kFail;
}

}  // namespace

void interpretNative(CommandResult& result, std::int64_t slideCount) {
  const std::string& name = result.name;
  std::string answer = readBounded(result.stdout_path, kReadBackLimit);
  NativeEnvelope envelope;
  if (auto failure = failureOf([&] { envelope = envelopeOf(answer); })) {
    result.status = kNotVerified;
    throw Error(filled(kJsonIncomplete, name) + failure->message());
  }
  result.native_success = envelope.success;
  result.warnings_count = static_cast<std::int64_t>(envelope.warnings.size());
  // Sets the status and hands back the error to throw, so the result already says NOT VERIFIED
  // when the exception leaves.
  auto notVerified = [&](const char* message) {
    result.status = kNotVerified;
    return Error(filled(message, name));
  };
  // Must come before the next test, which reads the optional's value. A run cut short is refused
  // even if its output parses and reports success.
  if (!envelope.success || result.truncated || result.timed_out) throw notVerified(kNoNativeSuccess);
  if (!*envelope.success) {
    bool counted = std::any_of(envelope.warnings.begin(), envelope.warnings.end(), countsValidationErrors);
    // Exit code 1 with a counted warning is a finished validation that found errors, hence FAIL
    // and no exception. It returns before the tests below, which would refuse both the exit code
    // and the warnings.
    if (name == "validate" && result.exit_code == 1 && counted) {
      result.status = kFail;
      return;
    }
    throw notVerified(kNativeCheckFailed);
  }
  // An error can be present with exit code 0, for example when closing an output file failed.
  if (result.exit_code != 0 || !result.error.empty()) throw notVerified(kProcessIncomplete);
  if (!envelope.warnings.empty()) throw notVerified(kNativeWarnings);
  if (name == "text") judgeText(envelope, slideCount);
  if (name == "issues") judgeIssues(envelope, result);
  // Only the presence of the validate data is tested; an empty object is enough.
  if (name == "validate" && (!envelope.data || envelope.data->is_null())) {
    throw Error(kValidationResultMissing);
  }
}

}  // namespace tessel::pptxcheck
