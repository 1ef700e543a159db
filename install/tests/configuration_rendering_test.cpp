/*
 * Checks the two environment texts, the credentials and the refusals that
 * InstallerRunner::prepareConfiguration gives for known inputs. A table of rows pairs present file
 * contents with the exact texts expected, and prepare() takes each row through a fresh
 * InstallerFiles, so no row sees the files or the draw count of another. Expected random values
 * rest on the order of draws: access key first, then the password where it is drawn on its own,
 * then the OAuth secret. Later tests cover the source of the present bytes, unreadable files,
 * missing inputs and the order in which a tunnel token is looked up. The last ones hold
 * renderEnvironment against ManagedEnvironment::parseValues, which must read back what was
 * written.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "base/text.h"
#include "config/messages.h"
#include "config/service/managed_environment.h"
#include "config/service/tunnel_token_store.h"
#include "config/validation_error.h"
#include "install/messages.h"
#include "install/tests/installer_files_fixture.h"

namespace tessel::install::testing {
namespace {

using config::DesktopProductIdentity;
using config::TunnelMode;

constexpr const char* kServerAPIBaseURL = "https://api.tessel.example";
constexpr const char* kPublicMCPEndpoint = "https://mcp.tessel.example/mcp";
constexpr const char* kServerURL = "https://core.example.com";

// Credentials and a browser switch already in place, so a row draws nothing at random.
constexpr const char* kManagedKeys =
    "KESTREL_AUTH_TOKEN=key-1\nKESTREL_OAUTH_TOKEN_SECRET=secret-1\nKESTREL_BROWSER_ENABLED=false\n";
// Plain identity keeps a password apart from the key, so all three credentials must be present
// here for a row to draw nothing. There is no browser switch, as the expected plain texts hold
// none.
constexpr const char* kPlainKeys =
    "KESTREL_AUTH_TOKEN=key-1\nKESTREL_OAUTH_PASSWORD=pass-1\nKESTREL_OAUTH_TOKEN_SECRET=secret-1\n";

// The first argument is the position of the draw within one runner, counted from 1; the second is
// its size in bytes. A managed install draws the key and then the secret, hence A and S2. A plain
// one draws a 12-byte password in between, which moves the secret to third place: A, P2, S3.
// Changing the order of draws in the runner breaks these values.
const std::string A = InstallerFiles::draw(1, 32);
const std::string S2 = InstallerFiles::draw(2, 32);
const std::string P2 = InstallerFiles::draw(2, 12);
const std::string S3 = InstallerFiles::draw(3, 32);

// The lines, each ended by a line feed; "{HOME}" stands for the runner's home folder.
std::string joined(const std::vector<std::string>& lines) {
  // An empty list gives an empty text, whereas renderEnvironment gives a lone line feed for an
  // empty map. The table's rows list at least one line for both texts, so the two never meet.
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// One case of the table: the inputs, then the exact lines of both texts. An empty `present` or
// `presentTunnel` means that the file does not exist, which differs from a file with empty text.
struct Row {
  std::string name;
  DesktopProductIdentity identity;
  TunnelMode mode;
  std::optional<std::string> present;
  std::optional<std::string> presentTunnel;
  std::vector<std::string> environment;
  std::vector<std::string> tunnel;
  bool browserFound = true;
  // Stays 0 where the browser switch is already in the present file, even with an empty value, and
  // for plain identity. Just the two managed rows without a file expect one call.
  int detectorCalls = 0;
};

// Builds the table. Lines must be listed in the sorted order of their names, since the texts are
// compared as whole strings; a right value in the wrong place fails the row.
std::vector<Row> goldenRows() {
  const auto production = DesktopProductIdentity::production();
  const auto test = DesktopProductIdentity::test();
  const auto plain = plainIdentity();
  // In local mode the tunnel text is this single line, so a TUNNEL_TOKEN from the old tunnel file
  // does not survive.
  const std::vector<std::string> none = {"KESTREL_TUNNEL_MODE='none'"};
  // The managed text every row over kManagedKeys starts from, production identity, local mode.
  auto managed = [](std::vector<std::string> middle = {}) {
    std::vector<std::string> lines = {
        "KESTREL_AUTH_TOKEN='key-1'",
        "KESTREL_BROWSER_ENABLED='false'",
        "KESTREL_DEFAULT_DIR='{HOME}/Tessel'",
        "KESTREL_HOME='{HOME}/.tessel'",
        "KESTREL_HOST='127.0.0.1'",
    };
    // What is passed as `middle` must sort after KESTREL_HOST and before KESTREL_OAUTH_ENABLED, as
    // the log level does, or the expected text is out of order.
    lines.insert(lines.end(), middle.begin(), middle.end());
    return lines;
  };
  // The password equals the key although kManagedKeys holds no password: a managed install copies
  // the key over it. That is also why a typed password in the present file is overwritten.
  const std::vector<std::string> managedTail = {
      "KESTREL_OAUTH_ENABLED='false'",
      "KESTREL_OAUTH_PASSWORD='key-1'",
      "KESTREL_OAUTH_TOKEN_SECRET='secret-1'",
      "KESTREL_PORT='42371'",
      "TESSEL_PUBLIC_MCP_ENDPOINT='https://mcp.tessel.example/mcp'",
      "TESSEL_SERVER_API_BASE_URL='https://api.tessel.example'",
  };
  // `level` is the level after normalising, not the one in the file: ' WARNING ' is trimmed and
  // becomes warn, while verbose and an empty value both fall back to info.
  auto managedWithLog = [&](const std::string& level) {
    std::vector<std::string> lines = managed({"KESTREL_LOG_LEVEL='" + level + "'"});
    lines.insert(lines.end(), managedTail.begin(), managedTail.end());
    return lines;
  };
  // Shared by the rows whose port cannot be used: 0, 65536, abc, empty and -80 each end at 8765,
  // so the accepted range is 1 to 65535. The row with port 0 also has an empty host, which falls
  // back to 127.0.0.1.
  const std::vector<std::string> plainPortFallback = {
      "KESTREL_AUTH_TOKEN='key-1'",
      "KESTREL_DEFAULT_DIR='{HOME}/Other Work'",
      "KESTREL_HOME='{HOME}/.other'",
      "KESTREL_HOST='127.0.0.1'",
      "KESTREL_LOG_LEVEL='info'",
      "KESTREL_OAUTH_ENABLED='false'",
      "KESTREL_OAUTH_PASSWORD='pass-1'",
      "KESTREL_OAUTH_TOKEN_SECRET='secret-1'",
      "KESTREL_PORT='8765'",
  };

  // Values follow the field order of Row, and rows that stop after the tunnel lines take the
  // defaults, browser found and no detector call. Where a single credential is missing or refused,
  // its replacement is draw number 1, so a replaced secret is expected as A and not S2. Of
  // repeated names the last wins: key-0 then key-1 gives key-1, debug then error gives error.
  // Unknown upper-case names are kept, while lower_case, 9BAD and the codesign keys are dropped.
  return {
      {"no file, production, local", production, TunnelMode::local, std::nullopt, std::nullopt,
       {"KESTREL_AUTH_TOKEN='" + A + "'",
        "KESTREL_BROWSER_ENABLED='true'",
        "KESTREL_DEFAULT_DIR='{HOME}/Tessel'",
        "KESTREL_HOME='{HOME}/.tessel'",
        "KESTREL_HOST='127.0.0.1'",
        "KESTREL_LOG_LEVEL='info'",
        "KESTREL_OAUTH_ENABLED='false'",
        "KESTREL_OAUTH_PASSWORD='" + A + "'",
        "KESTREL_OAUTH_TOKEN_SECRET='" + S2 + "'",
        "KESTREL_PORT='42371'",
        "TESSEL_PUBLIC_MCP_ENDPOINT='https://mcp.tessel.example/mcp'",
        "TESSEL_SERVER_API_BASE_URL='https://api.tessel.example'"},
       none, true, 1},
      {"no file, test identity, quick, no browser", test, TunnelMode::quick, std::nullopt,
       std::nullopt,
       {"KESTREL_AUTH_TOKEN='" + A + "'",
        "KESTREL_BROWSER_ENABLED='false'",
        "KESTREL_DEFAULT_DIR='{HOME}/Tessel Test'",
        "KESTREL_HOME='{HOME}/.tessel-test'",
        "KESTREL_HOST='127.0.0.1'",
        "KESTREL_LOG_LEVEL='info'",
        "KESTREL_OAUTH_ENABLED='false'",
        "KESTREL_OAUTH_PASSWORD='" + A + "'",
        "KESTREL_OAUTH_TOKEN_SECRET='" + S2 + "'",
        "KESTREL_PORT='42372'",
        "TESSEL_PUBLIC_MCP_ENDPOINT='https://mcp.tessel.example/mcp'",
        "TESSEL_SERVER_API_BASE_URL='https://api.tessel.example'"},
       {"KESTREL_TUNNEL_MODE='quick'", "KESTREL_TUNNEL_TARGET='http://127.0.0.1:42372'"}, false, 1},
      {"quick, production port", production, TunnelMode::quick, kManagedKeys, std::nullopt,
       managedWithLog("info"),
       {"KESTREL_TUNNEL_MODE='quick'", "KESTREL_TUNNEL_TARGET='http://127.0.0.1:42371'"}},
      {"padded key and secret trimmed", production, TunnelMode::local,
       "KESTREL_AUTH_TOKEN='  key-1 \t'\nKESTREL_OAUTH_TOKEN_SECRET=\" secret-1\t\"\n"
       "KESTREL_BROWSER_ENABLED=false\n",
       std::nullopt, managedWithLog("info"), none},
      {"empty key replaced", production, TunnelMode::local,
       "KESTREL_AUTH_TOKEN=''\nKESTREL_OAUTH_TOKEN_SECRET=secret-1\nKESTREL_BROWSER_ENABLED=false\n",
       std::nullopt,
       {"KESTREL_AUTH_TOKEN='" + A + "'",
        "KESTREL_BROWSER_ENABLED='false'",
        "KESTREL_DEFAULT_DIR='{HOME}/Tessel'",
        "KESTREL_HOME='{HOME}/.tessel'",
        "KESTREL_HOST='127.0.0.1'",
        "KESTREL_LOG_LEVEL='info'",
        "KESTREL_OAUTH_ENABLED='false'",
        "KESTREL_OAUTH_PASSWORD='" + A + "'",
        "KESTREL_OAUTH_TOKEN_SECRET='secret-1'",
        "KESTREL_PORT='42371'",
        "TESSEL_PUBLIC_MCP_ENDPOINT='https://mcp.tessel.example/mcp'",
        "TESSEL_SERVER_API_BASE_URL='https://api.tessel.example'"},
       none},
      {"secret equal to the key replaced, password overwritten", production, TunnelMode::local,
       "KESTREL_AUTH_TOKEN=key-1\nKESTREL_OAUTH_TOKEN_SECRET=' key-1 '\n"
       "KESTREL_OAUTH_PASSWORD=typed-password\nKESTREL_BROWSER_ENABLED=false\n",
       std::nullopt,
       {"KESTREL_AUTH_TOKEN='key-1'",
        "KESTREL_BROWSER_ENABLED='false'",
        "KESTREL_DEFAULT_DIR='{HOME}/Tessel'",
        "KESTREL_HOME='{HOME}/.tessel'",
        "KESTREL_HOST='127.0.0.1'",
        "KESTREL_LOG_LEVEL='info'",
        "KESTREL_OAUTH_ENABLED='false'",
        "KESTREL_OAUTH_PASSWORD='key-1'",
        "KESTREL_OAUTH_TOKEN_SECRET='" + A + "'",
        "KESTREL_PORT='42371'",
        "TESSEL_PUBLIC_MCP_ENDPOINT='https://mcp.tessel.example/mcp'",
        "TESSEL_SERVER_API_BASE_URL='https://api.tessel.example'"},
       none},
      {"port 9000 and host 0.0.0.0, production", production, TunnelMode::local,
       std::string(kManagedKeys) + "KESTREL_PORT=9000\nKESTREL_HOST=0.0.0.0\n", std::nullopt,
       managedWithLog("info"), none},
      {"port 9000, test identity", test, TunnelMode::local,
       std::string(kManagedKeys) + "KESTREL_PORT=9000\n", std::nullopt,
       {"KESTREL_AUTH_TOKEN='key-1'",
        "KESTREL_BROWSER_ENABLED='false'",
        "KESTREL_DEFAULT_DIR='{HOME}/Tessel Test'",
        "KESTREL_HOME='{HOME}/.tessel-test'",
        "KESTREL_HOST='127.0.0.1'",
        "KESTREL_LOG_LEVEL='info'",
        "KESTREL_OAUTH_ENABLED='false'",
        "KESTREL_OAUTH_PASSWORD='key-1'",
        "KESTREL_OAUTH_TOKEN_SECRET='secret-1'",
        "KESTREL_PORT='42372'",
        "TESSEL_PUBLIC_MCP_ENDPOINT='https://mcp.tessel.example/mcp'",
        "TESSEL_SERVER_API_BASE_URL='https://api.tessel.example'"},
       none},
      {"log WARNING", production, TunnelMode::local,
       std::string(kManagedKeys) + "KESTREL_LOG_LEVEL=' WARNING '\n", std::nullopt,
       managedWithLog("warn"), none},
      {"log verbose", production, TunnelMode::local,
       std::string(kManagedKeys) + "KESTREL_LOG_LEVEL=verbose\n", std::nullopt,
       managedWithLog("info"), none},
      {"log empty", production, TunnelMode::local, std::string(kManagedKeys) + "KESTREL_LOG_LEVEL=\n",
       std::nullopt, managedWithLog("info"), none},
      {"browser switch present and empty", production, TunnelMode::local,
       "KESTREL_AUTH_TOKEN=key-1\nKESTREL_OAUTH_TOKEN_SECRET=secret-1\nKESTREL_BROWSER_ENABLED=\n",
       std::nullopt,
       {"KESTREL_AUTH_TOKEN='key-1'",
        "KESTREL_BROWSER_ENABLED=''",
        "KESTREL_DEFAULT_DIR='{HOME}/Tessel'",
        "KESTREL_HOME='{HOME}/.tessel'",
        "KESTREL_HOST='127.0.0.1'",
        "KESTREL_LOG_LEVEL='info'",
        "KESTREL_OAUTH_ENABLED='false'",
        "KESTREL_OAUTH_PASSWORD='key-1'",
        "KESTREL_OAUTH_TOKEN_SECRET='secret-1'",
        "KESTREL_PORT='42371'",
        "TESSEL_PUBLIC_MCP_ENDPOINT='https://mcp.tessel.example/mcp'",
        "TESSEL_SERVER_API_BASE_URL='https://api.tessel.example'"},
       none},
      {"local drops the old TUNNEL_TOKEN", production, TunnelMode::local, kManagedKeys,
       "KESTREL_TUNNEL_MODE=named\nTUNNEL_TOKEN=old-token\n", managedWithLog("info"), none},
      {"named to local", production, TunnelMode::local,
       std::string(kManagedKeys) +
           "KESTREL_SERVER_URL=https://core.example.com\nKESTREL_OAUTH_ENABLED=true\n"
           "KESTREL_MCP_APPS_MODE=compact\n",
       "KESTREL_TUNNEL_MODE=named\n",
       {"KESTREL_AUTH_TOKEN='key-1'",
        "KESTREL_BROWSER_ENABLED='false'",
        "KESTREL_DEFAULT_DIR='{HOME}/Tessel'",
        "KESTREL_HOME='{HOME}/.tessel'",
        "KESTREL_HOST='127.0.0.1'",
        "KESTREL_LOG_LEVEL='info'",
        "KESTREL_MCP_APPS_MODE='compact'",
        "KESTREL_OAUTH_ENABLED='false'",
        "KESTREL_OAUTH_PASSWORD='key-1'",
        "KESTREL_OAUTH_TOKEN_SECRET='secret-1'",
        "KESTREL_PORT='42371'",
        "TESSEL_PUBLIC_MCP_ENDPOINT='https://mcp.tessel.example/mcp'",
        "TESSEL_SERVER_API_BASE_URL='https://api.tessel.example'"},
       none},
      {"codesign keys removed", production, TunnelMode::local,
       std::string(kManagedKeys) +
           "KESTREL_CODESIGN_IDENTITY=dev\nKESTREL_CODESIGN_KEYCHAIN=/k\n"
           "KESTREL_CODESIGN_KEYCHAIN_PASSWORD=pw\nKESTREL_CODESIGN_IDENTIFIER=app.x\n"
           "KESTREL_CODESIGN_HOME=\n",
       std::nullopt, managedWithLog("info"), none},
      {"unknown keys kept", production, TunnelMode::local,
       std::string(kManagedKeys) +
           "CUSTOM_SETTING='a b'\nKESTREL_ACP_ENABLED=true\nlower_case=dropped\n9BAD=dropped\n"
           "TESSEL_PUBLIC_MCP_ENDPOINT=https://old.example/mcp\n",
       std::nullopt,
       {"CUSTOM_SETTING='a b'",
        "KESTREL_ACP_ENABLED='true'",
        "KESTREL_AUTH_TOKEN='key-1'",
        "KESTREL_BROWSER_ENABLED='false'",
        "KESTREL_DEFAULT_DIR='{HOME}/Tessel'",
        "KESTREL_HOME='{HOME}/.tessel'",
        "KESTREL_HOST='127.0.0.1'",
        "KESTREL_LOG_LEVEL='info'",
        "KESTREL_OAUTH_ENABLED='false'",
        "KESTREL_OAUTH_PASSWORD='key-1'",
        "KESTREL_OAUTH_TOKEN_SECRET='secret-1'",
        "KESTREL_PORT='42371'",
        "TESSEL_PUBLIC_MCP_ENDPOINT='https://mcp.tessel.example/mcp'",
        "TESSEL_SERVER_API_BASE_URL='https://api.tessel.example'"},
       none},
      {"comments and duplicates gone", production, TunnelMode::local,
       "# the Core's settings\n\nexport KESTREL_AUTH_TOKEN=key-0\nKESTREL_AUTH_TOKEN=key-1\n"
       "  # indented\nKESTREL_OAUTH_TOKEN_SECRET=secret-1\nKESTREL_BROWSER_ENABLED=false\n"
       "KESTREL_LOG_LEVEL=debug\nKESTREL_LOG_LEVEL=error\n",
       std::nullopt, managedWithLog("error"), none},
      {"named", production, TunnelMode::named, kManagedKeys, std::nullopt,
       {"KESTREL_AUTH_TOKEN='key-1'",
        "KESTREL_BROWSER_ENABLED='false'",
        "KESTREL_DEFAULT_DIR='{HOME}/Tessel'",
        "KESTREL_HOME='{HOME}/.tessel'",
        "KESTREL_HOST='127.0.0.1'",
        "KESTREL_LOG_LEVEL='info'",
        "KESTREL_OAUTH_ENABLED='true'",
        "KESTREL_OAUTH_PASSWORD='key-1'",
        "KESTREL_OAUTH_TOKEN_SECRET='secret-1'",
        "KESTREL_PORT='42371'",
        "KESTREL_SERVER_URL='https://core.example.com'",
        "TESSEL_PUBLIC_MCP_ENDPOINT='https://mcp.tessel.example/mcp'",
        "TESSEL_SERVER_API_BASE_URL='https://api.tessel.example'"},
       {"KESTREL_TUNNEL_MODE='named'"}},
      {"plain, no file", plain, TunnelMode::local, std::nullopt, std::nullopt,
       {"KESTREL_AUTH_TOKEN='" + A + "'",
        "KESTREL_DEFAULT_DIR='{HOME}/Other Work'",
        "KESTREL_HOME='{HOME}/.other'",
        "KESTREL_HOST='127.0.0.1'",
        "KESTREL_LOG_LEVEL='info'",
        "KESTREL_OAUTH_ENABLED='false'",
        "KESTREL_OAUTH_PASSWORD='" + P2 + "'",
        "KESTREL_OAUTH_TOKEN_SECRET='" + S3 + "'",
        "KESTREL_PORT='8765'"},
       none},
      {"plain keeps credentials, host, +8080 and managed keys", plain, TunnelMode::quick,
       "KESTREL_AUTH_TOKEN=key-1\nKESTREL_OAUTH_PASSWORD=' pass-1 '\nKESTREL_OAUTH_TOKEN_SECRET=key-1\n"
       "KESTREL_HOST=0.0.0.0\nKESTREL_PORT=+8080\nTESSEL_SERVER_API_BASE_URL=https://old.example\n",
       std::nullopt,
       {"KESTREL_AUTH_TOKEN='key-1'",
        "KESTREL_DEFAULT_DIR='{HOME}/Other Work'",
        "KESTREL_HOME='{HOME}/.other'",
        "KESTREL_HOST='0.0.0.0'",
        "KESTREL_LOG_LEVEL='info'",
        "KESTREL_OAUTH_ENABLED='false'",
        "KESTREL_OAUTH_PASSWORD='pass-1'",
        "KESTREL_OAUTH_TOKEN_SECRET='key-1'",
        "KESTREL_PORT='8080'",
        "TESSEL_SERVER_API_BASE_URL='https://old.example'"},
       {"KESTREL_TUNNEL_MODE='quick'", "KESTREL_TUNNEL_TARGET='http://127.0.0.1:8080'"}},
      {"plain port 0, empty host", plain, TunnelMode::local,
       std::string(kPlainKeys) + "KESTREL_PORT=0\nKESTREL_HOST=\n", std::nullopt, plainPortFallback,
       none},
      {"plain port 65536", plain, TunnelMode::local, std::string(kPlainKeys) + "KESTREL_PORT=65536\n",
       std::nullopt, plainPortFallback, none},
      {"plain port abc", plain, TunnelMode::local, std::string(kPlainKeys) + "KESTREL_PORT=abc\n",
       std::nullopt, plainPortFallback, none},
      {"plain port empty", plain, TunnelMode::local, std::string(kPlainKeys) + "KESTREL_PORT=\n",
       std::nullopt, plainPortFallback, none},
      {"plain port -80", plain, TunnelMode::local, std::string(kPlainKeys) + "KESTREL_PORT=-80\n",
       std::nullopt, plainPortFallback, none},
  };
}

// What one run leaves behind, copied out because the InstallerFiles it ran on is gone when
// prepare() returns.
struct Outcome {
  PreparedConfiguration prepared;
  int detectorCalls = 0;
  std::vector<std::string> namesAfter;
};

// One row through a fresh runner: the present kestrel.env either lies on disk or is handed in.
Outcome prepare(const Row& row, bool handedIn) {
  InstallerFiles files(row.identity);
  // Set before the run, since the detector is consulted during prepareConfiguration. An empty
  // optional plays a machine without a browser, which gives KESTREL_BROWSER_ENABLED='false'.
  files.setBrowser(row.browserFound ? std::optional<std::string>("/opt/chromium/chrome")
                                    : std::nullopt);
  // When the text is handed in, the disk stays without a kestrel.env, so the row can pass only if
  // the handed bytes are really used.
  if (row.present && !handedIn) writeFile(files.paths.configurationFile(), *row.present);
  if (row.presentTunnel) writeFile(files.paths.tunnelEnvironmentFile(), *row.presentTunnel);
  // A row without any file may not have the folder yet; it must exist for its names to be listed
  // before and after the run.
  fs::create_directories(files.privateFolder());
  std::vector<std::string> namesBefore = namesIn(files.privateFolder());

  const bool managed = row.identity.isTessel();
  // Two levels with three meanings: outer empty reads the file from disk, outer set with an empty
  // inner says that there is no file, and both set gives the text itself.
  std::optional<std::optional<std::string>> handed;
  // Assigning sets the outer level even when row.present is empty. For "no file, production,
  // local" this hands in "there is no file" instead of asking for a read from disk.
  if (handedIn) handed = row.present;
  InstallRequest request{row.mode, "", ""};
  // Only named mode gets a public address and a typed token. The other two request fields stay
  // empty, so both reach the runner as separate arguments.
  const bool named = row.mode == TunnelMode::named;
  Outcome outcome;
  outcome.prepared = files.runner->prepareConfiguration(
      request, named ? std::optional<std::string>(kServerURL) : std::nullopt,
      managed ? std::optional<std::string>(kServerAPIBaseURL) : std::nullopt,
      managed ? std::optional<std::string>(kPublicMCPEndpoint) : std::nullopt,
      named ? std::optional<std::string>("typed-token") : std::nullopt, handed);
  outcome.detectorCalls = files.detectorCalls();
  outcome.namesAfter = namesIn(files.privateFolder());
  // Holds for the named row too, because a typed token is used without being saved. A token taken
  // from the tunnel file would add a name here.
  EXPECT_EQ(outcome.namesAfter, namesBefore) << "prepareConfiguration wrote a file";
  // Texts are compared with the home folder in place.
  outcome.prepared.environment = [&] {
    std::string text = outcome.prepared.environment;
    // Searches from the start again after each replacement and ends when the path no longer
    // occurs. That needs a home path that is not empty and not contained in "{HOME}", otherwise
    // the loop would not finish.
    for (std::size_t at; (at = text.find(files.paths.home.string())) != std::string::npos;) {
      text.replace(at, files.paths.home.string().size(), "{HOME}");
    }
    return text;
  }();
  return outcome;
}

TEST(ConfigurationRendering, GoldenTable) {
  for (const Row& row : goldenRows()) {
    // Both sources of the present text must give the same result, so each row runs twice against
    // one expectation.
    for (bool handedIn : {false, true}) {
      SCOPED_TRACE(row.name + (handedIn ? " (bytes handed in)" : " (read from disk)"));
      Outcome outcome = prepare(row, handedIn);
      EXPECT_EQ(outcome.prepared.environment, joined(row.environment));
      EXPECT_EQ(outcome.prepared.tunnelEnvironment, joined(row.tunnel));
      EXPECT_EQ(outcome.detectorCalls, row.detectorCalls);

      // The credentials are also returned beside the text. Reading them back from it proves that
      // the caller is told the same key and password that would be written.
      std::map<std::string, std::string> written =
          config::ManagedEnvironment::parseValues(outcome.prepared.environment);
      EXPECT_EQ(outcome.prepared.authToken, written["KESTREL_AUTH_TOKEN"]);
      EXPECT_EQ(outcome.prepared.oauthPassword, written["KESTREL_OAUTH_PASSWORD"]);
      if (row.mode == TunnelMode::named) {
        EXPECT_EQ(outcome.prepared.tunnelToken, std::optional<std::string>("typed-token"));
      } else {
        EXPECT_EQ(outcome.prepared.tunnelToken, std::nullopt);
      }
    }
  }
}

TEST(ConfigurationRendering, HandedBytesStandForTheFile) {
  InstallerFiles files;
  writeFile(files.paths.configurationFile(), "KESTREL_AUTH_TOKEN=key-on-disk\n");
  // The third draw check below needs this call to go through the same runner as the first two, so
  // that the draws are counted on.
  auto accessKey = [&](std::optional<std::optional<std::string>> handed) {
    return files.runner
        ->prepareConfiguration({}, std::nullopt, kServerAPIBaseURL, kPublicMCPEndpoint,
                               std::nullopt, handed)
        .authToken;
  };
  EXPECT_EQ(accessKey(std::nullopt), "key-on-disk");
  EXPECT_EQ(accessKey(std::optional<std::string>("KESTREL_AUTH_TOKEN=key-handed-in\n")),
            "key-handed-in");
  // An engaged "no file" means no file, whatever lies on disk: a new key is drawn.
  int drawn = files.randomDraws();
  // The earlier calls found a key but no secret and so drew as well; the count is therefore read
  // just before this call instead of assumed. The key is the first draw of a run, hence drawn + 1.
  EXPECT_EQ(accessKey(std::optional<std::string>()), InstallerFiles::draw(drawn + 1, 32));
}

// Puts one obstacle after another at the path of kestrel.env, clearing it each time so that the
// next one can take its place.
TEST(ConfigurationRendering, ReadFailuresPassThroughAndBadTextIsRefused) {
  InstallerFiles files;
  auto prepare = [&] {
    files.runner->prepareConfiguration({}, std::nullopt, kServerAPIBaseURL, kPublicMCPEndpoint,
                                       std::nullopt);
  };

  // Makes the configuration path itself a folder, so reading it as a file fails. It also creates
  // the parent folder, which remains after remove_all and which mkfifo needs.
  fs::create_directories(files.paths.configurationFile() / "inside");
  EXPECT_THROW(prepare(), std::system_error);
  fs::remove_all(files.paths.configurationFile());

  // Opening a pipe for reading normally waits until a writer appears, so a plain read would hang
  // the installer here. ASSERT stops the test if the pipe could not be made.
  ASSERT_EQ(::mkfifo(files.paths.configurationFile().c_str(), 0600), 0);
  bool refused = false;
  EXPECT_TRUE(returnsAtOnce(
      [&] {
        // The exception is caught inside the call and noted in `refused`; returnsAtOnce then
        // judges only whether the call came back, and the kind of failure is checked after it.
        try {
          prepare();
        } catch (const std::system_error&) {
          refused = true;
        }
      },
      files.paths.configurationFile()));
  EXPECT_TRUE(refused);
  fs::remove(files.paths.configurationFile());

  // A dangling link is no file at all.
  fs::create_symlink(files.privateFolder() / "gone.env", files.paths.configurationFile());
  EXPECT_NO_THROW(prepare());
  // Removes the link itself, not its target, and so frees the path for the next file.
  fs::remove(files.paths.configurationFile());

  // The bytes 0xFF and 0xFE occur nowhere in valid UTF-8, so this text cannot be decoded at any
  // position.
  writeFile(files.paths.configurationFile(), "KESTREL_AUTH_TOKEN=\xff\xfe\n");
  try {
    prepare();
    ADD_FAILURE() << "invalid UTF-8 accepted";
  } catch (const config::ValidationError& error) {
    EXPECT_EQ(error.message, config::kKestrelConfigurationNotUtf8);
  }
}

// The message of the ValidationError `call` throws; empty when it throws none.
template <class Call>
std::string messageOf(Call call) {
  // Only ValidationError is caught. Another exception passes through and fails the test, so it is
  // not mistaken for "no message".
  try {
    call();
  } catch (const config::ValidationError& error) {
    return error.message;
  }
  return "";
}

TEST(ConfigurationRendering, MissingInputsAreRefusedWithTheirMessages) {
  InstallerFiles files;
  // The request carries the address, yet the third check leaves the separate address argument
  // empty and must still be refused: the runner goes by the argument.
  InstallRequest named{TunnelMode::named, kServerURL, ""};
  EXPECT_EQ(messageOf([&] {
              files.runner->prepareConfiguration({}, std::nullopt, std::nullopt, kPublicMCPEndpoint,
                                                 std::nullopt);
            }),
            kManagedConfigurationMissingServerAPIOrigin);
  EXPECT_EQ(messageOf([&] {
              files.runner->prepareConfiguration({}, std::nullopt, kServerAPIBaseURL, std::nullopt,
                                                 std::nullopt);
            }),
            kManagedConfigurationMissingPublicMCPEndpoint);
  EXPECT_EQ(messageOf([&] {
              files.runner->prepareConfiguration(named, std::nullopt, kServerAPIBaseURL,
                                                 kPublicMCPEndpoint, "typed-token");
            }),
            kCustomDomainMissingPublicAddress);
  // Plain mode needs neither managed input.
  InstallerFiles plain(plainIdentity());
  EXPECT_NO_THROW(plain.runner->prepareConfiguration({}, std::nullopt, std::nullopt, std::nullopt,
                                                     std::nullopt));
}

// Each test gets its own fixture object and so its own files. The lookup order under test is typed
// token, saved token, then TUNNEL_TOKEN in the tunnel file.
class NamedTunnelToken : public ::testing::Test {
 protected:
  std::optional<std::string> tokenFor(std::optional<std::string> typed) {
    return files.runner
        ->prepareConfiguration({TunnelMode::named, kServerURL, ""}, kServerURL, kServerAPIBaseURL,
                               kPublicMCPEndpoint, typed)
        .tunnelToken;
  }
  // Runs the same path as tokenFor and drops the token, so an empty answer means that a token was
  // found and accepted.
  std::string messageFor(std::optional<std::string> typed) {
    return messageOf([&] { tokenFor(typed); });
  }
  void saveToken(const std::string& token) { config::TunnelTokenStore{files.paths}.persist(token); }
  void writeTunnelEnvironment(const std::string& text) {
    writeFile(files.paths.tunnelEnvironmentFile(), text);
  }

  InstallerFiles files;
};

// All three sources hold a different token, so the result shows which one won. Blanks and the line
// feed around the typed token are trimmed before it is judged, and the stored one must be
// unchanged afterwards.
TEST_F(NamedTunnelToken, TypedTokenComesFirstAndIsNotSaved) {
  saveToken("saved-token");
  writeTunnelEnvironment("TUNNEL_TOKEN=env-token\n");
  EXPECT_EQ(tokenFor(" typed-token \n"), "typed-token");
  EXPECT_EQ(config::TunnelTokenStore{files.paths}.storedToken(), "saved-token");
}

TEST_F(NamedTunnelToken, SavedTokenComesBeforeTheTunnelFile) {
  saveToken("saved-token");
  writeTunnelEnvironment("TUNNEL_TOKEN=env-token\n");
  EXPECT_EQ(tokenFor(std::nullopt), "saved-token");
}

TEST_F(NamedTunnelToken, TokenOfTheTunnelFileIsSavedAsTheOnlyWrite) {
  writeTunnelEnvironment("KESTREL_TUNNEL_MODE=named\nTUNNEL_TOKEN=' env-token '\n");
  // Taken after the tunnel file is written, so the comparison shows only what prepareConfiguration
  // itself adds.
  std::vector<std::string> before = namesIn(files.privateFolder());
  EXPECT_EQ(tokenFor(std::nullopt), "env-token");

  std::vector<std::string> after = namesIn(files.privateFolder());
  before.push_back("cloudflare-tunnel-token");
  // The new name was appended at the end, but the lists are compared element by element, so it has
  // to move to its sorted place.
  std::sort(before.begin(), before.end());
  EXPECT_EQ(after, before);
  // The token is stored trimmed, ' env-token ' becoming env-token, and readable by its owner
  // alone. The store refuses a file with wider access, so mode 0600 is needed for the next read.
  EXPECT_EQ(readFile(files.paths.tunnelTokenFile()), "env-token");
  EXPECT_EQ(modeOf(files.paths.tunnelTokenFile()), 0600);
  EXPECT_FALSE(fs::exists(files.paths.configurationFile()));
}

TEST_F(NamedTunnelToken, NoTokenAnywhereAsksForOne) {
  EXPECT_EQ(messageFor(std::nullopt), kEnterTunnelToken);
  // A token of blanks counts as none: the user is asked for one just as when the file is missing,
  // and nothing is saved.
  writeTunnelEnvironment("KESTREL_TUNNEL_MODE=named\nTUNNEL_TOKEN='  '\n");
  EXPECT_EQ(messageFor(std::nullopt), kEnterTunnelToken);
  EXPECT_FALSE(fs::exists(files.paths.tunnelTokenFile()));
}

TEST_F(NamedTunnelToken, StoreRefusalsPassThroughUnchanged) {
  EXPECT_EQ(messageFor("first line\nsecond line"), config::kTunnelTokenNotSingleLine);
  // One character above the limit is the shortest token that is too long.
  EXPECT_EQ(messageFor(std::string(config::kMaximumTunnelTokenSize + 1, 't')),
            config::kTunnelTokenInvalidLength);

  // A saved token open to others: the store's own refusal, word for word.
  writeFile(files.paths.tunnelTokenFile(), "saved-token", 0644);
  // Asks the store directly for the expected wording, so the test holds when that wording changes.
  // The check for a non-empty text matters: messageOf gives "" when nothing is thrown, and two
  // empty answers would compare equal.
  std::string storeRefusal =
      messageOf([&] { config::TunnelTokenStore{files.paths}.storedToken(); });
  ASSERT_FALSE(storeRefusal.empty());
  EXPECT_EQ(messageFor(std::nullopt), storeRefusal);
  // The saved token is looked up before the tunnel file, so it must go before the refusal of the
  // tunnel file can be reached.
  fs::remove(files.paths.tunnelTokenFile());

  writeFile(files.paths.tunnelEnvironmentFile(), "TUNNEL_TOKEN=env-token\n", 0644);
  std::string activeRefusal =
      messageOf([&] { config::TunnelTokenStore{files.paths}.activeTunnelToken(); });
  ASSERT_FALSE(activeRefusal.empty());
  EXPECT_EQ(messageFor(std::nullopt), activeRefusal);
}

// Uses a runner without the scripted draws. Plain identity is chosen because there the password is
// drawn on its own; under a managed one it would equal the key.
TEST(ConfigurationRendering, RealGeneratorDrawsFreshLowercaseHex) {
  InstallerFiles files(plainIdentity());
  InstallerRunner real(files.service);
  auto isLowerHex = [](const std::string& text) {
    return text.find_first_not_of("0123456789abcdef") == std::string::npos;
  };
  PreparedConfiguration first =
      real.prepareConfiguration({}, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  // Nothing was written by the first call, so this one finds no credentials either and must draw
  // all of them again.
  PreparedConfiguration second =
      real.prepareConfiguration({}, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  std::string secret =
      config::ManagedEnvironment::parseValues(first.environment)["KESTREL_OAUTH_TOKEN_SECRET"];
  // Each byte becomes two hex digits: 32 bytes give 64 characters for key and secret, 12 bytes
  // give 24 for the password.
  EXPECT_EQ(first.authToken.size(), 64u);
  EXPECT_EQ(first.oauthPassword.size(), 24u);
  EXPECT_EQ(secret.size(), 64u);
  EXPECT_TRUE(isLowerHex(first.authToken) && isLowerHex(first.oauthPassword) && isLowerHex(secret));
  EXPECT_NE(first.authToken, second.authToken);
  EXPECT_NE(first.oauthPassword, second.oauthPassword);
  EXPECT_NE(first.authToken, secret);
}

TEST(RenderEnvironment, ValuesReadBackUnchangedThroughTheReader) {
  // Each value holds something a reader of such files could treat specially: quotes, backslashes,
  // a second equals sign, a leading #, $ expansion, outer blanks or nothing at all. All must come
  // back byte for byte.
  const std::map<std::string, std::string> values = {
      {"SINGLE", "it's 'quoted'"},
      {"QUOTES_ONLY", "''"},
      {"BACKSLASH", "C:\\path\\ and \\'"},
      {"DOUBLE", "say \"hi\""},
      {"EQUALS", "a=b=c"},
      {"HASH", "#not a comment"},
      {"DOLLAR", "$HOME ${PATH} `x`"},
      {"BLANKS", "  padded\twith tabs  "},
      {"UNICODE", "ünïcødé 漢字 \u00a0nbsp"},
      {"EMPTY", ""},
  };
  std::string text = InstallerRunner::renderEnvironment(values);
  EXPECT_EQ(config::ManagedEnvironment::parseValues(text), values);
  // A single quote cannot stand inside single quotes, so it is written by closing them, adding an
  // escaped quote and opening them again: it's becomes 'it'\''s'. The names come out sorted, A
  // before B, whatever order they were given in.
  EXPECT_EQ(InstallerRunner::renderEnvironment({{"B", "it's"}, {"A", ""}}), "A=''\nB='it'\\''s'\n");
  EXPECT_EQ(InstallerRunner::renderEnvironment({}), "\n");
}

TEST(RenderEnvironment, UnusualValuesSurviveAnInstall) {
  InstallerFiles files;
  // Inside single quotes a backslash is an ordinary character, so the two in CUSTOM_A stay two
  // after reading and after the install.
  std::string present = std::string(kManagedKeys) +
                        "CUSTOM_A='it'\\''s \"q\" a=b #h $X \\\\ ü'\nCUSTOM_EMPTY=''\n";
  std::map<std::string, std::string> before = config::ManagedEnvironment::parseValues(present);
  PreparedConfiguration prepared = files.runner->prepareConfiguration(
      {}, std::nullopt, kServerAPIBaseURL, kPublicMCPEndpoint, std::nullopt,
      std::optional<std::string>(present));
  std::map<std::string, std::string> after =
      config::ManagedEnvironment::parseValues(prepared.environment);
  EXPECT_EQ(after["CUSTOM_A"], before["CUSTOM_A"]);
  // Comparing with `before` alone would also pass if both readings were wrong in the same way, so
  // the value is checked against a literal too.
  EXPECT_EQ(after["CUSTOM_A"], "it's \"q\" a=b #h $X \\\\ ü");
  // Must come before the lookup, because operator[] adds a missing name with an empty value and
  // the next check would then pass without the setting.
  ASSERT_TRUE(after.contains("CUSTOM_EMPTY"));
  EXPECT_EQ(after["CUSTOM_EMPTY"], "");
}

TEST(RenderEnvironment, LineBreaksAndNulAreRefusedBeforeAnyWrite) {
  // The last three line breaks are given as UTF-8 bytes: U+0085, U+2028 and U+2029. NUL is built
  // by count, since a literal would end at it and give an empty string.
  const std::vector<std::pair<std::string, std::string>> breaks = {
      {"LF", "\n"},          {"CR", "\r"},
      {"VT", "\v"},          {"FF", "\f"},
      {"NEL", "\xC2\x85"},   {"LINE SEPARATOR", "\xE2\x80\xA8"},
      {"PARAGRAPH SEPARATOR", "\xE2\x80\xA9"}, {"NUL", std::string(1, '\0')},
  };
  for (const auto& [name, character] : breaks) {
    SCOPED_TRACE(name);
    // The character sits in the middle of the value. If it were written out, the rest would begin
    // a line of its own and could be read as a second setting.
    std::string endpoint = std::string(kPublicMCPEndpoint) + character + "KESTREL_AUTH_TOKEN=evil";
    EXPECT_EQ(messageOf([&] { InstallerRunner::renderEnvironment({{"K", endpoint}}); }),
              config::kConfigurationValueBreaksLine);

    // Named mode whose token would be saved from cloudflared.env: the refusal comes first.
    InstallerFiles files;
    writeFile(files.paths.tunnelEnvironmentFile(), "TUNNEL_TOKEN=env-token\n");
    std::vector<std::string> namesBefore = namesIn(files.privateFolder());
    EXPECT_EQ(messageOf([&] {
                files.runner->prepareConfiguration({TunnelMode::named, kServerURL, ""}, kServerURL,
                                                   kServerAPIBaseURL, endpoint, std::nullopt);
              }),
              config::kConfigurationValueBreaksLine);
    // Equal names show that the token file was not created: the values must be checked before the
    // token from the tunnel file is saved, or a refused install would leave a file behind.
    EXPECT_EQ(namesIn(files.privateFolder()), namesBefore);
  }
  // A present value read from the file cannot hold a break; a blank stays.
  EXPECT_NO_THROW(InstallerRunner::renderEnvironment({{"K", "\t\u00a0\u3000"}}));
}

}  // namespace
}  // namespace tessel::install::testing
