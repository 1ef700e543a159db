/*
 * Tests how a finished tool run and its JSON answer are turned into a status, a warning count and
 * possibly a failure. Each table row describes one run; the test writes the answer to a file,
 * fills a CommandResult as if the run had just ended, and lets interpretNative judge it. The
 * judgement depends on the request's name, on how the process ended and on how complete the answer
 * is. A FAIL is a finding and throws nothing, whereas an answer that cannot be relied on throws.
 */
#include "pptxcheck/interpret_native.h"

#include <gtest/gtest.h>

#include "base/testing/file_checks.h"
#include "base/testing/temporary_folder.h"
#include "pptxcheck/error.h"

namespace tessel::pptxcheck {
namespace {

// One run and its expected judgement. The two flags at the end are inputs too; they have defaults,
// so rows that do not need them can leave them out.
struct Case {
  std::string label;
  // Chooses the rules: text, validate and issues each ask for different data.
  std::string name;
  std::string answer;
  std::int64_t exitCode = 0;
  std::string runError;
  // What interpretNative leaves and says.
  std::string status;
  // Empty when the answer gives no usable success value, which is different from a clear false.
  std::optional<bool> nativeSuccess;
  std::int64_t warnings = 0;
  // Empty means that interpretNative must return without throwing.
  std::string failure;
  bool truncated = false;
  bool timedOut = false;
};

// Lists slides 1 to 3 in order, matching the page count the test passes.
const std::string kGoodText =
    R"({"success":true,"data":{"totalSlides":3,"slides":[{"index":1},{"index":2},{"index":3}]},"warnings":[]})";
// Shared by three rows to show that this answer is a FAIL only for validate with exit status 1.
// Under another name or with exit status 2 it stays NOT VERIFIED.
const std::string kCounted = R"({"success":false,"data":null,"warnings":[{"message":"Found 2 validation error(s):"}]})";

class InterpretNativeTest : public ::testing::TestWithParam<Case> {
 protected:
  tessel::testing::TemporaryFolder folder;
};

TEST_P(InterpretNativeTest, JudgesTheAnswer) {
  const Case& c = GetParam();
  CommandResult result;
  result.name = c.name;
  // Starts as PASS, so a FAIL or NOT VERIFIED seen afterwards was set by the judgement.
  result.status = "PASS";
  result.exit_code = c.exitCode;
  result.error = c.runError;
  result.truncated = c.truncated;
  result.timed_out = c.timedOut;
  // The answer is read back from this file, so it must be written before the call.
  result.stdout_path = folder.path() / (c.name + ".stdout");
  tessel::testing::writeFile(result.stdout_path, c.answer);

  // The 3 is the number of slides a text answer has to cover.
  auto failure = failureOf([&] { interpretNative(result, 3); });
  // What is set in the result before a throw stays visible, so the fields below are checked for
  // failing rows too.
  EXPECT_EQ(failure ? failure->message() : "", c.failure);
  EXPECT_EQ(result.native_success, c.nativeSuccess);
  EXPECT_EQ(result.warnings_count, c.warnings);
  // Rows whose data is incomplete after a successful run leave the status blank, and it is not
  // compared for them.
  if (!c.status.empty()) {
    EXPECT_EQ(result.status, c.status);
  }
}

// Success alone is not enough: a killed, truncated or failed run is refused even with a complete
// answer. Member names match without regard to case and the last one wins, so "SUCCESS":false
// followed by "Success":true counts as true. Counts must be whole numbers, so 3.0 is a wrong type,
// and an issue count must equal the length of its list. Validate accepts even false as data but
// not null, and its counted message must match exactly: neither "02" nor text after the colon will
// do.
const Case kCases[] = {
    {"text complete", "text", kGoodText, 0, "", "PASS", true, 0, ""},
    {"text out of order", "text",
     R"({"success":true,"data":{"totalSlides":3,"slides":[{"index":1},{"index":3},{"index":2}]}})",
     0, "", "", true, 0, "native text page order incomplete"},
    {"text short", "text", R"({"success":true,"data":{"totalSlides":3,"slides":[{"index":1}]}})", 0,
     "", "", true, 0, "native text page set incomplete"},
    {"text data null", "text", R"({"success":true,"data":null})", 0, "", "", true, 0,
     "native text page set incomplete"},
    {"text data missing", "text", R"({"success":true})", 0, "", "", true, 0,
     "member \"data\" is missing"},
    {"text float count", "text",
     R"({"success":true,"data":{"totalSlides":3.0,"slides":[{"index":1},{"index":2},{"index":3}]}})",
     0, "", "", true, 0, "member \"totalSlides\" has the wrong type"},
    {"keys without case, last wins", "text",
     R"({"SUCCESS":false,"Success":true,"DATA":{"TotalSlides":3,"SLIDES":[{"Index":1},{"index":2},{"INDEX":3}]}})",
     0, "", "PASS", true, 0, ""},
    {"one warning with complete data", "text",
     R"({"success":true,"data":{"totalSlides":3,"slides":[{"index":1},{"index":2},{"index":3}]},"warnings":[{"message":"fonts substituted"}]})",
     0, "", "NOT VERIFIED", true, 1, "text native warnings require review; inspect raw result"},
    {"success missing", "text", R"({"data":{}})", 0, "", "NOT VERIFIED", std::nullopt, 0,
     "text did not return complete native success"},
    {"success null", "issues", R"({"success":null,"data":{}})", 0, "", "NOT VERIFIED", std::nullopt,
     0, "issues did not return complete native success"},
    {"success a number", "issues", R"({"success":1})", 0, "", "NOT VERIFIED", std::nullopt, 0,
     "issues JSON incomplete: member \"success\" has the wrong type"},
    {"empty answer", "validate", "", -1, "signal: killed", "NOT VERIFIED", std::nullopt, 0,
     "validate JSON incomplete: parse error at line 1, column 1: syntax error while parsing value - "
     "unexpected end of input; expected '[', '{', or a literal"},
    {"complete answer, timed out", "validate", R"({"success":true,"data":{}})", -1, "signal: killed",
     "NOT VERIFIED", true, 0, "validate did not return complete native success", false, true},
    {"complete answer, truncated", "issues", R"({"success":true,"data":{"count":0,"issues":[]}})",
     -1, "signal: killed", "NOT VERIFIED", true, 0, "issues did not return complete native success",
     true},
    {"success true, exit 1", "issues", R"({"success":true,"data":{"count":0,"issues":[]}})", 1,
     "exit status 1", "NOT VERIFIED", true, 0, "issues process incomplete"},
    {"counted validation failure", "validate", kCounted, 1, "exit status 1", "FAIL", false, 1, ""},
    {"count with a leading zero", "validate",
     R"({"success":false,"warnings":[{"message":"Found 02 validation error(s):"}]})", 1,
     "exit status 1", "NOT VERIFIED", false, 1, "validate native check failed; inspect raw result"},
    {"text after the colon", "validate",
     R"({"success":false,"warnings":[{"message":"Found 2 validation error(s): x"}]})", 1,
     "exit status 1", "NOT VERIFIED", false, 1, "validate native check failed; inspect raw result"},
    {"counted, exit 2", "validate", kCounted, 2, "exit status 2", "NOT VERIFIED", false, 1,
     "validate native check failed; inspect raw result"},
    {"counted failure but not validate", "issues", kCounted, 1, "exit status 1", "NOT VERIFIED",
     false, 1, "issues native check failed; inspect raw result"},
    {"validation without the counted warning", "validate", R"({"success":false,"warnings":[]})", 1,
     "exit status 1", "NOT VERIFIED", false, 0, "validate native check failed; inspect raw result"},
    {"validate data null", "validate", R"({"success":true,"data":null})", 0, "", "", true, 0,
     "native validation result missing"},
    {"validate data missing", "validate", R"({"success":true})", 0, "", "", true, 0,
     "native validation result missing"},
    {"validate data present", "validate", R"({"success":true,"data":false})", 0, "", "PASS", true, 0, ""},
    {"no issues", "issues", R"({"success":true,"data":{"count":0,"issues":[]}})", 0, "", "PASS", true, 0, ""},
    {"two issues", "issues", R"({"success":true,"data":{"count":2,"issues":[{},"x"]}})", 0, "",
     "FAIL", true, 0, ""},
    {"count above the list", "issues", R"({"success":true,"data":{"count":2,"issues":[{}]}})", 0, "",
     "", true, 0, "issues count/list missing or incomplete"},
    {"issues null", "issues", R"({"success":true,"data":{"count":0,"issues":null}})", 0, "", "",
     true, 0, "issues count/list missing or incomplete"},
    {"count missing", "issues", R"({"success":true,"data":{"issues":[]}})", 0, "", "", true, 0,
     "issues count/list missing or incomplete"},
    {"negative count", "issues", R"({"success":true,"data":{"count":-1,"issues":[]}})", 0, "", "",
     true, 0, "issues count/list missing or incomplete"},
    {"no object", "text", "[]", 0, "", "NOT VERIFIED", std::nullopt, 0,
     "text JSON incomplete: answer is not a JSON object"},
};

INSTANTIATE_TEST_SUITE_P(Answers, InterpretNativeTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, so "success true, exit 1" becomes "success_true__exit_1".
                           // Labels must still differ after the replacement, because test names
                           // have to be unique.
                           std::string name;
                           for (char c : info.param.label) name += std::isalnum(c) ? c : '_';
                           return name;
                         });

}  // namespace
}  // namespace tessel::pptxcheck
