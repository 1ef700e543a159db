/*
 * Turns npm's JSON error output for an engine refusal into a small map of version details. The
 * text is narrowed in stages: the error object, its detail text, the two labelled lines, then the
 * node and npm members. Each value must match a strict pattern before it is copied, so free text
 * from npm does not reach the result.
 */
#include "coding-agent-helper/engine_failure.h"

#include <array>
#include <regex>

#include "base/json.h"
#include "base/text.h"

namespace tessel::coding_agent_helper {
namespace {

constexpr std::size_t kLongestRequiredRange = 256;

// The "Required" and "Actual" sections of a refusal's detail text; a later line replaces an
// earlier one of the same name.
struct EngineSections {
  base::Json required;
  base::Json actual;
};

// For the line `Required: {"node":">=20"}` the prefix "Required" leaves `{"node":">=20"}` to
// parse. Text that does not parse, or is not an object, leaves the section as it was, so a bad
// later line does not erase a good earlier one.
void takeSection(const std::string& line, std::string_view prefix, base::Json& section) {
  std::string head = std::string(prefix) + ":";
  if (!line.starts_with(head)) return;
  try {
    base::Json value = base::parseJson(base::trimBlanks(std::string_view(line).substr(head.size())));
    if (value.is_object()) section = std::move(value);
  } catch (const base::JsonError&) {
  }
}

EngineSections sectionsOf(const std::string& detail) {
  EngineSections sections;
  for (const std::string& line : base::splitAt(detail, '\n')) {
    if (line.empty()) continue;
    takeSection(line, "Required", sections.required);
    takeSection(line, "Actual", sections.actual);
  }
  return sections;
}

bool isVersionRange(const std::string& text) {
  static const std::regex kRange("^[0-9vVxX.*^~<>=| +\\-]+$");
  // "^20.19.0 || >=22.12.0" passes, while "latest" fails on its letters. The length is tested
  // first, so the regex does not run on very long text.
  return text.size() <= kLongestRequiredRange && std::regex_match(text, kRange);
}

bool isVersion(const std::string& text) {
  // Exactly three numeric parts with an optional "v": "v20.11.1" passes, "22.0.0-rc.1" and "20.11"
  // do not.
  static const std::regex kVersion("^v?[0-9]+\\.[0-9]+\\.[0-9]+$");
  return std::regex_match(text, kVersion);
}

std::optional<std::string> detailText(std::string_view bytes) {
  base::Json output;
  try {
    output = base::parseJson(bytes);
  } catch (const base::JsonError&) {
    return std::nullopt;
  }
  std::optional<base::Json> error = base::objectMember(output, "error");
  if (!error || base::stringMember(*error, "code") != "EBADENGINE") return std::nullopt;
  return base::stringMember(*error, "detail");
}

}  // namespace

std::optional<std::map<std::string, std::string>> engineFailure(std::string_view bytes) {
  std::optional<std::string> detail = detailText(bytes);
  if (!detail) return std::nullopt;
  EngineSections sections = sectionsOf(*detail);
  std::map<std::string, std::string> details{{"code", "missing_runtime"}};
  for (std::string_view name : std::array<std::string_view, 2>{"node", "npm"}) {
    std::optional<std::string> required = base::stringMember(sections.required, name);
    std::optional<std::string> current = base::stringMember(sections.actual, name);
    // Both halves must qualify or the pair is dropped whole, so a required version does not appear
    // without its current one.
    if (!required || !current || !isVersionRange(*required) || !isVersion(*current)) continue;
    details["required_" + std::string(name)] = *required;
    details["current_" + std::string(name)] = *current;
  }
  // "code" is there from the start, so a size of 1 means that neither pair qualified.
  if (details.size() == 1) return std::nullopt;
  return details;
}

}  // namespace tessel::coding_agent_helper
