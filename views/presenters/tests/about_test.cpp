/*
 * Compares the About page's rows, build text, privacy address and update card with values written
 * out by hand. The row tests turn an origin string into a deployment record with `record` and
 * compare the whole list, so a missing, extra or reordered row fails. The shared expected rows
 * repeat what `record` puts in, so the two must change together. The last test maps an update
 * state to a card and needs no deployment record.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/url.h"
#include "views/presenters/about_presentation.h"

namespace tessel::views {
namespace {

using update::TesselUpdateProgress;
using Value = AboutRow::Value;

// Only the origin varies between cases; the fixed version and commit are what the expected
// `version` and `build` rows are based on. The parse result is dereferenced without a check, so
// `origin` must be a text that `parseUrl` accepts.
config::TesselDeploymentMetadata record(const std::string& origin) {
  config::TesselDeploymentMetadata metadata;
  metadata.displayName = "Tessel Test";
  metadata.sourceCommit = "0123456789abcdef0123456789abcdef01234567";
  metadata.serverOrigin = *base::parseUrl(origin);
  metadata.productVersion = "1.4.2";
  return metadata;
}

// A row is its title, kind of value, shown text and link address; the address is empty for rows
// that are not links.
const AboutRow version{"Version", Value::data, "1.4.2", ""};
// The first seven characters of the commit that `record` sets.
const AboutRow build{"Build", Value::data, "0123456", ""};
const AboutRow licenses{"Licenses", Value::text, "Third-party notices are included with Tessel.",
                        ""};

AboutRow documentation(const std::string& url) {
  return {"Documentation", Value::link, "Open Website", url};
}

// Takes the complete page address instead of deriving it from the origin, so the joining of path
// and page name is checked against a literal.
AboutRow privacy(const std::string& url) {
  return {"Privacy Policy", Value::link, "View Privacy Policy", url};
}

struct AboutCase {
  std::string origin;
  std::vector<AboutRow> rows;
};

TEST(AboutPresentation, RowsByOrigin) {
  const std::vector<AboutCase> cases = {
      {"https://tessel.example",
       {version, build, documentation("https://tessel.example"),
        privacy("https://tessel.example/privacy.html"), licenses}},
      // Documentation needs https; the privacy page is still formed.
      {"http://tessel.example",
       {version, build, privacy("http://tessel.example/privacy.html"), licenses}},
      // The page lies inside the origin's path, with or without its trailing slash.
      {"https://h/a",
       {version, build, documentation("https://h/a"), privacy("https://h/a/privacy.html"),
        licenses}},
      {"https://h/a/",
       {version, build, documentation("https://h/a/"), privacy("https://h/a/privacy.html"),
        licenses}},
      {"https://h:8443",
       {version, build, documentation("https://h:8443"), privacy("https://h:8443/privacy.html"),
        licenses}},
      // The scheme must be exactly https.
      {"HTTPS://h", {version, build, privacy("HTTPS://h/privacy.html"), licenses}},
      // A reference without a scheme forms no page.
      {"//h/a", {version, build, licenses}},
  };
  // Comparing vectors checks the number and order of the rows as well as their contents.
  for (const AboutCase& c : cases) {
    SCOPED_TRACE(c.origin);
    EXPECT_EQ(aboutRows(record(c.origin)), c.rows);
  }
}

// The path `/a` is kept and gets the page name, while `?x=1` and `#top` must not carry over to the
// new address.
TEST(AboutPresentation, PrivacyPageDropsTheOriginsQueryAndFragment) {
  EXPECT_EQ(privacyPolicyURL(*base::parseUrl("https://h/a?x=1#top")),
            "https://h/a/privacy.html");
}

// A commit shorter than seven characters is shown whole and an empty one stays empty, so the cut
// must not assume a length.
TEST(AboutPresentation, BuildIsTheFirstSevenCharactersOfTheCommit) {
  EXPECT_EQ(buildText("0123456789abcdef0123456789abcdef01234567"), "0123456");
  EXPECT_EQ(buildText("abc"), "abc");
  EXPECT_EQ(buildText(""), "");
}

// Version and Build stay in the list with empty values. Both link rows go, since there is no
// origin to form them from, and Licenses does not depend on the record.
TEST(AboutPresentation, WithoutARecordNoLinksAndNoValues) {
  EXPECT_EQ(aboutRows(std::nullopt),
            (std::vector<AboutRow>{{"Version", Value::data, "", ""},
                                   {"Build", Value::data, "", ""},
                                   licenses}));
}

// Fields that a case leaves out keep their defaults, so the defaults of both types are part of
// what is expected.
struct UpdateCase {
  const char* name;
  UpdateCardState state;
  UpdateCardPresentation card;
};

// Downloading sets a fraction, while the other stages set a stage text instead. Cancel is offered
// up to verifying and withdrawn at installing.
TEST(AboutPresentation, UpdateCardByProgress) {
  const std::vector<UpdateCase> cases = {
      {"none, no message", {}, {}},
      {"none with a message",
       {.message = "Tessel is up to date."},
       {.message = "Tessel is up to date."}},
      // A fraction of 0 is an empty bar, not the checking text.
      {"downloading 0",
       {.progress = TesselUpdateProgress::downloading(0), .isChangingService = true},
       {.progressFraction = 0.0, .showsCancel = true, .updateEnabled = false}},
      {"downloading 0.5",
       {.progress = TesselUpdateProgress::downloading(0.5), .isChangingService = true},
       {.progressFraction = 0.5, .showsCancel = true, .updateEnabled = false}},
      {"checking",
       {.progress = TesselUpdateProgress::checking(), .isChangingService = true},
       {.stageText = "Checking for updates\u2026", .showsCancel = true, .updateEnabled = false}},
      {"verifying",
       {.progress = TesselUpdateProgress::verifying(), .isChangingService = true},
       {.stageText = "Verifying update\u2026", .showsCancel = true, .updateEnabled = false}},
      // No way back once installing begins.
      {"installing",
       {.progress = TesselUpdateProgress::installing(), .isChangingService = true},
       {.stageText = "Installing update. Tessel will restart\u2026",
        .showsCancel = false,
        .updateEnabled = false}},
      // Another service change keeps "Update" disabled, and an old message stays.
      {"busy with another change",
       {.message = "Update cancelled.", .isChangingService = true},
       {.message = "Update cancelled.", .updateEnabled = false}},
  };
  for (const UpdateCase& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateCardPresentation card = updateCard(c.state);
    // Comparing field by field makes a failure name the field that differs. A field added to the
    // card needs its own line here, or it goes unchecked.
    EXPECT_EQ(card.message, c.card.message);
    EXPECT_EQ(card.stageText, c.card.stageText);
    EXPECT_EQ(card.progressFraction, c.card.progressFraction);
    EXPECT_EQ(card.showsCancel, c.card.showsCancel);
    EXPECT_EQ(card.updateEnabled, c.card.updateEnabled);
  }
}

}  // namespace
}  // namespace tessel::views
