/*
 * Checks how a tunnel token is stored, read back and taken from cloudflared.env. Each table row
 * prepares the product folder, runs one of three operations and compares the refusal message, the
 * returned token and the item left at the token path. Tokens are compared through helpers that
 * reveal only lengths or digests, so a failure does not print them. Separate tests cover folder
 * permissions, oversized files, files of another account, the shared validation and the stored
 * words for the tunnel mode.
 */
#include "config/service/tunnel_token_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "base/sha256.h"
#include "base/testing/case_name.h"
#include "base/testing/file_checks.h"
#include "base/testing/temporary_folder.h"
#include "config/messages.h"
#include "config/service/tunnel_mode.h"
#include "config/testing/test_runtime_context.h"
#include "config/validation_error.h"

namespace tessel::config {
namespace {

namespace fs = std::filesystem;

// Only has to differ from the account running the test, which is root wherever this is used.
constexpr uid_t kOtherUser = 65534;

using tessel::testing::writeFile;

// What lies at `path`, for comparing before and after; a file's content shows only as its
// digest, so a token never reaches the test output.
std::string describeItem(const fs::path& path) {
  // `lstat` describes a link itself instead of its target, so replacing a link with a file shows
  // up as a change.
  struct stat status;
  if (::lstat(path.c_str(), &status) != 0) return "nothing";
  if (S_ISLNK(status.st_mode)) return "link to " + fs::read_symlink(path).string();
  if (!S_ISREG(status.st_mode)) return "not a regular file";
  std::ifstream in(path, std::ios::binary);
  std::string content(std::istreambuf_iterator<char>(in), {});
  // Four octal digits and the closing NUL need five bytes. The mask drops the file type bits, so a
  // private file prints as "0600".
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
  return std::string("file ") + mode + " of " + std::to_string(content.size()) + " bytes, sha256 " +
         base::sha256Hex(content);
}

// A file of `content` with mode 0600, described as describeItem would.
std::string privateFileHolding(const std::string& content) {
  // The wording must match `describeItem` exactly, since the two strings are compared. A 12-byte
  // token gives "file 0600 of 12 bytes, sha256 " and then the digest.
  return "file 0600 of " + std::to_string(content.size()) + " bytes, sha256 " +
         base::sha256Hex(content);
}

// A token as test output may show it: its length only.
std::string maskedToken(const std::optional<std::string>& token) {
  // Keeps an absent token apart from an empty one, which would read "a token of 0 bytes".
  return token ? "a token of " + std::to_string(token->size()) + " bytes" : "no token";
}

// Compares tokens without printing them.
::testing::AssertionResult sameToken(const std::optional<std::string>& actual,
                                     const std::optional<std::string>& expected) {
  // EXPECT_EQ would print both values on a mismatch; this result carries only the masked forms.
  if (actual == expected) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "got " << maskedToken(actual) << ", expected " << maskedToken(expected);
}

enum class Operation { persist, storedToken, activeTunnelToken };

// Rows are filled by position, so the order of the members matters. `token` is compared in each
// row and stays empty for `persist` and for refusals. `tokenFileAfter` is looked at only when
// `persist` succeeds.
struct TokenCase {
  const char* name;
  // Lays out the product folder before the call.
  std::function<void(const AppPaths&)> arrange;
  Operation operation;
  // The text handed to persist.
  std::string input;
  // The refusal; empty when the call succeeds.
  std::string_view message;
  // What storedToken or activeTunnelToken returns.
  std::optional<std::string> token;
  // What persist leaves at the token path, as describeItem gives it.
  std::string tokenFileAfter;
};

// Names the case, never its token.
void PrintTo(const TokenCase& c, std::ostream* out) { *out << c.name; }

// For rows where `persist` has to start from an untouched folder, or where there is nothing to
// read.
void nothing(const AppPaths&) {}

// The mode is passed each time because the rows test how the store reacts to it.
void tokenFile(const AppPaths& paths, const std::string& content, mode_t mode) {
  writeFile(paths.tunnelTokenFile(), content, mode);
}

void environmentFile(const AppPaths& paths, const std::string& content, mode_t mode) {
  writeFile(paths.tunnelEnvironmentFile(), content, mode);
}

class TunnelTokenStoreTest : public ::testing::Test {
 protected:
  // Built anew on each call from the same temporary folder, so separate calls within a test name
  // the same files.
  AppPaths paths() const {
    return AppPaths{folder_.path(), folder_.path() / "Tessel Test.app",
                    DesktopProductIdentity::test()};
  }
  TunnelTokenStore store() const { return TunnelTokenStore{paths()}; }

