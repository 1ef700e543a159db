/*
 * Runs the built quirecli program as a child process and compares exit status and output for the
 * guard variables, a refused request and a broken presentation.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "base/testing/temporary_folder.h"
#include "base/testing/file_checks.h"
#include "platform/process_runner.h"
#include "tessel_build_config.h"

namespace tessel::standins {
namespace {

const std::string kQuirecli = std::string(TESSEL_STANDIN_BIN_DIR) + "/quirecli";

platform::ProcessExecution quirecli(const std::vector<std::string>& arguments,
                                    const std::map<std::string, std::string>& environment) {
  return platform::LiveProcessRunner().run(kQuirecli, arguments, environment, 30.0);
}

const std::map<std::string, std::string> kGuarded = {{"QUIRECLI_NO_AUTO_INSTALL", "1"},
                                                     {"QUIRECLI_SKIP_UPDATE", "1"}};

TEST(QuirecliProcess, RunsOnlyWithBothGuardVariablesSetTo1) {
  EXPECT_EQ(quirecli({"--version"}, kGuarded), (platform::ProcessExecution{0, "1.0.154\n"}));
  // Each case leaves one variable right and spoils the other, so neither can be dropped from the
  // check unnoticed; "true" fails because the value must be exactly "1".
  const std::map<std::string, std::string> unguarded[] = {
      {{"QUIRECLI_NO_AUTO_INSTALL", "1"}, {"QUIRECLI_SKIP_UPDATE", "0"}},
      {{"QUIRECLI_NO_AUTO_INSTALL", "true"}, {"QUIRECLI_SKIP_UPDATE", "1"}},
  };
  for (const auto& environment : unguarded) EXPECT_EQ(quirecli({"--version"}, environment).status, 78);
}

TEST(QuirecliProcess, RefusesOtherRequestsWithItsUsage) {
  // With both guard variables set, the refusal can come only from the unknown view "outline".
  auto refused = quirecli({"view", "/x.pptx", "outline", "--json"}, kGuarded);
  EXPECT_EQ(refused.status, 64);
  EXPECT_TRUE(refused.output.starts_with("usage: quirecli --version\n")) << refused.output;
}

TEST(QuirecliProcess, AnUnreadablePresentationFailsValidationWithACountedError) {
  tessel::testing::TemporaryFolder folder;
  std::string deck = folder.path() / "deck.pptx";
  tessel::testing::writeFile(deck, "not a zip");
  // The file exists but is no ZIP archive, so slideCount gives none and validateAnswer answers
  // with success false and status 1.
  auto answer = quirecli({"validate", deck, "--json"}, kGuarded);
  EXPECT_EQ(answer.status, 1);
  // The whole text is compared, so key order counts: "data" comes first here although envelope()
  // lists "success" first.
  EXPECT_EQ(answer.output,
            "{\"data\":null,\"success\":false,\"warnings\":[{\"message\":\"Found 1 validation "
            "error(s):\"}]}\n");
}

}  // namespace
}  // namespace tessel::standins
