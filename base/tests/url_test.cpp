/*
 * Pins down how a URL text is split into parts, how the parts are written back, and how a URL is
 * composed from raw pieces. Parse tests go through expectParses, which records a failure and still
 * hands back a Url, so the later expectations of the test run as well. Render tests either change
 * the fields of a parsed Url or fill one by hand, then compare rendered() with a text or with
 * none. A table of named texts covers what the parser accepts, and the closing tests cover
 * composeUrl and its exception.
 */
#include "base/url.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace tessel::base {
namespace {

using std::nullopt;

// Uses EXPECT_TRUE because the fatal ASSERT form needs a function returning void. On a failed
// parse the caller gets a default Url, so its field checks fail too instead of dereferencing an
// empty optional.
Url expectParses(std::string_view text) {
  auto url = parseUrl(text);
  EXPECT_TRUE(url.has_value()) << text;
  return url.value_or(Url{});
}

TEST(ParseUrlTest, Origin) {
  Url url = expectParses("https://tessel.example");
  // With no slash after the host the path is empty, not "/". Parts that were not written are
  // nullopt, which differs from a part written empty.
  EXPECT_EQ(url, (Url{.text = "https://tessel.example",
                      .scheme = "https",
                      .authority = "tessel.example",
                      .userinfo = nullopt,
                      .host = "tessel.example",
                      .port = nullopt,
                      .path = "",
                      .query = nullopt,
                      .fragment = nullopt}));
  EXPECT_EQ(url.origin(), "https://tessel.example");
}

TEST(ParseUrlTest, OriginWithSlashKeepsTextAndPath) {
  Url url = expectParses("https://tessel.example/");
  EXPECT_EQ(url.text, "https://tessel.example/");
  EXPECT_EQ(url.path, "/");
  // The origin is built from scheme, host and port, so the slash that stays in text and path does
  // not reach it.
  EXPECT_EQ(url.origin(), "https://tessel.example");
}

TEST(ParseUrlTest, AllComponents) {
  // The userinfo is cut off at '@' before a port is looked for, so the ':' in "u:p" is not taken
  // for the one in front of the port.
  Url url = expectParses("http://u:p@h:1/p?q");
  EXPECT_EQ(url, (Url{.text = "http://u:p@h:1/p?q",
                      .scheme = "http",
                      .authority = "u:p@h:1",
                      .userinfo = "u:p",
                      .host = "h",
                      .port = "1",
                      .path = "/p",
                      .query = "q",
                      .fragment = nullopt}));
  // The origin leaves out the userinfo but keeps the port.
  EXPECT_EQ(url.origin(), "http://h:1");
}

TEST(ParseUrlTest, RelativeReference) {
  // No ':', '/', '?' or '#' occurs, so the whole text is path. Without scheme and authority the
  // origin is an empty string.
  Url url = expectParses("foo");
  EXPECT_EQ(url.scheme, nullopt);
  EXPECT_EQ(url.authority, nullopt);
  EXPECT_EQ(url.path, "foo");
  EXPECT_EQ(url.origin(), "");
}

TEST(ParseUrlTest, HostAndPortWithoutSlashesIsSchemeAndPath) {
  // The first delimiter is ':' and "localhost" is spelled like a scheme, so the number becomes the
  // path. A host is read only after "//".
  Url url = expectParses("localhost:9222");
  EXPECT_EQ(url.scheme, "localhost");
  EXPECT_EQ(url.authority, nullopt);
  EXPECT_EQ(url.host, "");
  EXPECT_EQ(url.path, "9222");
}

TEST(ParseUrlTest, EmptyFragmentAndQueryArePresent) {
  // A lone '#' gives an empty fragment rather than none; rendering needs the difference to write
  // the '#' back.
  Url withFragment = expectParses("ws://h/#");
  EXPECT_EQ(withFragment.fragment, "");
  EXPECT_EQ(withFragment.query, nullopt);
  EXPECT_EQ(withFragment.path, "/");

  // The query is cut off before the authority is read, so '?' ends the host even without a slash.
  Url withQuery = expectParses("ws://h?");
  EXPECT_EQ(withQuery.query, "");
  EXPECT_EQ(withQuery.fragment, nullopt);

  Url bare = expectParses("#");
  EXPECT_EQ(bare.fragment, "");
  EXPECT_EQ(bare.path, "");
}

TEST(ParseUrlTest, EmptyPortIsPresent) {
  // A ':' without digits gives an empty port that is still present, and the origin drops it
  // together with its colon.
  Url url = expectParses("http://h:/");
  EXPECT_EQ(url.port, "");
  EXPECT_EQ(url.origin(), "http://h");
}

TEST(ParseUrlTest, OriginLowerCasesSchemeAndHost) {
  // Lower-casing happens in origin() alone; the parsed fields keep the case of the text.
  EXPECT_EQ(expectParses("HTTPS://Tessel.Example:8443/x").origin(), "https://tessel.example:8443");
}

TEST(ParseUrlTest, QuestionMarkAndSlashAllowedInQueryAndFragment) {
  // The first '#' splits first, so the '?' in "e/f?g" stays in the fragment. The first '?' then
  // splits what is left, so the second one stays in the query.
  Url url = expectParses("http://h/a?b=/c?d#e/f?g");
  EXPECT_EQ(url.query, "b=/c?d");
  EXPECT_EQ(url.fragment, "e/f?g");
}

TEST(ParseUrlTest, IpLiterals) {
  // The brackets belong to the stored host, and the port is sought after ']', so the colons inside
  // do not split the literal.
  EXPECT_EQ(expectParses("http://[::1]:8080/").host, "[::1]");
  EXPECT_EQ(expectParses("http://[::1]:8080/").port, "8080");
  EXPECT_EQ(expectParses("http://127.0.0.1:9/").host, "127.0.0.1");
  // Nothing stands between "//" and the next slash: the authority is present and its host is
  // empty.
  EXPECT_EQ(expectParses("file:///etc/hosts").host, "");
  EXPECT_EQ(expectParses("file:///etc/hosts").path, "/etc/hosts");
}

TEST(RenderedUrlTest, ParsedReferencesRenderAsWritten) {
  // Mixed case, escapes, an empty port and an empty "?#" must come back byte for byte, since
  // nothing is normalized in parsing or rendering.
  for (const char* text : {"HTTPS://Tessel.Example:8443/a%2Fb?x=1#top", "https://h.example?#",
                           "http://u:p@h:/", "file:///etc/hosts", "mailto:a@b.example", "/a/b",
                           "", "http://[::1]:42372/mcp"}) {
    EXPECT_EQ(expectParses(text).rendered(), text);
  }
}

TEST(RenderedUrlTest, ChangedComponentsShow) {
  Url url = expectParses("HTTPS://Tessel.Example/mcp?x#y");
  // Rendering reads the component fields and not text, which still holds the old spelling after
  // these changes.
  url.path.clear();
  url.query.reset();
  url.fragment.reset();
  EXPECT_EQ(url.rendered(), "HTTPS://Tessel.Example");

  Url empty = expectParses("https://tessel.example/?#");
  // Clearing the path leaves the empty query and fragment present, so "?#" now follows the host
  // directly.
  empty.path.clear();
  EXPECT_EQ(empty.rendered(), "https://tessel.example?#");
}

// A URL built from components alone, without text or authority.
Url components(std::optional<std::string> scheme, std::string host, std::optional<std::string> port,
               std::string path, std::optional<std::string> query = nullopt) {
  // With authority unset, rendered() has to infer one from a host or a port.
  Url url;
  url.scheme = std::move(scheme);
  url.host = std::move(host);
  url.port = std::move(port);
  url.path = std::move(path);
  url.query = std::move(query);
  return url;
}

TEST(RenderedUrlTest, ComposedFromComponents) {
  EXPECT_EQ(components("http", "127.0.0.1", "42372", "/mcp").rendered(), "http://127.0.0.1:42372/mcp");
  // A host holding ':' is given brackets, without which its colons would be read as the start of a
  // port. The next case shows that existing brackets are not doubled.
  EXPECT_EQ(components("http", "::1", "42372", "/mcp").rendered(), "http://[::1]:42372/mcp");
  EXPECT_EQ(components("http", "[::1]", nullopt, "/").rendered(), "http://[::1]/");
  // An empty port is still present and calls for an authority, so "//" is written, then the empty
  // host, then the bare colon.
  EXPECT_EQ(components("https", "", "", "").rendered(), "https://:");
}

TEST(RenderedUrlTest, ComponentsThatSpellNoReferenceGiveNone) {
  // Host "h" and path "mcp" would run together and read back as host "hmcp".
  EXPECT_EQ(components("http", "h", nullopt, "mcp").rendered(), nullopt);
  // Without an authority, a path that starts with "//" would read back as host "h" and path
  // "/mcp".
  EXPECT_EQ(components("http", "", nullopt, "//h/mcp").rendered(), nullopt);
  // Without a scheme, the "a" in front of the colon would read back as one.
  EXPECT_EQ(components(nullopt, "", nullopt, "a:b").rendered(), nullopt);
  EXPECT_EQ(components("http", "bad host", nullopt, "").rendered(), nullopt);
  // The '#' would end the query at "a" and turn "b" into a fragment.
  EXPECT_EQ(components("http", "h", nullopt, "", "a#b").rendered(), nullopt);
  EXPECT_EQ(components("http", "h", "80a", "").rendered(), nullopt);
}

// The name becomes the end of the generated test name, which GoogleTest requires to be unique and
// free of spaces and punctuation.
struct ValidityCase {
  const char* name;
  std::string text;
  bool valid;
};

class UrlValidityTest : public ::testing::TestWithParam<ValidityCase> {};

// Checks acceptance only; the text is printed on failure because the case name alone does not show
// the input.
TEST_P(UrlValidityTest, Parses) {
  EXPECT_EQ(parseUrl(GetParam().text).has_value(), GetParam().valid) << GetParam().text;
}

// Several refusals come from a later step than the name suggests. In "a@b@h" the userinfo is "a"
// and the host "b@h" fails on its '@'. The unbracketed "::1" gives an empty host and the port
// ":1", which is not digits. In "[:::]" the elision leaves ":" as its tail, whose first group is
// empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, UrlValidityTest,
    ::testing::Values(
        ValidityCase{"Empty", "", true},
        ValidityCase{"AbsolutePath", "/a/b", true},
        ValidityCase{"NetworkPath", "//h/p", true},
        ValidityCase{"SchemeChars", "a+b-c.d:x", true},
        ValidityCase{"Mailto", "mailto:someone@tessel.example", true},
        ValidityCase{"PercentEscapes", "http://h/%E3%81%82%2f", true},
        ValidityCase{"SubDelimsEverywhere", "http://!$&'()*+,;=@h/!$&'()*+,;=:@", true},
        ValidityCase{"Ipv6Full", "http://[2001:db8:0:0:0:0:0:1]/", true},
        ValidityCase{"Ipv6WithIpv4", "http://[::ffff:192.0.2.1]/", true},
        ValidityCase{"Ipv6ElisionAtEnd", "http://[1::]/", true},
        ValidityCase{"IpFuture", "http://[v1.a:b]/", true},
        ValidityCase{"RawSpace", "http://h/a b", false},
        ValidityCase{"RawSpaceInHost", "http://h x/", false},
        ValidityCase{"RawNonAscii", "http://h/\xC3\xA9", false},
        ValidityCase{"TruncatedEscape", "http://h/%4", false},
        ValidityCase{"NonHexEscape", "http://h/%zz", false},
        ValidityCase{"EscapeAtEnd", "http://h/%", false},
        ValidityCase{"SchemeStartsWithDigit", "1http://h", false},
        ValidityCase{"EmptySchemeColon", ":foo", false},
        ValidityCase{"SchemeWithUnderscore", "a_b:c", false},
        ValidityCase{"LetterInPort", "http://h:8o/", false},
        ValidityCase{"TwoAtSigns", "http://a@b@h/", false},
        ValidityCase{"SecondHash", "http://h/#a#b", false},
        ValidityCase{"UnclosedIpLiteral", "http://[::1/", false},
        ValidityCase{"BadIpv6", "http://[1:2:3]/", false},
        ValidityCase{"DoubleElision", "http://[1::2::3]/", false},
        ValidityCase{"TripleColon", "http://[:::]/", false},
        ValidityCase{"NineGroups", "http://[1:2:3:4:5:6:7:8:9]/", false},
        ValidityCase{"Ipv4LeadingZero", "http://[::ffff:192.0.2.01]/", false},
        ValidityCase{"Ipv4OctetTooLarge", "http://[::ffff:256.0.2.1]/", false},
        ValidityCase{"UnbracketedIpv6", "http://::1/", false},
        ValidityCase{"TextAfterIpLiteral", "http://[::1]x/", false},
        ValidityCase{"Brackets", "http://h/[x]", false},
        ValidityCase{"Backslash", "http://h\\p", false},
        ValidityCase{"ControlCharacter", "http://h/\t", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ComposeUrlTest, ConnectionGuide) {
  // The result is the parse of the composed text, so its fields hold the encoded spelling. The
  // slash between origin and path is added here.
  Url url = composeUrl("https://tessel.example", "docs.html", {{"lang", "ja"}}, "connect-claude");
  EXPECT_EQ(url.text, "https://tessel.example/docs.html?lang=ja#connect-claude");
  EXPECT_EQ(url.path, "/docs.html");
  EXPECT_EQ(url.query, "lang=ja");
  EXPECT_EQ(url.fragment, "connect-claude");
  EXPECT_EQ(url.origin(), "https://tessel.example");
}

TEST(ComposeUrlTest, NoQueryNoFragmentAndTrailingSlashOrigin) {
  // A trailing slash on the origin is not doubled. An empty item list writes no '?', whereas an
  // empty fragment, unlike nullopt, still writes '#'.
  EXPECT_EQ(composeUrl("https://tessel.example/", "docs.html", {}, std::nullopt).text,
            "https://tessel.example/docs.html");
  EXPECT_EQ(composeUrl("https://tessel.example", "docs.html", {}, "").text,
            "https://tessel.example/docs.html#");
}

TEST(ComposeUrlTest, PercentEncodesEachPart) {
  Url url = composeUrl("https://tessel.example", "a b/\xC3\xA9.html",
                       {{"k&=", "v w+x"}, {"lang", "zh-Hans"}}, "sec tion#1");
  // The slash in the path stays a separator, and the two bytes of the accented letter are escaped
  // one by one. Inside items '&', '=' and '+' are escaped, while the ones that join the items are
  // not.
  EXPECT_EQ(url.text,
            "https://tessel.example/a%20b/%C3%A9.html"
            "?k%26%3D=v%20w%2Bx&lang=zh-Hans#sec%20tion%231");
}

TEST(ComposeUrlTest, InvalidOriginThrows) {
  // The origin is copied without escaping, so its space reaches the parser and is refused there.
  EXPECT_THROW(composeUrl("https://bad host", "docs.html", {}, std::nullopt),
               std::invalid_argument);
}

}  // namespace
}  // namespace tessel::base
