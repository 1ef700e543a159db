#include "standins/kestrel/kestrel_command.h"

#include <gtest/gtest.h>

namespace tessel::standins {
namespace {

using Words = std::vector<std::string>;

TEST(KestrelCommandTest, ParsesEveryVerbTheSystemRuns) {
  struct Case {
    Words arguments;
    KestrelCommand expected;
  };
  // The expected values stand in the order verb, --runtime-root, --bundle, --json and
  // --staged-app, with {} for an option not given. --json and --runtime-root may come in either
  // order. The word cloudflared is required but does not show in the result. --finalize and
  // --staged-app become part of the verb, while --validate-resources leaves it as plain
  // tessel-update.
  const Case cases[] = {
      {{"--version"}, {"--version", {}, {}, false}},
      {{"version"}, {"version", {}, {}, false}},
      {{"version", "--json"}, {"version", {}, {}, true}},
      {{"service", "launch-core"}, {"service launch-core", {}, {}, false}},
      {{"service", "status", "--runtime-root", "/r"}, {"service status", "/r", {}, false}},
      {{"tunnel", "launch"}, {"tunnel launch", {}, {}, false}},
      {{"component", "status", "cloudflared", "--runtime-root", "/r", "--json"}, {"component status", "/r", {}, true}},
      {{"component", "install", "cloudflared", "--json", "--runtime-root", "/r r"},
       {"component install", "/r r", {}, true}},
      {{"component", "status", "cloudflared", "--runtime-root", "/r"}, {"component status", "/r", {}, false}},
      {{"skill", "bootstrap", "--bundle", "/b/core-skills"}, {"skill bootstrap", {}, "/b/core-skills", false}},
      {{"skill", "finalize-migration"}, {"skill finalize-migration", {}, {}, false}},
      {{"tessel-update", "--validate-resources"}, {"tessel-update", {}, {}, false}},
      {{"tessel-update", "--staged-app", "/x y.app"}, {"tessel-update --staged-app", {}, {}, false, "/x y.app"}},
      {{"tessel-update", "--finalize"}, {"tessel-update --finalize", {}, {}, false}},
  };
  for (const auto& [arguments, expected] : cases) {
    EXPECT_EQ(parseKestrelCommand(arguments), expected) << expected.verb;
  }
}

TEST(KestrelCommandTest, RefusesEveryOtherVector) {
  // An empty value is refused like a missing one, and a repeated option is refused instead of the
  // last one winning. --json is accepted only after some verbs: "version" takes it, "--version"
  // and "service status" do not.
  const Words refused[] = {
      {},
      {"-v"},
      {"--version", "--json"},
      {"service"},
      {"service", "status"},
      {"service", "status", "--runtime-root"},
      {"service", "status", "--runtime-root", ""},
      {"service", "status", "--runtime-root", "/r", "--json"},
      {"service", "status", "--runtime-root", "/r", "--runtime-root", "/s"},
      {"component", "status", "ngrok", "--runtime-root", "/r"},
      {"component", "remove", "cloudflared", "--runtime-root", "/r"},
      {"component", "status", "cloudflared", "--json"},
      {"component", "status", "cloudflared", "--runtime-root", "/r", "--json", "--json"},
      {"skill", "bootstrap"},
      {"skill", "bootstrap", "--bundle", ""},
      {"skill", "run", "anything"},
      {"tessel-update"},
      {"tessel-update", "--staged-app"},
      {"tessel-update", "--staged-app", ""},
      {"tessel-update", "--staged-app", "/x.app", "/y.app"},
      {"tessel-update", "--finalize", "--staged-app", "/x.app"},
      {"tessel-update", "--finalize", "--finalize"},
      {"tunnel", "run"},
      {"exec", "rm", "-rf", "/"},
  };
  for (const auto& arguments : refused) {
    // The empty vector has no first word to print, so the message must not index into it.
    EXPECT_EQ(parseKestrelCommand(arguments), std::nullopt) << (arguments.empty() ? "<none>" : arguments[0]);
  }
}

}  // namespace
}  // namespace tessel::standins
