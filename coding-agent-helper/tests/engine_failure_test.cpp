/*
 * Feeds npm refusal texts to engineFailure and compares its answer with the one each case expects.
 * refusal wraps a detail text in npm's JSON error object. The parameterized test then passes that
 * string, or a hand-made malformed one, through a single assertion. An expected value of nullopt
 * means the output must yield no details at all, not a partly filled map.
 */
#include "coding-agent-helper/engine_failure.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "base/testing/case_name.h"

namespace tessel::coding_agent_helper {
namespace {

using Details = std::map<std::string, std::string>;

// npm's --json refusal with `detail` as its text.
std::string refusal(const std::string& detail, const std::string& code = "EBADENGINE") {
  return base::Json{{"error", {{"code", code}, {"summary", "Unsupported engine"}, {"detail", detail}}}}
      .dump(2);
}

// One input with its expected answer; nullopt stands for output that engineFailure must decline to
// interpret.
struct EngineCase {
  std::string name;
  std::string output;
  std::optional<Details> expected;
  // GoogleTest finds this overload by argument-dependent lookup and prints the case's name on a
  // failure instead of dumping the whole struct.
  friend void PrintTo(const EngineCase& c, std::ostream* out) { *out << c.name; }
};

class EngineFailureTest : public ::testing::TestWithParam<EngineCase> {};

TEST_P(EngineFailureTest, ReadsTheRequiredAndCurrentVersions) {
  EXPECT_EQ(engineFailure(GetParam().output), GetParam().expected);
}

// One character over the longest range accepted: 257 digits give nullopt, while
// kLongRange.substr(1), with 256, is returned unchanged. A change of the limit must move both
// cases together.
const std::string kLongRange(257, '1');

// Required decides which pairs are reported: in the second case Actual also names npm 11.0.0, but
// Required lists only node, so no npm keys appear. Of several Required lines the last one that
// parses as an object counts, hence "[1]" and "{broken" leave ">=22" in force. The current version
// needs three numbers with an optional v: "20.11.1" and "v20.11.1" pass, while "20" and
// "v20.11.1-pre" make the whole answer nullopt.
INSTANTIATE_TEST_SUITE_P(
    Cases, EngineFailureTest,
    ::testing::Values(
        EngineCase{"both pairs",
                   refusal("Not compatible with your version of node/npm: x@1.0.0\n"
                           "Required: {\"node\":\">=22\",\"npm\":\">=10 <12\"}\n"
                           "Actual:   {\"npm\":\"10.8.2\",\"node\":\"v20.11.1\"}\n"),
                   Details{{"code", "missing_runtime"},
                           {"required_node", ">=22"},
                           {"current_node", "v20.11.1"},
                           {"required_npm", ">=10 <12"},
                           {"current_npm", "10.8.2"}}},
        EngineCase{"node only, tabs, later line wins",
                   refusal("Required: {\"node\":\">=18\"}\n\nRequired:\t{\"node\":\"^22.0.0 || >=23\"}\t\n"
                           "Actual: {\"node\":\"20.11.1\",\"npm\":\"11.0.0\"}"),
                   Details{{"code", "missing_runtime"},
                           {"required_node", "^22.0.0 || >=23"},
                           {"current_node", "20.11.1"}}},
        EngineCase{"a section that is not an object keeps the earlier one",
                   refusal("Required: {\"node\":\">=22\"}\nRequired: [1]\nRequired: {broken\n"
                           "Actual: {\"node\":\"v20.0.0\"}"),
                   Details{{"code", "missing_runtime"},
                           {"required_node", ">=22"},
                           {"current_node", "v20.0.0"}}},
        EngineCase{"range too long", refusal("Required: {\"node\":\"" + kLongRange +
                                             "\"}\nActual: {\"node\":\"v20.11.1\"}"),
                   std::nullopt},
        EngineCase{"range of 256 characters",
                   refusal("Required: {\"node\":\"" + kLongRange.substr(1) +
                           "\"}\nActual: {\"node\":\"v20.11.1\"}"),
                   Details{{"code", "missing_runtime"},
                           {"required_node", kLongRange.substr(1)},
                           {"current_node", "v20.11.1"}}},
        EngineCase{"current is a bare major", refusal("Required: {\"node\":\">=22\"}\nActual: {\"node\":\"20\"}"),
                   std::nullopt},
        EngineCase{"current is a pre-release",
                   refusal("Required: {\"node\":\">=22\"}\nActual: {\"node\":\"v20.11.1-pre\"}"),
                   std::nullopt},
        EngineCase{"range with letters", refusal("Required: {\"node\":\"latest\"}\nActual: {\"node\":\"v20.11.1\"}"),
                   std::nullopt},
        EngineCase{"prefix without colon", refusal("Required {\"node\":\">=22\"}\nActual: {\"node\":\"v20.1.1\"}"),
                   std::nullopt},
        EngineCase{"another error code",
                   refusal("Required: {\"node\":\">=22\"}\nActual: {\"node\":\"v20.1.1\"}", "E404"),
                   std::nullopt},
        EngineCase{"detail not a text",
                   base::Json{{"error", {{"code", "EBADENGINE"}, {"detail", {{"a", 1}}}}}}.dump(),
                   std::nullopt},
        EngineCase{"not JSON", "npm ERR! engine", std::nullopt}),
    testing::NamedCase{});

}  // namespace
}  // namespace tessel::coding_agent_helper
