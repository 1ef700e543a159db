/*
 * Checks that the test framework's printed form of both host configuration types hides the access
 * key but keeps the endpoint, so that a failed comparison does not put the key into test output.
 */
#include "config/host_configuration.h"

#include <gtest/gtest.h>

#include <string>

namespace tessel::config {
namespace {

constexpr const char* kEndpoint = "https://mcp.example.net/mcp";
constexpr const char* kKey = "sk-live-7f3c9a0e1b2d";

TEST(HostConfigurationTest, TestOutputMasksTheAccessKey) {
  std::string host = ::testing::PrintToString(HostConfiguration{kEndpoint, kKey});
  std::string kestrel = ::testing::PrintToString(
      KestrelHostConfiguration{kEndpoint, kKey, KestrelConnectionStatus::unavailable});
  for (const std::string& printed : {host, kestrel}) {
    EXPECT_EQ(printed.find(kKey), std::string::npos);
    // Looking for the mask as well shows that the field was printed and not merely left out.
    EXPECT_NE(printed.find("<redacted>"), std::string::npos) << printed;
    EXPECT_NE(printed.find(kEndpoint), std::string::npos) << printed;
  }
  EXPECT_NE(kestrel.find("unavailable"), std::string::npos) << kestrel;
}

}  // namespace
}  // namespace tessel::config
