/*
 * Checks which variables an adapter process is given, and that the reader of this process's own
 * environment works. The table cases call adapterEnvironment with home "/h", a list of mapped keys
 * and a made-up own environment, then compare the whole resulting map, so a variable too many
 * fails just as a missing one does.
 */
#include "coding-agent-helper/adapter_environment.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "base/testing/case_name.h"
#include "platform/process_environment.h"

namespace tessel::coding_agent_helper {
namespace {

// LANG and OPENAI_API_KEY are expected to pass unasked and MY_TOKEN only when mapped. The KESTREL_
// and TESSEL_ACP_ entries must stay out even when mapped, and the proxy and npm settings appear in
// no expected result.
const EnvironmentMap kOwn = {
    {"HOME", "/home/own"},       {"PATH", "/own/bin"},          {"LANG", "en_GB.UTF-8"},
    {"OPENAI_API_KEY", "sk-1"},  {"KESTREL_AUTH_TOKEN", "kt"},  {"TESSEL_ACP_X", "t"},
    {"MY_TOKEN", "mine"},        {"HTTPS_PROXY", "http://p"},   {"npm_config_registry", "r"},
};

// The first two folders lie below the "/h" that the test passes as home.
const std::string kFixedPath =
    "/h/.local/bin:/h/.local/share/mise/shims:/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin";

struct EnvironmentCase {
  std::string name;
  std::vector<std::string> mappedKeys;
  EnvironmentMap own;
  EnvironmentMap expected;
  // Makes a failing case print its name instead of the raw bytes of the struct.
  friend void PrintTo(const EnvironmentCase& c, std::ostream* out) { *out << c.name; }
};

class AdapterEnvironmentTest : public ::testing::TestWithParam<EnvironmentCase> {};

TEST_P(AdapterEnvironmentTest, HoldsOnlyTheFixedAndPassedVariables) {
  const EnvironmentCase& c = GetParam();
  EXPECT_EQ(adapterEnvironment("/h", c.mappedKeys, c.own), c.expected);
}

// The mapped-keys case also lists a key that is not set and lists MY_TOKEN twice: the first must
// add nothing, the second must give one entry. The last case maps a PATH that the own environment
// lacks, which must not remove the fixed one.
INSTANTIATE_TEST_SUITE_P(
    Cases, AdapterEnvironmentTest,
    ::testing::Values(
        EnvironmentCase{"empty own environment", {}, {}, {{"HOME", "/h"}, {"PATH", kFixedPath}}},
        EnvironmentCase{"pass through list only",
                        {},
                        kOwn,
                        {{"HOME", "/h"},
                         {"PATH", kFixedPath},
                         {"LANG", "en_GB.UTF-8"},
                         {"OPENAI_API_KEY", "sk-1"}}},
        EnvironmentCase{"mapped keys, reserved prefixes never",
                        {"MY_TOKEN", "KESTREL_AUTH_TOKEN", "TESSEL_ACP_X", "ABSENT", "MY_TOKEN"},
                        kOwn,
                        {{"HOME", "/h"},
                         {"PATH", kFixedPath},
                         {"LANG", "en_GB.UTF-8"},
                         {"OPENAI_API_KEY", "sk-1"},
                         {"MY_TOKEN", "mine"}}},
        EnvironmentCase{"mapped HOME and PATH replace the fixed values",
                        {"PATH", "HOME"},
                        kOwn,
                        {{"HOME", "/home/own"},
                         {"PATH", "/own/bin"},
                         {"LANG", "en_GB.UTF-8"},
                         {"OPENAI_API_KEY", "sk-1"}}},
        EnvironmentCase{"mapped PATH absent keeps the fixed one",
                        {"PATH"},
                        {{"TMPDIR", "/t"}},
                        {{"HOME", "/h"}, {"PATH", kFixedPath}, {"TMPDIR", "/t"}}}),
    testing::NamedCase{});

TEST(ProcessEnvironmentTest, ReadsTheVariablesOfThisProcess) {
  ::setenv("TESSEL_HELPER_TEST_VALUE", "a=b", 1);
  EnvironmentMap own = platform::processEnvironment();
  ::unsetenv("TESSEL_HELPER_TEST_VALUE");
  // The variable is already unset here, so the map must hold its own copy; the "=" inside the
  // value shows that the split is at the first "=".
  EXPECT_EQ(own["TESSEL_HELPER_TEST_VALUE"], "a=b");
  EXPECT_EQ(own["HOME"], std::getenv("HOME"));
}

}  // namespace
}  // namespace tessel::coding_agent_helper