  tessel::testing::TemporaryFolder folder_;
  testing::TestRuntimeContext context_;
};

// Adds the parameter through the interface class because the base already derives from
// ::testing::Test; TestWithParam would bring in a second copy of it.
class TokenCaseTest : public TunnelTokenStoreTest,
                      public ::testing::WithParamInterface<TokenCase> {};

TEST_P(TokenCaseTest, BehavesAsListed) {
  const TokenCase& c = GetParam();
  // Must run before the snapshot below, or the prepared file would look like a change made by the
  // call.
  c.arrange(paths());
  fs::path file = paths().tunnelTokenFile();
  std::string before = describeItem(file);

  // Stays empty when the call throws or when the operation is `persist`, which is what those rows
  // list.
  std::optional<std::string> token;
  std::string refusal;
  // Only ValidationError counts as a refusal. An exception of another type leaves the body, and
  // GoogleTest reports it as a failure.
  try {
    switch (c.operation) {
      case Operation::persist: store().persist(c.input); break;
      case Operation::storedToken: token = store().storedToken(); break;
      case Operation::activeTunnelToken: token = store().activeTunnelToken(); break;
    }
  } catch (const ValidationError& error) {
    refusal = error.message;
  }

  // An empty message on both sides means that the call went through.
  EXPECT_EQ(refusal, c.message);
  if (!c.message.empty() || c.operation != Operation::persist) {
    // Refusals and reads leave the token file as it was.
    EXPECT_EQ(describeItem(file), before);
  } else {
    EXPECT_EQ(describeItem(file), c.tokenFileAfter);
  }
  EXPECT_TRUE(sameToken(token, c.token));
}

// The limit from both sides: 16,384 bytes pass and one more is refused. The text has no blanks, so
// trimming cannot change its length.
const std::string kMaximal(16384, 't');
const std::string kOneTooMany(16385, 't');
// 5,462 three-byte characters: fewer than 16,384 characters, 16,386 bytes.
std::string euros() {
  // 5,461 of these characters would take 16,383 bytes and still fit, so 5,462 is the smallest
  // count that goes over the limit.
  std::string text;
  for (int i = 0; i < 5462; ++i) text += "\u20AC";
  return text;
}

// Blanks and line ends around a token are trimmed, while the same characters inside it are
// refused: "\n" may end a token but not split "abc\ndef". The message depends on the source: an
// overlong token is an invalid length for `persist` and `activeTunnelToken`, but an invalid format
// for `storedToken`. Texts holding NUL are built with an explicit length, because a string made
// from a plain literal would end at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Cases, TokenCaseTest,
    ::testing::Values(
        // persist
        TokenCase{"persist stores a padded token bare", nothing, Operation::persist,
                  " \t\u00A0eyJhIjoiYiJ9 \n", "", std::nullopt, privateFileHolding("eyJhIjoiYiJ9")},
        TokenCase{"persist refuses blanks and line feeds only", nothing, Operation::persist,
                  " \n\t \r\n\u2028", kTunnelTokenEmpty, std::nullopt, ""},
        TokenCase{"persist accepts 16,384 bytes", nothing, Operation::persist, kMaximal, "",
                  std::nullopt, privateFileHolding(kMaximal)},
        TokenCase{"persist refuses 16,385 bytes", nothing, Operation::persist, kOneTooMany,
                  kTunnelTokenInvalidLength, std::nullopt, ""},
        TokenCase{"persist counts bytes, not characters", nothing, Operation::persist, euros(),
                  kTunnelTokenInvalidLength, std::nullopt, ""},
        TokenCase{"persist refuses two lines", nothing, Operation::persist, "abc\ndef",
                  kTunnelTokenNotSingleLine, std::nullopt, ""},
        TokenCase{"persist refuses a carriage return inside", nothing, Operation::persist,
                  "abc\rdef", kTunnelTokenNotSingleLine, std::nullopt, ""},
        TokenCase{"persist refuses a NUL inside", nothing, Operation::persist,
                  std::string("abc\0def", 7), kTunnelTokenNotSingleLine, std::nullopt, ""},
        TokenCase{"persist refuses a control character inside", nothing, Operation::persist,
                  "abc\x1B[0mdef", kTunnelTokenNotSingleLine, std::nullopt, ""},
        TokenCase{"persist refuses a line separator inside", nothing, Operation::persist,
                  "abc\u2028def", kTunnelTokenNotSingleLine, std::nullopt, ""},
        TokenCase{"persist refuses text that is not UTF-8", nothing, Operation::persist,
                  "abc\xFF", kUnableToEncodeTunnelToken, std::nullopt, ""},
        TokenCase{"persist refuses a link at the token path",
                  [](const AppPaths& p) {
                    // The link leads to a private regular file, so the link itself is the reason
                    // for the refusal. The comparison afterwards also shows that it was not
                    // replaced.
                    tokenFile(p, "old", 0600);
                    fs::rename(p.tunnelTokenFile(), p.applicationSupportDirectory() / "real");
                    fs::create_symlink("real", p.tunnelTokenFile());
                  },
                  Operation::persist, "new", kTunnelTokenPathNotSecure, std::nullopt, ""},
        TokenCase{"persist refuses a dangling link",
                  [](const AppPaths& p) {
                    fs::create_directories(p.applicationSupportDirectory());
                    // A check that follows links would find nothing here and take the path for
                    // free.
                    fs::create_symlink("/nonexistent/token", p.tunnelTokenFile());
                  },
                  Operation::persist, "new", kTunnelTokenPathNotSecure, std::nullopt, ""},
        TokenCase{"persist refuses a folder at the token path",
                  [](const AppPaths& p) { fs::create_directories(p.tunnelTokenFile()); },
                  Operation::persist, "new", kTunnelTokenPathNotSecure, std::nullopt, ""},
        TokenCase{"persist replaces a 0644 file with a 0600 one",
                  [](const AppPaths& p) { tokenFile(p, "old", 0644); }, Operation::persist,
                  "new-token", "", std::nullopt, privateFileHolding("new-token")},
        // storedToken
        TokenCase{"storedToken without a file", nothing, Operation::storedToken, "", "",
                  std::nullopt, ""},
        TokenCase{"storedToken reads 16,384 bytes",
                  [](const AppPaths& p) { tokenFile(p, kMaximal, 0600); }, Operation::storedToken,
                  "", "", kMaximal, ""},
        TokenCase{"storedToken trims what it reads",
                  [](const AppPaths& p) { tokenFile(p, " tok \n", 0400); },
                  Operation::storedToken, "", "", "tok", ""},
        TokenCase{"storedToken ignores the owner's bits",
                  [](const AppPaths& p) { tokenFile(p, "tok", 0700); }, Operation::storedToken,
                  "", "", "tok", ""},
        TokenCase{"storedToken refuses a 0644 file",
                  [](const AppPaths& p) { tokenFile(p, "tok", 0644); }, Operation::storedToken,
                  "", kTunnelTokenPermissionsUnsafe, std::nullopt, ""},
        TokenCase{"storedToken refuses a link",
                  [](const AppPaths& p) {
                    // The target would be accepted if it stood at the token path itself, so this
                    // refusal too is about the link.
                    tokenFile(p, "tok", 0600);
                    fs::rename(p.tunnelTokenFile(), p.applicationSupportDirectory() / "real");
                    fs::create_symlink("real", p.tunnelTokenFile());
                  },
                  Operation::storedToken, "", kTunnelTokenPathNotSecure, std::nullopt, ""},
        TokenCase{"storedToken refuses a dangling link",
                  [](const AppPaths& p) {
                    fs::create_directories(p.applicationSupportDirectory());
                    // Must not be taken for a missing file, which would give no token and no
                    // error.
                    fs::create_symlink("missing", p.tunnelTokenFile());
                  },
                  Operation::storedToken, "", kTunnelTokenPathNotSecure, std::nullopt, ""},
        TokenCase{"storedToken refuses a named pipe at once",
                  [](const AppPaths& p) {
                    fs::create_directories(p.applicationSupportDirectory());
                    // Mode 0600 rules out a refusal over permissions, which leaves the kind of
                    // item as the cause. A plain open for reading would wait here for a writer.
                    ASSERT_EQ(::mkfifo(p.tunnelTokenFile().c_str(), 0600), 0);
                  },
                  Operation::storedToken, "", kTunnelTokenPathNotSecure, std::nullopt, ""},
        TokenCase{"storedToken refuses two lines",
                  [](const AppPaths& p) { tokenFile(p, "abc\ndef", 0600); },
                  Operation::storedToken, "", kTunnelTokenNotSingleLine, std::nullopt, ""},
        TokenCase{"storedToken refuses an empty file",
                  [](const AppPaths& p) { tokenFile(p, "", 0600); }, Operation::storedToken, "",
                  kTunnelTokenEmpty, std::nullopt, ""},
        TokenCase{"storedToken refuses more than 16,384 bytes",
                  [](const AppPaths& p) { tokenFile(p, kOneTooMany, 0600); },
                  Operation::storedToken, "", kTunnelTokenFormatInvalid, std::nullopt, ""},
        TokenCase{"storedToken refuses text that is not UTF-8",
                  [](const AppPaths& p) { tokenFile(p, "tok\xC0\xAF", 0600); },
                  Operation::storedToken, "", kTunnelTokenFormatInvalid, std::nullopt, ""},
        // activeTunnelToken
        TokenCase{"activeTunnelToken without cloudflared.env", nothing,
                  Operation::activeTunnelToken, "", "", std::nullopt, ""},
        TokenCase{"activeTunnelToken reads the last TUNNEL_TOKEN",
                  [](const AppPaths& p) {
                    // The later line wins, the `export` prefix is allowed, and the value loses
                    // first its quotes and then its blanks: "' second '" becomes "second".
                    environmentFile(p,
                                    "KESTREL_TUNNEL_MODE=named\nTUNNEL_TOKEN=first\n"
                                    "export TUNNEL_TOKEN=' second '\n",
                                    0600);
                  },
                  Operation::activeTunnelToken, "", "", "second", ""},
        TokenCase{"activeTunnelToken gives nothing for an empty quoted value",
                  [](const AppPaths& p) {
                    // An empty value means that no token is set, even in named mode. An empty
                    // token file, by contrast, is refused by `storedToken`.
                    environmentFile(p, "KESTREL_TUNNEL_MODE=named\nTUNNEL_TOKEN=''\n", 0600);
                  },
                  Operation::activeTunnelToken, "", "", std::nullopt, ""},
        TokenCase{"activeTunnelToken gives nothing without the key",
                  [](const AppPaths& p) {
                    environmentFile(p, "KESTREL_TUNNEL_MODE=quick\n", 0600);
                  },
                  Operation::activeTunnelToken, "", "", std::nullopt, ""},
        TokenCase{"activeTunnelToken refuses a value too long",
                  [](const AppPaths& p) {
                    // The whole file is only 16,399 bytes, so the limit on the token refuses it
                    // and not the one on the file.
                    environmentFile(p, "TUNNEL_TOKEN=" + kOneTooMany + "\n", 0600);
                  },
                  Operation::activeTunnelToken, "", kTunnelTokenInvalidLength, std::nullopt, ""},
        TokenCase{"activeTunnelToken refuses a value holding NUL",
                  [](const AppPaths& p) {
                    // The length counts 13 bytes up to and including the equals sign, then two
                    // quotes, "a", NUL, "b" and the line feed: 19 in all.
                    environmentFile(p, std::string("TUNNEL_TOKEN='a\0b'\n", 19), 0600);
                  },
                  Operation::activeTunnelToken, "", kTunnelTokenNotSingleLine, std::nullopt, ""},
        TokenCase{"activeTunnelToken refuses a 0644 cloudflared.env",
                  [](const AppPaths& p) { environmentFile(p, "TUNNEL_TOKEN=tok\n", 0644); },
                  Operation::activeTunnelToken, "", kTunnelConfigurationPermissionsTooBroad,
                  std::nullopt, ""},
        TokenCase{"activeTunnelToken refuses a linked cloudflared.env",
                  [](const AppPaths& p) {
                    // The linked file is private and holds a valid token, so nothing but the link
                    // can be at fault.
                    writeFile(p.applicationSupportDirectory() / "elsewhere.env",
                              "TUNNEL_TOKEN=tok\n", 0600);
                    fs::create_symlink("elsewhere.env", p.tunnelEnvironmentFile());
                  },
                  Operation::activeTunnelToken, "", kTunnelConfigurationNotRegularFile,
                  std::nullopt, ""},
        TokenCase{"activeTunnelToken refuses text that is not UTF-8",
                  [](const AppPaths& p) { environmentFile(p, "TUNNEL_TOKEN=t\xFF\n", 0600); },
                  Operation::activeTunnelToken, "", kTunnelConfigurationNotUtf8, std::nullopt,
                  ""}),
    ::tessel::testing::NamedCase());

TEST_F(TunnelTokenStoreTest, PersistMakesTheProductFolderPrivate) {
  fs::path folder = paths().applicationSupportDirectory();
  // Fixes the default permissions for new folders at 0777 less 022, which is 0755, whatever umask
  // the test was started with. The umask belongs to the whole process, so it is put back before
  // the first assertion can end the test.
  mode_t umask = ::umask(022);
  store().persist("tok");
  ::umask(umask);
  struct stat status;
  ASSERT_EQ(::stat(folder.c_str(), &status), 0);
  // The umask above would have left 0755, so 0700 shows that the store narrows the folder itself.
  EXPECT_EQ(status.st_mode & 07777, 0700u);
  // Missing parents such as Library are not the product's: they get default permissions.
  for (fs::path parent = folder.parent_path(); parent != folder_.path();
       parent = parent.parent_path()) {
    // The walk ends below the temporary root, which was there before `persist` ran.
    ASSERT_EQ(::stat(parent.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0755u) << parent;
  }

  // A folder that exists open to others is closed before the token goes in.
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  // The folder exists this time, so its mode has to be corrected rather than set at creation.
  store().persist("tok2");
  ASSERT_EQ(::stat(folder.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0700u);
  // Shows that the second token replaced the first and that `storedToken` accepts what `persist`
  // writes.
  EXPECT_TRUE(sameToken(store().storedToken(), "tok2"));
}

TEST_F(TunnelTokenStoreTest, ActiveTunnelTokenRefusesAnOversizedFileByItsPath) {
  // The valid line comes first, so a read cut off at some limit would still find "tok". The file
  // must be refused as a whole instead.
  environmentFile(paths(), "TUNNEL_TOKEN=tok\n" + std::string(4 * 1024 * 1024, '#'), 0600);
  try {
    store().activeTunnelToken();
    ADD_FAILURE() << "an oversized cloudflared.env was read";
  } catch (const ValidationError& error) {
    // The message names the file, so the expected text is built from this test's own path.
    EXPECT_EQ(error.message, "The configuration file is too large: " +
                                 paths().tunnelEnvironmentFile().string());
  }
}

TEST_F(TunnelTokenStoreTest, RefusesFilesOfAnotherAccount) {
  // Only root may give a file away on common systems, so other accounts skip this test.
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another account needs root";
  tokenFile(paths(), "tok", 0600);
  // Root can still open the file and its mode stays 0600, so the refusal has to come from
  // comparing the owner.
  ASSERT_EQ(::chown(paths().tunnelTokenFile().c_str(), kOtherUser, kOtherUser), 0);
  try {
    store().storedToken();
    ADD_FAILURE() << "another account's token file was read";
  } catch (const ValidationError& error) {
    EXPECT_EQ(error.message, kTunnelTokenPathNotSecure);
  }

  environmentFile(paths(), "TUNNEL_TOKEN=tok\n", 0600);
  // The same situation has its own message here, whereas a foreign token file is reported as an
  // insecure path.
  ASSERT_EQ(::chown(paths().tunnelEnvironmentFile().c_str(), kOtherUser, kOtherUser), 0);
  try {
    store().activeTunnelToken();
    ADD_FAILURE() << "another account's cloudflared.env was read";
  } catch (const ValidationError& error) {
    EXPECT_EQ(error.message, kTunnelConfigurationForeignOwner);
  }
}

TEST_F(TunnelTokenStoreTest, ValidationIsSharedWithTheInstaller) {
  // U+3000 and U+2029 are trimmed at the ends like ASCII blanks, which leaves the three letters.
  EXPECT_TRUE(sameToken(validatedTunnelToken("\u3000abc\u2029"), "abc"));
  // A line separator alone trims to nothing, and an empty token is refused.
  EXPECT_THROW(validatedTunnelToken("\u2028"), ValidationError);
}

// Raw values must match exactly, without the trimming and lower-casing that
// `tunnelModeFromEnvironmentText` applies.
TEST(TunnelModeTest, RawValues) {
  EXPECT_EQ(tunnelModeFromRawValue("none"), TunnelMode::local);
  EXPECT_EQ(tunnelModeFromRawValue("quick"), TunnelMode::quick);
  EXPECT_EQ(tunnelModeFromRawValue("named"), TunnelMode::named);
  // "local" is refused because the word stored for that mode is "none". An unknown word gives no
  // mode here, where reading the environment text would fall back to local.
  for (std::string_view word : {"local", "None", "NAMED", " quick", ""}) {
    EXPECT_EQ(tunnelModeFromRawValue(word), std::nullopt) << word;
  }
  // Going to the raw value and back must return the same mode, so the two functions have to be
  // changed together.
  for (TunnelMode mode : {TunnelMode::local, TunnelMode::quick, TunnelMode::named}) {
    EXPECT_EQ(tunnelModeFromRawValue(rawValue(mode)), mode);
  }
}

}  // namespace
}  // namespace tessel::config
