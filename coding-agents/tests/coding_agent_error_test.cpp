/*
 * Pins the text code of the listed errors in both directions, along with the what() text of the
 * exception that carries one. Only an exact code is read back.
 */
#include "coding-agents/coding_agent_error.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessel::coding_agents {
namespace {

using Error = TesselCodingAgentError;

TEST(TesselCodingAgentErrorTest, EveryCodeReadsBackAsItsCase) {
  // Listed by hand, so a new error is not covered until it gets a row.
  const std::vector<std::pair<Error, std::string>> cases = {
      {Error::disabled, "disabled"},
      {Error::missingRuntime, "missing_runtime"},
      {Error::missingAdapter, "missing_adapter"},
      {Error::invalidInput, "invalid_input"},
      {Error::unsafePath, "unsafe_path"},
      {Error::busy, "busy"},
      {Error::invalidPackage, "invalid_package"},
      {Error::registryFailed, "registry_failed"},
      {Error::installFailed, "install_failed"},
      {Error::verificationPending, "verification_pending"},
      {Error::externallyManaged, "externally_managed"},
  };
  for (const auto& [error, text] : cases) {
    EXPECT_EQ(code(error), text);
    EXPECT_EQ(fromCode(text), error) << text;
    // Compares characters; EXPECT_EQ on two C strings would compare their addresses.
    EXPECT_STREQ(TesselCodingAgentFailure(error).what(), text.c_str());
  }
}

TEST(TesselCodingAgentErrorTest, OtherTextsGiveNone) {
  // The last text is an enumerator's name, not its code, which is missing_runtime.
  for (const std::string text : {"Busy", "", " busy", "busy ", "BUSY", "missingRuntime"}) {
    EXPECT_EQ(fromCode(text), std::nullopt) << "\"" << text << "\"";
  }
}

}  // namespace
}  // namespace tessel::coding_agents
