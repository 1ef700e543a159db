/*
 * Checks that parseEdgeCommand() turns an argument list into EdgeOptions or gives an empty result,
 * with no process started. Options may come in either order, and the port stays 0 when it is not
 * given.
 */
#include "standins/public-edge/edge_command.h"

#include <gtest/gtest.h>

namespace tessel::standins::edge {
namespace {

TEST(PublicEdgeCommandTest, TakesCertificateKeyAndAnOptionalPort) {
  EXPECT_EQ(parseEdgeCommand({"--certificate", "/c.pem", "--key", "/k.pem"}), (EdgeOptions{"/c.pem", "/k.pem", 0}));
  EXPECT_EQ(parseEdgeCommand({"--port", "8443", "--key", "/k.pem", "--certificate", "/c.pem"}),
            (EdgeOptions{"/c.pem", "/k.pem", 8443}));
}

TEST(PublicEdgeCommandTest, RefusesEveryOtherCommandLine) {
  // The cases cover missing, valueless, empty, repeated and unknown options. The ports 0 and 65536
  // lie just outside the accepted range 1 to 65535, so 0 arises only from leaving the option out.
  const std::vector<std::vector<std::string>> refused = {
      {},
      {"serve"},
      {"--certificate", "/c.pem"},
      {"--key", "/k.pem"},
      {"--certificate", "/c.pem", "--key"},
      {"--certificate", "/c.pem", "--key", ""},
      {"--certificate", "/c.pem", "--key", "/k.pem", "--certificate", "/d.pem"},
      {"--certificate", "/c.pem", "--key", "/k.pem", "--port", "0"},
      {"--certificate", "/c.pem", "--key", "/k.pem", "--port", "65536"},
      {"--certificate", "/c.pem", "--key", "/k.pem", "--port", "84x"},
      {"--certificate", "/c.pem", "--key", "/k.pem", "--insecure", "yes"},
  };
  for (const auto& arguments : refused) {
    EXPECT_FALSE(parseEdgeCommand(arguments)) << ::testing::PrintToString(arguments);
  }
}

}  // namespace
}  // namespace tessel::standins::edge
