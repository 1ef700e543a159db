/*
 * Verifies what the connection page shows: guide and documentation links, credential rows, and
 * which card appears. Links are formed from a deployment record and mostly parsed again, so that
 * origin, path, query and fragment are checked one at a time. The credential rows are tested first
 * with the shown secret and reveal flag passed in directly, then with a shared credentials state
 * that supplies both. A missing record or unusable origin must give an empty link, never a partial
 * address.
 */
#include "views/presenters/connection_presentation.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/url.h"
#include "config/testing/fixture_bundle.h"
#include "tessel_build_config.h"
#include "views/messages.h"

namespace tessel::views {
namespace {

using config::TesselDeploymentMetadata;
using config::TesselLanguage;
using config::testing::FixtureBundle;
using config::testing::FixtureIdentity;

// The shared state is expected to mask the one-character key `k` with this whole string, so the
// mask's length says nothing about the key's.
const std::string kBullets =
    "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022"
    "\u2022\u2022\u2022";

// Runs the fixture's record text through the real parser, so the origin has the form that parsing
// gives it.
TesselDeploymentMetadata record(FixtureIdentity identity) {
  return TesselDeploymentMetadata::parse(FixtureBundle::deploymentRecord(identity));
}

// Five languages and three sections make fifteen links.
TEST(ConnectionGuideLinks, EveryLanguageAndSectionOpensTheOriginsDocsPage) {
  // Pairs a language with the code expected in the `lang` parameter, written out here so that a
  // change of the code shows.
  struct Language {
    TesselLanguage language;
    const char* code;
  };
  const Language languages[] = {{TesselLanguage::english, "en"},
                                {TesselLanguage::simplifiedChinese, "zh-Hans"},
                                {TesselLanguage::traditionalChinese, "zh-Hant"},
                                {TesselLanguage::japanese, "ja"},
                                {TesselLanguage::korean, "ko"}};
  // In the same order as the guides, since both are read with one index.
  const char* sections[] = {"connect-chatgpt", "connect-gemini", "connect-claude"};
  // Guards the indexing below, and fails when a guide is added without a section here.
  ASSERT_EQ(assistantConnectionGuides().size(), 3u);
  const auto production = record(FixtureIdentity::production);
  for (const Language& language : languages) {
    for (std::size_t i = 0; i < 3; ++i) {
      const ConnectionGuide& guide = assistantConnectionGuides()[i];
      EXPECT_EQ(guide.section, sections[i]);
      std::optional<std::string> link =
          connectionGuideLink(production, guide.section, language.language);
      // The link must be present before it is dereferenced; the message names the language and
      // section that failed.
      ASSERT_TRUE(link) << language.code << " " << guide.section;
      std::optional<base::Url> url = base::parseUrl(*link);
      ASSERT_TRUE(url) << *link;
      // Compared with the build's constant and not with the record's own field, so a wrong origin
      // in the record fails too.
      EXPECT_EQ(url->origin(), TESSEL_PRODUCTION_SERVER_ORIGIN) << *link;
      EXPECT_EQ(url->path, "/docs.html") << *link;
      EXPECT_EQ(url->query, "lang=" + std::string(language.code)) << *link;
      EXPECT_EQ(url->fragment, std::string(sections[i])) << *link;
    }
  }
}

// Ties each text and identifier to its position, so swapping the texts of two guides fails even
// when their sections stay in place.
TEST(ConnectionGuideLinks, TextsSymbolsAndIdentifiersInOrder) {
  const auto guides = assistantConnectionGuides();
  EXPECT_EQ(guides[0].text, kChatGPTConnectionGuide);
  EXPECT_EQ(guides[1].text, kGeminiConnectionGuide);
  EXPECT_EQ(guides[2].text, kClaudeConnectionGuide);
  EXPECT_EQ(guides[0].accessibilityIdentifier, "chatgpt-connection-guide");
  EXPECT_EQ(guides[1].accessibilityIdentifier, "gemini-connection-guide");
  EXPECT_EQ(guides[2].accessibilityIdentifier, "claude-connection-guide");
  for (const ConnectionGuide& guide : guides) EXPECT_EQ(guide.systemImage, "arrow.up.right");
}

TEST(ConnectionGuideLinks, TheTestDeploymentUsesItsOwnOrigin) {
  std::optional<std::string> link = connectionGuideLink(
      record(FixtureIdentity::test), "connect-claude", TesselLanguage::traditionalChinese);
  // The origin must be a macro that expands to a string literal, because it is joined to the
  // literal after it at compile time.
  EXPECT_EQ(link, TESSEL_TEST_SERVER_ORIGIN "/docs.html?lang=zh-Hant#connect-claude");
}

// An empty result is what stands for a disabled link.
TEST(ConnectionGuideLinks, NoDeploymentRecordDisablesEveryLink) {
  EXPECT_EQ(connectionGuideLink(std::nullopt, "connect-chatgpt", TesselLanguage::english),
            std::nullopt);
  EXPECT_EQ(documentationLink(std::nullopt), std::nullopt);
}

TEST(ConnectionGuideLinks, AnOriginThatCannotFormAnAddressDisablesTheLinks) {
  TesselDeploymentMetadata broken = record(FixtureIdentity::production);
  // Sets just the text and leaves the other parts of the address at their defaults, so there is no
  // scheme or host to build a link on.
  broken.serverOrigin = base::Url{.text = "not an origin"};
  EXPECT_EQ(connectionGuideLink(broken, "connect-claude", TesselLanguage::japanese), std::nullopt);
  EXPECT_EQ(documentationLink(broken), std::nullopt);
}

TEST(DocumentationLink, IsTheDocsPageWithoutQueryOrFragment) {
  for (FixtureIdentity identity : {FixtureIdentity::production, FixtureIdentity::test}) {
    std::optional<std::string> link = documentationLink(record(identity));
    ASSERT_TRUE(link);
    std::optional<base::Url> url = base::parseUrl(*link);
    ASSERT_TRUE(url) << *link;
    EXPECT_EQ(url->path, "/docs.html");
    EXPECT_EQ(url->query, std::nullopt) << *link;
    EXPECT_EQ(url->fragment, std::nullopt) << *link;
    // Searches the text as well as the parsed parts, which also catches a bare `?` or `#` at the
    // end, however the parser reports it.
    EXPECT_EQ(link->find_first_of("?#"), std::string::npos) << *link;
  }
  EXPECT_EQ(documentationLink(record(FixtureIdentity::production)),
            TESSEL_PRODUCTION_SERVER_ORIGIN "/docs.html");
}

TEST(CredentialRows, TheEndpointRowIsNeverSecretNorRevealable) {
  const config::HostConfiguration configuration{"https://mcp.example/mcp", "k"};
  // Revealing the access key must not change the endpoint row. Fields not named in the expected
  // row keep their defaults, so the same row is required for both values of the flag.
  for (bool visible : {false, true}) {
    CredentialRows rows = credentialRows(configuration, kBullets, visible, accessKeyLabels());
    EXPECT_EQ(rows.endpoint, (CredentialRow{.label = kPublicMCPURL,
                                            .value = "https://mcp.example/mcp",
                                            .copyAccessibilityLabel = kCopyPublicMCPURL}));
  }
}

TEST(CredentialRows, TheSecretRowFollowsTheRevealFlagWithTheGivenLabels) {
  const config::HostConfiguration configuration{"https://mcp.example/mcp", "secret-key"};
  // The labels are the row's name, then the texts for show, hide and copy. Wording unlike that of
  // `accessKeyLabels` shows that it comes from the argument.
  const CredentialSecretLabels bearer{"Bearer Token", "Show Bearer Token", "Hide Bearer Token",
                                      "Copy Bearer Token"};
  // The shown text and the flag are separate arguments and are passed in agreement: bullets with
  // `false` here, the key with `true` below. The symbol and label describe what pressing the
  // button will do.
  EXPECT_EQ(credentialRows(configuration, kBullets, false, bearer).secret,
            (CredentialRow{.label = "Bearer Token",
                           .value = kBullets,
                           .isSecret = true,
                           .hasRevealButton = true,
                           .revealSymbol = "eye",
                           .revealAccessibilityLabel = "Show Bearer Token",
                           .copyAccessibilityLabel = "Copy Bearer Token"}));
  EXPECT_EQ(credentialRows(configuration, "secret-key", true, accessKeyLabels()).secret,
            (CredentialRow{.label = kAccessKey,
                           .value = "secret-key",
                           .isSecret = true,
                           .hasRevealButton = true,
                           .revealSymbol = "eye.slash",
                           .revealAccessibilityLabel = kHideAccessKey,
                           .copyAccessibilityLabel = kCopyAccessKey}));
}

TEST(CredentialRows, ReadTheSharedStateMaskedUntilRevealed) {
  app::ConnectionCredentialsState state;
  const config::HostConfiguration configuration{"https://mcp.example/mcp", "k"};
  // The state holds the same configuration that is passed to `credentialRows`, so both agree on
  // the key.
  state.setHostConfiguration(configuration);
  EXPECT_EQ(credentialRows(configuration, state, accessKeyLabels()).secret.value, kBullets);
  state.toggleAccessKeyVisibility();
  // The rows are built again after the toggle, since the earlier ones were made from the masked
  // state.
  CredentialRow secret = credentialRows(configuration, state, accessKeyLabels()).secret;
  EXPECT_EQ(secret.value, "k");
  EXPECT_EQ(secret.revealSymbol, "eye.slash");
}

// Having a configuration is what decides; the runtime state is not an input.
TEST(ConnectionContent, TheCardFollowsTheHostConfiguration) {
  EXPECT_EQ(connectionCard(std::nullopt), ConnectionCard::unavailable);
  EXPECT_EQ(connectionCard(config::HostConfiguration{"https://mcp.example/mcp", "k"}),
            ConnectionCard::connection);
}

}  // namespace
}  // namespace tessel::views
