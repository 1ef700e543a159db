/*
 * Checks how a command line becomes ReleaseOptions: certificate, key and root are required, the
 * port is optional, and a refused line gives no options at all.
 */
#include "standins/release-server/release_command.h"

#include <gtest/gtest.h>

namespace tessel::standins::release {
namespace {

TEST(ReleaseCommand, ReadsItsFlagsInAnyOrder) {
  EXPECT_EQ(parseReleaseCommand({"--root", "/r", "--key", "k.pem", "--certificate", "c.pem", "--port", "8443"}),
            (ReleaseOptions{"c.pem", "k.pem", "/r", 8443}));
  // Without --port the value is 0, which has the server bind to a port the system picks.
  EXPECT_EQ(parseReleaseCommand({"--certificate", "c.pem", "--key", "k.pem", "--root", "/r"}),
            (ReleaseOptions{"c.pem", "k.pem", "/r", 0}));
}

TEST(ReleaseCommand, RefusesEveryOtherCommandLine) {
  // In order: no flags, a missing flag, a flag without its value, a repeated flag, ports just
  // outside 1 to 65535, an unknown flag and an empty value.
  const std::vector<std::vector<std::string>> refused = {
      {},
      {"--certificate", "c.pem", "--key", "k.pem"},
      {"--certificate", "c.pem", "--key", "k.pem", "--root"},
      {"--certificate", "c.pem", "--key", "k.pem", "--root", "/r", "--root", "/s"},
      {"--certificate", "c.pem", "--key", "k.pem", "--root", "/r", "--port", "0"},
      {"--certificate", "c.pem", "--key", "k.pem", "--root", "/r", "--port", "65536"},
      {"--certificate", "c.pem", "--key", "k.pem", "--root", "/r", "--verbose", "1"},
      {"--certificate", "", "--key", "k.pem", "--root", "/r"},
  };
  for (const auto& arguments : refused) EXPECT_EQ(parseReleaseCommand(arguments), std::nullopt);
}

}  // namespace
}  // namespace tessel::standins::release
