/*
 * Checks how install results are read from JSON, what the installer's records reveal when printed,
 * and which product identities count as managed. The decoding tests start from one complete object
 * and change a copy of it, so each refusal comes from a single change. The printing tests plant
 * known secrets in the records and search the printed text for them. The last test needs no files
 * or services beyond the fixture and asks runners built for different identities.
 */
#include "install/installer_records.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/json.h"
#include "install/tests/installer_files_fixture.h"

namespace tessel::install::testing {
namespace {

// `ok` and `healthy` differ, as do the texts, so a decoder that mixed up two fields would be
// noticed. The printing test searches for "key-1" and "pass-1", so these two must stay in step
// with it.
base::Json completeResult() {
  return base::Json{{"schema_version", 1},
                    {"ok", true},
                    {"version", "1.4.2"},
                    {"healthy", false},
                    {"local_mcp_url", "http://127.0.0.1:42371/mcp"},
                    {"tunnel_mode", "quick"},
                    {"public_url", "https://a-b.trycloudflare.com"},
                    {"public_mcp_url", "https://a-b.trycloudflare.com/mcp"},
                    {"auth_token", "key-1"},
                    {"oauth_password", "pass-1"}};
}

TEST(InstallResult, DecodesEveryKeyAndIgnoresExtras) {
  base::Json json = completeResult();
  json["extra"] = {{"nested", true}};
  json["schema_version_2"] = "x";
  // The expected value is filled in by position, so a field added or moved in InstallResult has to
  // be followed here.
  EXPECT_EQ(InstallResult::decode(json.dump()),
            (InstallResult{1, true, "1.4.2", false, "http://127.0.0.1:42371/mcp", "quick",
                           "https://a-b.trycloudflare.com", "https://a-b.trycloudflare.com/mcp",
                           "key-1", "pass-1"}));
}

TEST(InstallResult, EveryKeyIsRequiredWithItsType) {
  const std::vector<std::pair<std::string, base::Json>> wrongTypes = {
      {"schema_version", "1"},   {"ok", 1},
      {"version", nullptr},      {"healthy", "true"},
      {"local_mcp_url", 5},      {"tunnel_mode", false},
      {"public_url", {1}},       {"public_mcp_url", base::Json::object()},
      {"auth_token", 12},        {"oauth_password", nullptr},
  };
  // A key added to completeResult without a row in the table fails here instead of going untested.
  ASSERT_EQ(wrongTypes.size(), completeResult().size());
  for (const auto& [key, wrong] : wrongTypes) {
    SCOPED_TRACE(key);
    base::Json missing = completeResult();
    // A misspelt name in the table would remove nothing and is caught here. In the second half of
    // the loop it would only add an extra key, which decoding ignores.
    ASSERT_EQ(missing.erase(key), 1u);
    EXPECT_THROW(InstallResult::decode(missing.dump()), std::invalid_argument);
    base::Json mistyped = completeResult();
    mistyped[key] = wrong;
    EXPECT_THROW(InstallResult::decode(mistyped.dump()), std::invalid_argument);
  }
  base::Json fraction = completeResult();
  // 1.5 is a number, so a check for numbers alone would let it through and might cut it down to
  // the valid 1.
  fraction["schema_version"] = 1.5;
  EXPECT_THROW(InstallResult::decode(fraction.dump()), std::invalid_argument);
  // Well-formed JSON that isn't an object, and then JSON that breaks off, have to fail with the
  // same exception type as a bad key.
  EXPECT_THROW(InstallResult::decode("[]"), std::invalid_argument);
  EXPECT_THROW(InstallResult::decode("{\"ok\": tru"), std::invalid_argument);
}

// Calls PrintTo directly, the function GoogleTest uses to show a value when an assertion fails, so
// the tests see what would reach a test log.
template <class T>
std::string printed(const T& value) {
  std::ostringstream out;
  PrintTo(value, &out);
  return out.str();
}

TEST(InstallerRecords, PrintersMaskEverySecret) {
  InstallResult result = InstallResult::decode(completeResult().dump());
  std::string text = printed(result);
  EXPECT_EQ(text.find("key-1"), std::string::npos) << text;
  EXPECT_EQ(text.find("pass-1"), std::string::npos) << text;
  EXPECT_NE(text.find("authToken: <masked>"), std::string::npos) << text;
  // An empty secret is printed as "" rather than masked, so a reader can tell a missing one from a
  // hidden one.
  result.oauthPassword.clear();
  EXPECT_NE(printed(result).find("oauthPassword: \"\""), std::string::npos);

  std::string request = printed(InstallRequest{config::TunnelMode::named, "https://x.example", "tok-9"});
  EXPECT_EQ(request.find("tok-9"), std::string::npos) << request;
  EXPECT_NE(request.find("https://x.example"), std::string::npos) << request;

  PreparedConfiguration prepared{"KESTREL_AUTH_TOKEN='key-1'\nKESTREL_PORT='42371'\n",
                                 "KESTREL_TUNNEL_MODE='named'\n", "tok-9", "key-1", "pass-1"};
  std::string configuration = printed(prepared);
  // The port isn't secret, but its absence shows that values are left out altogether and only the
  // key names are printed.
  for (const char* secret : {"key-1", "pass-1", "tok-9", "42371"}) {
    EXPECT_EQ(configuration.find(secret), std::string::npos) << configuration;
  }
  EXPECT_NE(configuration.find("KESTREL_AUTH_TOKEN, KESTREL_PORT"), std::string::npos) << configuration;

  std::string snapshot = printed(FileSnapshot{"/p/kestrel.env", "KESTREL_AUTH_TOKEN=key-1\n"});
  // The count is 18 for the key, 1 for '=', 5 for "key-1" and 1 for the line feed, 25 in all.
  EXPECT_EQ(snapshot, "{url: \"/p/kestrel.env\", data: <25 bytes>}");
  // nullopt stands for a file without contents to restore and prints as "none", distinct from a
  // byte count.
  EXPECT_EQ(printed(FileSnapshot{"/p/kestrel.env", std::nullopt}), "{url: \"/p/kestrel.env\", data: none}");
}

TEST(InstallerRunner, ManagedOnlyForTheTwoProductIdentities) {
  using config::DesktopProductIdentity;
  EXPECT_TRUE(InstallerFiles(DesktopProductIdentity::production()).runner->isManaged());
  EXPECT_TRUE(InstallerFiles(DesktopProductIdentity::test()).runner->isManaged());
  std::vector<std::string DesktopProductIdentity::*> fields = {
      &DesktopProductIdentity::productNamespace,       &DesktopProductIdentity::displayName,
      &DesktopProductIdentity::appSupportDirectoryName, &DesktopProductIdentity::logsDirectoryName,
      &DesktopProductIdentity::workDirectoryName,      &DesktopProductIdentity::stateDirectoryName};
  for (auto field : fields) {
    // A new copy for each field keeps the change to one field at a time. A runner that compared
    // only some of the six would still call one of these managed.
    DesktopProductIdentity almost = DesktopProductIdentity::production();
    almost.*field += "x";
    EXPECT_FALSE(InstallerFiles(almost).runner->isManaged()) << almost.*field;
  }
}

}  // namespace
}  // namespace tessel::install::testing
