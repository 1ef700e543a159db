/*
 * Checks which public addresses, tunnel tokens and managed-mode inputs the installer accepts, what
 * it returns for them and which message it refuses them with. Each table row pairs an input with
 * an Outcome, and expectOutcome runs the validator and compares the returned value or the thrown
 * ValidationError. Rows that break several rules at once fix which refusal comes first. Separate
 * tests outside the tables cover the tunnel modes and the plain identity, where the same inputs
 * must be ignored instead of validated.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>

#include "config/l10n.h"
#include "config/product_identity.h"
#include "config/validation_error.h"
#include "install/installer_records.h"
#include "install/installer_runner.h"
#include "install/messages.h"
#include "install/testing/fake_installer_service.h"

namespace tessel::install {
namespace {

using config::TunnelMode;
using std::nullopt;

// What a validator gives: a value, nothing, or a refusal with one message.
struct Refused {
  // Passed through L10n::text before the comparison, because the expected error carries the
  // looked-up text. It is only a view, so it must refer to text that outlives the row, as the
  // message constants do.
  std::string_view message;
};
using Outcome = std::variant<std::optional<std::string>, Refused>;

// Takes the validator as a callable so that it runs inside the try block, where a refusal can be
// caught. An expected refusal fails the test when a value comes back, and an unexpected one
// escapes as an exception, which also fails the test. The input is used for failure messages alone
// and has no effect on the check.
template <class Validate>
void expectOutcome(const Outcome& expected, Validate validate, const std::string& input) {
  if (const auto* refused = std::get_if<Refused>(&expected)) {
    try {
      auto value = validate();
      ADD_FAILURE() << "accepted " << ::testing::PrintToString(input) << " as "
                    << ::testing::PrintToString(value);
    } catch (const config::ValidationError& error) {
      EXPECT_EQ(error.message, config::L10n::text(refused->message)) << ::testing::PrintToString(input);
    }
  } else {
    // Here the row holds the optional alternative: a string must come back exactly as given, and
    // nullopt means the validator returns nothing without throwing.
    EXPECT_EQ(validate(), std::get<std::optional<std::string>>(expected)) << ::testing::PrintToString(input);
  }
}

// Differs from the test identity in its namespace alone. PlainModeIgnoresBoth asserts that a
// runner built from it is not managed.
config::DesktopProductIdentity plainIdentity() {
  config::DesktopProductIdentity identity = config::DesktopProductIdentity::test();
  identity.productNamespace = "app.example.other";
  return identity;
}

// The token defaults to empty so that the address tests can leave it out.
InstallRequest requestOf(TunnelMode mode, std::string serverURL, std::string tunnelToken = "") {
  InstallRequest request;
  request.mode = mode;
  request.serverURL = std::move(serverURL);
  request.tunnelToken = std::move(tunnelToken);
  return request;
}

// These tests use the runner for isManaged and for validators that get their input as an argument,
// so a fake service and paths under /nonexistent are enough.
InstallerRunner runnerFor(config::DesktopProductIdentity identity) {
  config::AppPaths paths{"/nonexistent/home", "/nonexistent/Tessel Test.app", std::move(identity)};
  return InstallerRunner(std::make_shared<testing::FakeInstallerService>(paths));
}

struct ServerURLCase {
  // Becomes the last part of the generated test's name, so it must be unique within its table and
  // use only letters, digits or underscores, or GoogleTest rejects it.
  const char* name;
  // A std::string, so a row can contain a NUL if it gives the length. The NulInside row counts 14
  // characters, the NUL and 8 more, which makes 23. Without the length the text would end after
  // "tessel" and be refused as a host without a dot, with a different message.
  std::string text;
  // A string or nullopt converts to the optional alternative, while Refused{...} selects the other
  // one.
  Outcome expected;
};
// Cases print as their names: a row may hold a secret.
void PrintTo(const ServerURLCase& row, std::ostream* out) { *out << row.name; }

class ValidatedServerURLTest : public ::testing::TestWithParam<ServerURLCase> {};

// Accepted addresses lose the white space around them, Unicode separators included, and one
// trailing slash, but keep their letter case. White space inside the address is a format error
// instead.
TEST_P(ValidatedServerURLTest, NamedMode) {
  InstallRequest request = requestOf(TunnelMode::named, GetParam().text);
  expectOutcome(GetParam().expected, [&] { return request.validatedServerURL(); }, GetParam().text);
}

// Has no trailing slash, so rows can append a port, path, query or fragment directly.
const std::string kHTTPS = "https://tessel.example";

// The refusals have a fixed order: blank, bad format, not HTTPS, no host, not a domain, more than
// an origin, and last a path. Some rows break two or more rules to pin it. An http address with
// localhost, a port and a path reports the scheme; localhost with a port and a query reports the
// domain; a good domain with ":8443/mcp" reports the port, not the path. Moving a check in the
// validator changes which message the user sees and fails these rows.
INSTANTIATE_TEST_SUITE_P(
    Cases, ValidatedServerURLTest,
    ::testing::Values(
        ServerURLCase{"Origin", kHTTPS, kHTTPS},
        ServerURLCase{"OneTrailingSlashDropped", kHTTPS + "/", kHTTPS},
        ServerURLCase{"PaddingTrimmed", " \t" + kHTTPS + "/\n", kHTTPS},
        ServerURLCase{"UnicodePaddingTrimmed", "\u3000" + kHTTPS + "\u2028", kHTTPS},
        ServerURLCase{"CaseKept", "HTTPS://Tessel.Example/", "HTTPS://Tessel.Example"},
        ServerURLCase{"Subdomain", "https://mcp.a.tessel.example", "https://mcp.a.tessel.example"},
        ServerURLCase{"OctetAbove255IsDomain", "https://256.1.1.1", "https://256.1.1.1"},
        ServerURLCase{"FiveNumbersAreDomain", "https://1.2.3.4.5", "https://1.2.3.4.5"},
        ServerURLCase{"EmptyPieceIsDomain", "https://1..3.4", "https://1..3.4"},
        ServerURLCase{"Blank", "", Refused{kEnterFixedHTTPSPublicAddress}},
        ServerURLCase{"OnlyWhiteSpace", " \n\t", Refused{kEnterFixedHTTPSPublicAddress}},
        ServerURLCase{"SpaceInside", "https://tessel .example", Refused{kInvalidPublicAddressFormat}},
        ServerURLCase{"LineSeparatorInside", "https://tessel\u2028.example", Refused{kInvalidPublicAddressFormat}},
        ServerURLCase{"NulInside", std::string("https://tessel\0.example", 23), Refused{kInvalidPublicAddressFormat}},
        ServerURLCase{"BadEscape", kHTTPS + "/%zz", Refused{kInvalidPublicAddressFormat}},
        ServerURLCase{"NonAscii", "https://t\xC3\xA9ssel.example", Refused{kInvalidPublicAddressFormat}},
        ServerURLCase{"Http", "http://tessel.example", Refused{kPublicAddressMustUseHTTPS}},
        ServerURLCase{"NoScheme", "tessel.example", Refused{kPublicAddressMustUseHTTPS}},
        ServerURLCase{"OtherScheme", "wss://tessel.example", Refused{kPublicAddressMustUseHTTPS}},
        ServerURLCase{"HttpBeforeLocalhostAndPath", "http://localhost:80/mcp",
                      Refused{kPublicAddressMustUseHTTPS}},
        ServerURLCase{"NoHost", "https://", Refused{kPublicAddressMissingDomain}},
        ServerURLCase{"EmptyHostWithPath", "https:///mcp", Refused{kPublicAddressMissingDomain}},
        ServerURLCase{"NoAuthority", "https:tessel.example", Refused{kPublicAddressMissingDomain}},
        ServerURLCase{"Localhost", "https://localhost", Refused{kPublicAddressMustUseDomain}},
        ServerURLCase{"LocalhostUpperCase", "https://LocalHost/", Refused{kPublicAddressMustUseDomain}},
        ServerURLCase{"Dotless", "https://tessel", Refused{kPublicAddressMustUseDomain}},
        ServerURLCase{"IPv4", "https://192.0.2.1", Refused{kPublicAddressMustUseDomain}},
        ServerURLCase{"IPv4Edges", "https://0.255.255.255", Refused{kPublicAddressMustUseDomain}},
        ServerURLCase{"IPv4LeadingZeros", "https://010.001.2.3", Refused{kPublicAddressMustUseDomain}},
        ServerURLCase{"IPv6", "https://[::1]", Refused{kPublicAddressMustUseDomain}},
        ServerURLCase{"DottedHostWithColon", "https://[::ffff:192.0.2.1]",
                      Refused{kPublicAddressMustUseDomain}},
        ServerURLCase{"FutureLiteralWithColon", "https://[v1.tessel.example:1]",
                      Refused{kPublicAddressMustUseDomain}},
        ServerURLCase{"DomainBeforeOriginOnly", "https://localhost:8443?x",
                      Refused{kPublicAddressMustUseDomain}},
        ServerURLCase{"User", "https://me@tessel.example", Refused{kPublicAddressOriginOnly}},
        ServerURLCase{"UserAndPassword", "https://me:pw@tessel.example", Refused{kPublicAddressOriginOnly}},
        ServerURLCase{"Port", "https://tessel.example:443", Refused{kPublicAddressOriginOnly}},
        ServerURLCase{"EmptyPort", "https://tessel.example:/", Refused{kPublicAddressOriginOnly}},
        ServerURLCase{"BareQuestionMark", kHTTPS + "?", Refused{kPublicAddressOriginOnly}},
        ServerURLCase{"Query", kHTTPS + "/?a=1", Refused{kPublicAddressOriginOnly}},
        ServerURLCase{"BareHash", kHTTPS + "#", Refused{kPublicAddressOriginOnly}},
        ServerURLCase{"Fragment", kHTTPS + "/#top", Refused{kPublicAddressOriginOnly}},
        ServerURLCase{"OriginOnlyBeforePath", kHTTPS + ":8443/mcp", Refused{kPublicAddressOriginOnly}},
        ServerURLCase{"Mcp", kHTTPS + "/mcp", Refused{kPublicAddressHasPath}},
        ServerURLCase{"McpWithSlash", kHTTPS + "/mcp/", Refused{kPublicAddressHasPath}},
        ServerURLCase{"TwoSlashes", kHTTPS + "//", Refused{kPublicAddressHasPath}},
        ServerURLCase{"EncodedSlash", kHTTPS + "/%2F", Refused{kPublicAddressHasPath}}),
    [](const auto& info) { return std::string(info.param.name); });

// The named mode is covered by the table above. In the other modes even text that would be refused
// there gives nullopt without a throw, and so does a valid address, so the mode decides before the
// content does.
TEST(ValidatedServerURLTest, OtherModesIgnoreTheAddress) {
  for (TunnelMode mode : {TunnelMode::local, TunnelMode::quick}) {
    for (std::string text : {std::string(), std::string("http://localhost/mcp"), std::string("not a url"), kHTTPS}) {
      EXPECT_EQ(requestOf(mode, text).validatedServerURL(), nullopt) << text;
    }
  }
}

struct TokenCase {
  // Also passed to expectOutcome in place of the input, so it is what identifies a failing row.
  const char* name;
  // The NulInside row gives its length for the same reason as in the address table: 4 characters,
  // the NUL and 8 more make 13. A shorter string would be an ordinary token and would be accepted.
  std::string token;
  Outcome expected;
};
// Cases print as their names: a row may hold a secret.
void PrintTo(const TokenCase& row, std::ostream* out) { *out << row.name; }

class ValidatedTunnelTokenTest : public ::testing::TestWithParam<TokenCase> {};

TEST_P(ValidatedTunnelTokenTest, NamedMode) {
  // The address is valid, so the token is the one input that varies between rows.
  InstallRequest request = requestOf(TunnelMode::named, kHTTPS, GetParam().token);
  // The token is a secret: the failure output names the case, not the value.
  expectOutcome(GetParam().expected, [&] { return request.validatedTunnelToken(); }, GetParam().name);
}

// Trimming comes before the single-line check: a line feed or carriage return at the end is
// dropped and the token accepted, while the same character inside is refused. A token that is
// blank after trimming gives nullopt, unlike a blank address, which is refused. NUL, U+2028 and
// the escape character inside count as breaking the single line too. When adding rows, note that a
// \x escape takes in every hex digit after it; \x1B ends here because the next letter is I.
INSTANTIATE_TEST_SUITE_P(
    Cases, ValidatedTunnelTokenTest,
    ::testing::Values(TokenCase{"Token", "eyJhIjoiYiJ9", "eyJhIjoiYiJ9"},
                      TokenCase{"PaddedAndFinalNewline", "  eyJhIjoiYiJ9 \n", "eyJhIjoiYiJ9"},
                      TokenCase{"CarriageReturnLineFeedAtEnd", "eyJhIjoiYiJ9\r\n", "eyJhIjoiYiJ9"},
                      TokenCase{"Blank", "", nullopt},
                      TokenCase{"OnlyWhiteSpace", " \r\n\t ", nullopt},
                      TokenCase{"LineFeedInside", "eyJh\nIjoiYiJ9", Refused{kTunnelTokenMustBeSingleLine}},
                      TokenCase{"CarriageReturnInside", "eyJh\rIjoiYiJ9",
                                Refused{kTunnelTokenMustBeSingleLine}},
                      TokenCase{"NulInside", std::string("eyJh\0IjoiYiJ9", 13),
                                Refused{kTunnelTokenMustBeSingleLine}},
                      TokenCase{"LineSeparatorInside", "eyJh\u2028IjoiYiJ9",
                                Refused{kTunnelTokenMustBeSingleLine}},
                      TokenCase{"ControlInside", "eyJh\x1BIjoiYiJ9",
                                Refused{kTunnelTokenMustBeSingleLine}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ValidatedTunnelTokenTest, OtherModesIgnoreTheToken) {
  for (TunnelMode mode : {TunnelMode::local, TunnelMode::quick}) {
    // This token would be refused in named mode, so nullopt shows that it is not examined. The
    // next line shows that a well-formed token is dropped as well.
    EXPECT_EQ(requestOf(mode, kHTTPS, "a\nb").validatedTunnelToken(), nullopt);
    EXPECT_EQ(requestOf(mode, kHTTPS, "token").validatedTunnelToken(), nullopt);
  }
}

// Shared by the two managed-mode tables below, whose validators both take optional text.
struct ManagedInputCase {
  const char* name;
  // Keeps an absent input apart from an empty one. Both are refused in managed mode, but a
  // validator has to handle nullopt before it looks at the text.
  std::optional<std::string> text;
  Outcome expected;
};
// Cases print as their names: a row may hold a secret.
void PrintTo(const ManagedInputCase& row, std::ostream* out) { *out << row.name; }

class ValidatedServerAPIBaseURLTest : public ::testing::TestWithParam<ManagedInputCase> {};

TEST_P(ValidatedServerAPIBaseURLTest, ManagedMode) {
  // The identity has to be a managed one, because a plain runner returns nullopt for any text and
  // the rows that expect a value or a refusal would fail.
  InstallerRunner runner = runnerFor(config::DesktopProductIdentity::test());
  expectOutcome(GetParam().expected, [&] { return runner.validatedTesselServerAPIBaseURL(GetParam().text); },
                GetParam().text.value_or("<none>"));
}

// Looser than the public address in what the host may be: a port, an IP address and a name without
// a dot are all accepted. It is stricter about form, as a leading space is refused instead of
// trimmed. One trailing slash is dropped, so ":8443/" comes back as ":8443", but two slashes count
// as a path. Every refusal has the same message, so the order of the checks does not show here.
// The NulInside length is 18 + 1 + 8 = 27.
INSTANTIATE_TEST_SUITE_P(
    Cases, ValidatedServerAPIBaseURLTest,
    ::testing::Values(
        ManagedInputCase{"Origin", "https://api.tessel.example", "https://api.tessel.example"},
        ManagedInputCase{"PortAndSlash", "https://api.tessel.example:8443/", "https://api.tessel.example:8443"},
        ManagedInputCase{"CaseKept", "HTTPS://Api.Tessel.Example/", "HTTPS://Api.Tessel.Example"},
        ManagedInputCase{"IPAddressAllowed", "https://127.0.0.1:9443", "https://127.0.0.1:9443"},
        ManagedInputCase{"DotlessAllowed", "https://localhost", "https://localhost"},
        ManagedInputCase{"Absent", nullopt, Refused{kServerAPIAddressMustBeHTTPSOrigin}},
        ManagedInputCase{"Empty", "", Refused{kServerAPIAddressMustBeHTTPSOrigin}},
        ManagedInputCase{"NotTrimmed", " https://api.tessel.example", Refused{kServerAPIAddressMustBeHTTPSOrigin}},
        ManagedInputCase{"Unparsable", "https://api tessel.example", Refused{kServerAPIAddressMustBeHTTPSOrigin}},
        ManagedInputCase{"Http", "http://api.tessel.example", Refused{kServerAPIAddressMustBeHTTPSOrigin}},
        ManagedInputCase{"NoScheme", "api.tessel.example", Refused{kServerAPIAddressMustBeHTTPSOrigin}},
        ManagedInputCase{"NoHost", "https://", Refused{kServerAPIAddressMustBeHTTPSOrigin}},
        ManagedInputCase{"NoAuthority", "https:api.tessel.example", Refused{kServerAPIAddressMustBeHTTPSOrigin}},
        ManagedInputCase{"User", "https://me@api.tessel.example", Refused{kServerAPIAddressMustBeHTTPSOrigin}},
        ManagedInputCase{"Password", "https://me:pw@api.tessel.example", Refused{kServerAPIAddressMustBeHTTPSOrigin}},
        ManagedInputCase{"Path", "https://api.tessel.example/v1", Refused{kServerAPIAddressMustBeHTTPSOrigin}},
        ManagedInputCase{"TwoSlashes", "https://api.tessel.example//", Refused{kServerAPIAddressMustBeHTTPSOrigin}},
        ManagedInputCase{"BareQuestionMark", "https://api.tessel.example?", Refused{kServerAPIAddressMustBeHTTPSOrigin}},
        ManagedInputCase{"BareHash", "https://api.tessel.example/#", Refused{kServerAPIAddressMustBeHTTPSOrigin}},
        ManagedInputCase{"LineFeedInside", "https://api.tessel\n.example", Refused{kServerAPIAddressMustBeHTTPSOrigin}},
        ManagedInputCase{"NulInside", std::string("https://api.tessel\0.example", 27),
                         Refused{kServerAPIAddressMustBeHTTPSOrigin}}),
    [](const auto& info) { return std::string(info.param.name); });

class ValidatedPublicMCPEndpointTest : public ::testing::TestWithParam<ManagedInputCase> {};

TEST_P(ValidatedPublicMCPEndpointTest, ManagedMode) {
  // Uses the production identity where the table above uses the test one; the rows that expect a
  // value show that both are managed.
  InstallerRunner runner = runnerFor(config::DesktopProductIdentity::production());
  expectOutcome(GetParam().expected, [&] { return runner.validatedTesselPublicMCPEndpoint(GetParam().text); },
                GetParam().text.value_or("<none>"));
}

// This validator looks at the shape of the text and not at its meaning, so "not a url" comes back
// unchanged. It refuses absent or empty text, white space at either end, and line breaks or NUL
// inside. Nothing is trimmed, so a final newline that a tunnel token may have is an error here.
// The LineFeedInside row shows why breaks matter: in a line-based settings file the part after the
// break would read as an entry of its own. The NulInside length is 27 + 1 + 3 = 31.
INSTANTIATE_TEST_SUITE_P(
    Cases, ValidatedPublicMCPEndpointTest,
    ::testing::Values(
        ManagedInputCase{"Endpoint", "https://mcp.tessel.example/mcp", "https://mcp.tessel.example/mcp"},
        ManagedInputCase{"AnyUnpaddedTextPasses", "not a url", "not a url"},
        ManagedInputCase{"Absent", nullopt, Refused{kPublicMCPEndpointMissingOrInvalid}},
        ManagedInputCase{"Empty", "", Refused{kPublicMCPEndpointMissingOrInvalid}},
        ManagedInputCase{"LeadingSpace", " https://mcp.tessel.example/mcp", Refused{kPublicMCPEndpointMissingOrInvalid}},
        ManagedInputCase{"TrailingSpace", "https://mcp.tessel.example/mcp ", Refused{kPublicMCPEndpointMissingOrInvalid}},
        ManagedInputCase{"FinalNewline", "https://mcp.tessel.example/mcp\n", Refused{kPublicMCPEndpointMissingOrInvalid}},
        ManagedInputCase{"OnlySpace", " ", Refused{kPublicMCPEndpointMissingOrInvalid}},
        ManagedInputCase{"LineFeedInside", "https://mcp.tessel.example/mcp\nKESTREL_PORT=1",
                         Refused{kPublicMCPEndpointMissingOrInvalid}},
        ManagedInputCase{"LineSeparatorInside", "https://mcp.tessel.example/\u2028mcp",
                         Refused{kPublicMCPEndpointMissingOrInvalid}},
        ManagedInputCase{"NulInside", std::string("https://mcp.tessel.example/\0mcp", 31),
                         Refused{kPublicMCPEndpointMissingOrInvalid}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ManagedInputsTest, PlainModeIgnoresBoth) {
  InstallerRunner runner = runnerFor(plainIdentity());
  // Stops the test if the identity ever becomes managed, because the checks below would then be
  // testing the wrong mode.
  ASSERT_FALSE(runner.isManaged());
  // The first three inputs are of kinds that both managed tables refuse: absent, empty and
  // starting with a space. The last one is a valid origin. Getting nullopt for all four shows that
  // a plain runner neither validates the text nor passes it on.
  for (std::optional<std::string> text : {std::optional<std::string>(), std::optional<std::string>(""),
                                           std::optional<std::string>(" http://x/y?"),
                                           std::optional<std::string>("https://api.tessel.example")}) {
    EXPECT_EQ(runner.validatedTesselServerAPIBaseURL(text), nullopt);
    EXPECT_EQ(runner.validatedTesselPublicMCPEndpoint(text), nullopt);
  }
}

}  // namespace
}  // namespace tessel::install
