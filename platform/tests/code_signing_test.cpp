/*
 * Tests code signing end to end: small programs and an app bundle are signed in temporary folders,
 * altered, and then verified under different options. Signing appends a trailer to an executable,
 * with a hash of the bytes before it, and a bundle's main executable also carries a hash of the
 * file that seals the other contents. The file helpers at the top prepare and alter the copies,
 * and one of them repeats path checks through an open descriptor. The bundle tests share a fixture
 * that builds an unsigned bundle, which each test signs and alters in the order it needs. The
 * closing parameter table pairs each alteration with its plain, strict and strict deep verdicts.
 */
#include "platform/code_signing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/sha256.h"
#include "base/testing/file_checks.h"
#include "base/testing/temporary_folder.h"
#include "platform/file_descriptor.h"

// POSIX leaves the declaration of this variable to the program; it is passed to posix_spawn so
// that the child gets the test's own environment.
extern char** environ;

namespace tessel::platform {
namespace {

namespace fs = std::filesystem;

using tessel::testing::readFile;

// Replaces the whole content. Truncating an existing file keeps its permission bits, so rewriting
// a sealed file changes its bytes but not its mode.
void writeBytes(const fs::path& file, const std::string& bytes) {
  // The stream is a temporary, destroyed at the end of this statement, which flushes and closes
  // the file before a caller signs or verifies it.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// A small built program of this repository, copied so that signing changes only the copy.
fs::path copyOfTestProgram(const fs::path& to) {
  // Overwriting lets a caller put the unsigned program back over a signed copy, as the "not signed
  // at all" case does.
  fs::copy_file(TESSEL_BUNDLE_PROBE_PATH, to, fs::copy_options::overwrite_existing);
  fs::permissions(to, fs::perms(0755));
  return to;
}

// Returns the exit code of the program, or -1 when it could not be spawned or was ended by a
// signal, so a result of 0 means that it ran to a normal, successful exit. Only standard output is
// discarded; standard error still reaches the test log.
int runQuietly(const fs::path& program) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // argv needs writable char pointers, which the const path cannot give, so this copy has to live
  // until posix_spawn returns.
  std::string path = program.string();
  char* argv[] = {path.data(), nullptr};
  pid_t pid = 0;
  // posix_spawn returns its error number directly instead of setting errno. The file actions can
  // be destroyed right after it, because they are needed only for the call itself.
  int error = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Verifies the file through an open descriptor instead of its path, so the verifier is not told
// which bundle the file belongs to unless options.bundle names it. Only the verdict is returned;
// use verifyCode directly where the detail text matters.
SignatureVerdict verdictByDescriptor(const fs::path& file, const std::optional<Requirement>& r,
                                     const VerifyOptions& options = {}) {
  FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  return verifyCode(fd.get(), r, options).verdict;
}

const VerifyOptions kStrict{.deep = false, .strict = true};
const VerifyOptions kStrictDeep{.deep = true, .strict = true};

TEST(CodeSigningTest, SignedProgramStillRunsAndVerifies) {
  testing::TemporaryFolder folder;
  fs::path program = copyOfTestProgram(folder.path() / "kestrel");
  // A mode other than the 0755 of the copy helper, so that the later check proves signing kept the
  // mode of the file instead of setting a usual one.
  fs::permissions(program, fs::perms(0750));
  // Must be read before signing: the cdhash is expected to be the SHA-256 of exactly these bytes,
  // and the signed file has to begin with them unchanged.
  std::string original = readFile(program);

  CodeSignature signature = signCode(program, {.identifier = "app.tessel.core"});

  EXPECT_EQ(signature.identifier, "app.tessel.core");
  EXPECT_EQ(signature.requirement, "identifier \"app.tessel.core\"");
  EXPECT_EQ(signature.cdhash, base::sha256Hex(original));
  EXPECT_EQ(signature.resources, std::nullopt);
  EXPECT_EQ(readCodeSignature(program), signature);
  EXPECT_TRUE(readFile(program).starts_with(original));
  EXPECT_EQ(fs::status(program).permissions(), fs::perms(0750));
  // The appended trailer must not disturb loading, so the signed copy is really executed.
  EXPECT_EQ(runQuietly(program), 0);

  Requirement core = identifierRequirement("app.tessel.core");
  SignatureCheck check = verifyCode(program, core, kStrict);
  EXPECT_EQ(check.verdict, SignatureVerdict::valid) << check.detail;
  EXPECT_EQ(check.signature, signature);
  EXPECT_EQ(verdictByDescriptor(program, core, kStrict), SignatureVerdict::valid);
  EXPECT_TRUE(LinuxCodeSigning().isValid(program, core));
}

TEST(CodeSigningTest, AnyChangeOrMissingSignatureFails) {
  struct Case {
    std::string name;
    // Runs on a copy that is already signed, so each case starts from a valid signature and breaks
    // one thing.
    std::function<void(const fs::path&)> change;
    std::optional<Requirement> requirement;
    SignatureVerdict verdict;
  };
  // Picks the byte by its share of the file size: with 1000 bytes, 0.5 gives index 500 and 0 gives
  // index 0. The share has to stay below 1, as 1 would point past the last byte. XOR with 1 flips
  // the lowest bit, so the byte is sure to differ.
  auto flipByteAt = [](double share) {
    return [share](const fs::path& file) {
      std::string bytes = readFile(file);
      bytes[static_cast<std::size_t>(static_cast<double>(bytes.size()) * share)] ^= 0x01;
      writeBytes(file, bytes);
    };
  };
  std::vector<Case> cases = {
      {"untouched", [](const fs::path&) {}, std::nullopt, SignatureVerdict::valid},
      {"one byte of the code changed", flipByteAt(0.5), std::nullopt, SignatureVerdict::invalid},
      {"first byte changed", flipByteAt(0), std::nullopt, SignatureVerdict::invalid},
      {"one byte appended",
       [](const fs::path& file) { writeBytes(file, readFile(file) + "x"); }, std::nullopt,
       SignatureVerdict::invalid},
      {"trailer's JSON broken",
       [](const fs::path& file) {
         std::string bytes = readFile(file);
         // Counts back from the end of the file: the magic comes last, 8 bytes stand before it,
         // and one more step back reaches the last byte of the JSON. If the trailer layout
         // changes, this offset has to follow.
         bytes[bytes.size() - kSignatureMagic.size() - 8 - 1] ^= 0x01;  // its closing brace
         writeBytes(file, bytes);
       },
       std::nullopt, SignatureVerdict::invalid},
      {"trailer's magic changed",
       [](const fs::path& file) {
         std::string bytes = readFile(file);
         // The file ends with the magic, so its last byte belongs to it. Without an intact magic
         // the file must fail just like an unsigned one.
         bytes.back() ^= 0x01;
         writeBytes(file, bytes);
       },
       std::nullopt, SignatureVerdict::invalid},
      {"another identifier required", [](const fs::path&) {},
       identifierRequirement("app.tessel.core"), SignatureVerdict::requirementUnmet},
      {"not signed at all",
       [](const fs::path& file) { copyOfTestProgram(file); }, std::nullopt,
       SignatureVerdict::invalid},
      {"empty file", [](const fs::path& file) { writeBytes(file, ""); }, std::nullopt,
       SignatureVerdict::invalid},
  };
  // Each case gets a fresh folder and a newly signed copy, so no alteration carries over to the
  // next one.
  for (const Case& c : cases) {
    testing::TemporaryFolder folder;
    fs::path program = copyOfTestProgram(folder.path() / "TesselCodingAgent");
    signCode(program, {.identifier = "app.tessel.coding-agent"});
    c.change(program);
    // The same verdict is expected with default and with strict options: these failures must not
    // depend on asking for strictness.
    for (VerifyOptions options : {VerifyOptions{}, kStrict}) {
      SignatureCheck check = verifyCode(program, c.requirement, options);
      EXPECT_EQ(check.verdict, c.verdict) << c.name << ": " << check.detail;
      EXPECT_EQ(verdictByDescriptor(program, c.requirement, options), c.verdict) << c.name;
    }
  }
}

TEST(CodeSigningTest, BytesAfterTheElfImageFailOnlyStrictChecks) {
  testing::TemporaryFolder folder;
  fs::path program = copyOfTestProgram(folder.path() / "kestrel");
  // The bytes are added before signing, so the hash covers them and the signature itself is
  // intact. What fails is only the strict rule that the signed content ends where the ELF image
  // does.
  writeBytes(program, readFile(program) + "smuggled payload");
  signCode(program, {.identifier = "app.tessel.core"});

  EXPECT_EQ(verifyCode(program, std::nullopt).verdict, SignatureVerdict::valid);
  SignatureCheck strict = verifyCode(program, std::nullopt, kStrict);
  EXPECT_EQ(strict.verdict, SignatureVerdict::invalid);
  EXPECT_EQ(strict.detail, "extra bytes after the ELF image");
  // The requirement is met here, so a false result shows that isValid applies the strict rule as
  // well.
  EXPECT_FALSE(LinuxCodeSigning().isValid(program, identifierRequirement("app.tessel.core")));
}

// Bad input is refused with CodeSigningError, while a file that cannot be found gives
// std::system_error, so callers can tell the two apart. The refusals come before the first
// successful signing, so that reading a signature from the program must still fail after them.
TEST(CodeSigningTest, SigningRefusals) {
  testing::TemporaryFolder folder;
  fs::path program = copyOfTestProgram(folder.path() / "kestrel");
  fs::path script = folder.path() / "script";
  writeBytes(script, "#!/bin/sh\nexit 0\n");

  EXPECT_THROW(signCode(script, {.identifier = "app.tessel"}), CodeSigningError);
  EXPECT_THROW(signCode(program, {.identifier = ""}), CodeSigningError);
  // The identifier is placed between quotes in the requirement text, where a quote of its own
  // would end the string early.
  EXPECT_THROW(signCode(program, {.identifier = "a\"b"}), CodeSigningError);
  EXPECT_THROW(signCode(program, {.identifier = "app.tessel", .requirement = "anchor apple"}),
               CodeSigningError);
  EXPECT_THROW(signCode(program, {.identifier = "app.tessel", .certificateLeaf = "xyz"}),
               CodeSigningError);
  EXPECT_THROW(signCode(folder.path() / "missing", {.identifier = "app.tessel"}),
               std::system_error);
  EXPECT_THROW(readCodeSignature(program), CodeSigningError);

  signCode(program, {.identifier = "app.tessel.core"});
  // Kept to prove that a refused second signing leaves the file unchanged byte for byte, not
  // merely still signed.
  std::string signedOnce = readFile(program);
  EXPECT_THROW(signCode(program, {.identifier = "app.tessel"}), CodeSigningError);
  EXPECT_EQ(readFile(program), signedOnce);

  // --force replaces the trailer instead of signing the old one along.
  CodeSignature again = signCode(program, {.identifier = "app.tessel", .force = true});
  std::string signedTwice = readFile(program);
  // find returns the first occurrence, so this position at the very end proves that the magic
  // appears once and no older trailer is left before it.
  EXPECT_EQ(signedTwice.find(kSignatureMagic), signedTwice.size() - kSignatureMagic.size());
  // Compared with the untouched program: the new hash must cover the code alone, without the first
  // trailer.
  EXPECT_EQ(again.cdhash, base::sha256Hex(readFile(TESSEL_BUNDLE_PROBE_PATH)));
  EXPECT_EQ(verifyCode(program, identifierRequirement("app.tessel"), kStrict).verdict,
            SignatureVerdict::valid);
  EXPECT_EQ(readCodeSignature(program), again);
}

// Parsing and printing a requirement gives one fixed spelling. Outer spaces go, hex digits become
// lower case, and the optional equals sign is dropped after identifier but written after
// certificate leaf. A cdhash needs its full 64 digits, so "abcd" is refused, while a leaf as short
// as "ff" is accepted.
TEST(CodeSigningTest, RequirementTexts) {
  std::string hash(64, 'a');
  struct Case {
    std::string text;
    std::optional<std::string> canonical;  // none: refused
  };
  for (const Case& c : std::vector<Case>{
           {"identifier \"app.tessel\"", "identifier \"app.tessel\""},
           {"  identifier = \"app.tessel\"  ", "identifier \"app.tessel\""},
           {"identifier \"app.tessel\" and cdhash H\"" + std::string(64, 'A') + "\"",
            "identifier \"app.tessel\" and cdhash H\"" + hash + "\""},
           {"identifier \"x\" and certificate leaf = H\"0A1b\"",
            "identifier \"x\" and certificate leaf = H\"0a1b\""},
           {"certificate leaf H\"ff\"", "certificate leaf = H\"ff\""},
           {"", std::nullopt},
           {"identifier app.tessel", std::nullopt},
           {"identifier \"\"", std::nullopt},
           {"identifier \"a b\"", std::nullopt},
           {"identifier \"a\" or identifier \"b\"", std::nullopt},
           {"identifier \"a\" and", std::nullopt},
           {"identifier \"a\" extra", std::nullopt},
           {"identifier \"a", std::nullopt},
           {"cdhash H\"abcd\"", std::nullopt},
           {"cdhash \"" + hash + "\"", std::nullopt},
           {"certificate root = H\"ff\"", std::nullopt},
           {"certificate leaf = H\"fg\"", std::nullopt},
           {"anchor apple generic", std::nullopt},
       }) {
    if (c.canonical) {
      EXPECT_EQ(parseRequirement(c.text).text(), *c.canonical) << c.text;
    } else {
      EXPECT_THROW(parseRequirement(c.text), CodeSigningError) << c.text;
    }
  }
}

// Checks requirements against signatures built in memory, with no file involved. Identifiers must
// match as a whole: "app.tessel" does not satisfy "app.tessel.test". Clauses joined by "and" must
// all hold, so a matching cdhash does not make up for another identifier.
TEST(CodeSigningTest, RequirementSatisfaction) {
  std::string cdhash(64, 'c');
  CodeSignature adHoc{.format = std::string(kSignatureFormat),
                      .identifier = "app.tessel",
                      .requirement = "identifier \"app.tessel\"",
                      .cdhash = cdhash};
  // Differs from the ad hoc signature only in its certificate leaf, so a row where the two results
  // differ can only be due to the leaf clause.
  CodeSignature developer = adHoc;
  developer.certificateLeaf = "0a0b";
  struct Case {
    std::string requirement;
    bool adHocSatisfies;
    bool developerSatisfies;
  };
  for (const Case& c : std::vector<Case>{
           {"identifier \"app.tessel\"", true, true},
           {"identifier \"app.tessel.test\"", false, false},
           {"cdhash H\"" + cdhash + "\"", true, true},
           {"cdhash H\"" + std::string(64, 'd') + "\"", false, false},
           {"identifier \"app.tessel\" and certificate leaf = H\"0A0B\"", false, true},
           {"certificate leaf = H\"0a0c\"", false, false},
           {"identifier \"app.tessel\" and cdhash H\"" + cdhash + "\"", true, true},
           {"identifier \"other\" and cdhash H\"" + cdhash + "\"", false, false},
       }) {
    // Parsing lowers the hex digits, which is why "0A0B" in the table matches the stored "0a0b".
    Requirement requirement = parseRequirement(c.requirement);
    EXPECT_EQ(satisfiesRequirement(adHoc, requirement), c.adHocSatisfies) << c.requirement;
    EXPECT_EQ(satisfiesRequirement(developer, requirement), c.developerSatisfies)
        << c.requirement;
  }
}

// With no requirement given, signing builds one from the identifier and, when present, the leaf in
// lower case: "AB12" becomes "ab12" in both fields. Verifying without a requirement then tests the
// code against the one in its own signature.
TEST(CodeSigningTest, CertificateLeafJoinsTheDefaultRequirement) {
  testing::TemporaryFolder folder;
  fs::path program = copyOfTestProgram(folder.path() / "Tessel");
  CodeSignature signature =
      signCode(program, {.identifier = "app.tessel", .certificateLeaf = "AB12"});
  EXPECT_EQ(signature.certificateLeaf, "ab12");
  EXPECT_EQ(signature.requirement, "identifier \"app.tessel\" and certificate leaf = H\"ab12\"");
  EXPECT_EQ(verifyCode(program, std::nullopt, kStrict).verdict, SignatureVerdict::valid);
  EXPECT_EQ(verifyCode(program, identifierRequirement("app.tessel"), kStrict).verdict,
            SignatureVerdict::valid);

  // A designated requirement the code itself does not meet fails a plain verification.
  fs::path other = copyOfTestProgram(folder.path() / "Other");
  // Demands a cdhash that the program does not have. Signing accepts this, since the text is well
  // formed, and only verification finds it unmet.
  signCode(other, {.identifier = "app.tessel", .requirement = "cdhash H\"" + std::string(64, '0') + "\""});
  EXPECT_EQ(verifyCode(other, std::nullopt, kStrict).verdict, SignatureVerdict::requirementUnmet);
  // A requirement passed by the caller is judged in place of the signature's own, so the same file
  // passes here.
  EXPECT_EQ(verifyCode(other, identifierRequirement("app.tessel"), kStrict).verdict,
            SignatureVerdict::valid);
}

// "Tessel Test.app" with a main executable, a signed helper, resources and an inner link.
class SignedBundleTest : public ::testing::Test {
 protected:
  // Builds the bundle unsigned, so a test can still add files that the seal will record. The
  // executable name in Info.plist has to match the file name that mainExecutable() returns.
  void SetUp() override {
    fs::create_directories(contents() / "MacOS");
    fs::create_directories(contents() / "Helpers");
    fs::create_directories(contents() / "Resources" / "en.lproj");
    writeBytes(contents() / "Info.plist",
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
               "<key>CFBundleIdentifier</key><string>app.tessel.test</string>"
               "<key>CFBundleExecutable</key><string>Tessel Test</string>"
               "</dict></plist>\n");
    copyOfTestProgram(mainExecutable());
    copyOfTestProgram(helper());
    writeBytes(contents() / "Resources" / "en.lproj" / "Localizable.strings", "\"a\" = \"b\";\n");
    // The target is relative to the folder holding the link, so it leads to Resources/en.lproj and
    // stays inside the bundle.
    fs::create_symlink("en.lproj", contents() / "Resources" / "Base.lproj");
  }

  // The helper must be signed first. The bundle's seal records the bytes of the helper, and
  // signing appends to them, so the reverse order would break the seal.
  void signAll() {
    signCode(helper(), {.identifier = "app.tessel.core"});
    signCode(bundle(), {.identifier = "app.tessel.test"});
  }

  fs::path bundle() const { return folder_.path() / "Tessel Test.app"; }
  fs::path contents() const { return bundle() / "Contents"; }
  fs::path mainExecutable() const { return contents() / "MacOS" / "Tessel Test"; }
  fs::path helper() const { return contents() / "Helpers" / "kestrel"; }

 private:
  // GoogleTest creates a new fixture object for each test, so each one works in its own folder and
  // may alter the bundle freely.
  testing::TemporaryFolder folder_;
};

TEST_F(SignedBundleTest, SealedBundleVerifies) {
  signAll();
  CodeSignature signature = readCodeSignature(bundle());
  EXPECT_EQ(signature.identifier, "app.tessel.test");
  ASSERT_TRUE(signature.resources);
  // This hash links the two parts: the signature in the main executable vouches for the resource
  // seal, and the seal vouches for the other files.
  EXPECT_EQ(*signature.resources, base::sha256Hex(readFile(bundle() / kCodeResourcesPath)));

  Requirement test = identifierRequirement("app.tessel.test");
  SignatureCheck check = verifyCode(bundle(), test, kStrictDeep);
  EXPECT_EQ(check.verdict, SignatureVerdict::valid) << check.detail;
  EXPECT_EQ(check.executable, mainExecutable());
  // Appending an empty component gives the path a trailing slash, which must still be recognised
  // as the same bundle.
  EXPECT_EQ(verifyCode(bundle() / "", test, kStrictDeep).verdict, SignatureVerdict::valid);
  // The main executable found by its own path brings its bundle's seal along.
  EXPECT_EQ(verifyCode(mainExecutable(), test, kStrictDeep).verdict, SignatureVerdict::valid);
  EXPECT_EQ(verifyCode(helper(), identifierRequirement("app.tessel.core"), kStrict).verdict,
            SignatureVerdict::valid);
  // By descriptor, the seal is only checked against a bundle named by the caller.
  EXPECT_EQ(verdictByDescriptor(mainExecutable(), test, kStrict), SignatureVerdict::invalid);
  // The same file passes once the bundle is named, so the failure just before comes from the seal
  // that could not be checked, not from the signature.
  EXPECT_EQ(verdictByDescriptor(mainExecutable(), test,
                                {.deep = true, .strict = true, .bundle = bundle()}),
            SignatureVerdict::valid);
  // The bundle is intact but its identifier is longer than the one required, so the verdict is an
  // unmet requirement and not an invalid signature.
  EXPECT_EQ(verifyCode(bundle(), identifierRequirement("app.tessel"), kStrict).verdict,
            SignatureVerdict::requirementUnmet);
}

// Signing the main executable by its own path adds a trailer but no resource seal. Checking the
// bundle must then fail even with default options, although the executable itself is signed.
TEST_F(SignedBundleTest, UnsealedBundleFails) {
  signCode(mainExecutable(), {.identifier = "app.tessel.test"});
  EXPECT_EQ(verifyCode(bundle(), std::nullopt).verdict, SignatureVerdict::invalid);
  EXPECT_EQ(verifyCode(bundle(), std::nullopt).detail, "bundle is not sealed");
}

struct BundleCase {
  // Becomes part of the test name, so it must be unique in the table and use only letters and
  // digits.
  std::string name;
  // Runs before signing (the seal records its result) when set, else after.
  bool beforeSigning;
  // Receives the Contents folder, not the bundle root, so the paths in the table start below it.
  std::function<void(const fs::path& contents)> change;
  // Expected verdicts for default options, kStrict and kStrictDeep, in this order, which is also
  // the order of the values in the table.
  SignatureVerdict plain;
  SignatureVerdict strict;
  SignatureVerdict strictDeep;
};

// Adds the parameter through WithParamInterface because the fixture already derives from Test;
// TestWithParam would bring in a second Test base.
class SealCaseTest : public SignedBundleTest, public ::testing::WithParamInterface<BundleCase> {};

// One altered bundle serves all the checks. The descriptor check at the end names the bundle and
// must agree with the strict deep verdict by path.
TEST_P(SealCaseTest, VerdictsForPlainStrictAndDeepChecks) {
  const BundleCase& c = GetParam();
  if (c.beforeSigning) c.change(contents());
  signAll();
  if (!c.beforeSigning) c.change(contents());
  SignatureCheck plain = verifyCode(bundle(), std::nullopt);
  SignatureCheck strict = verifyCode(bundle(), std::nullopt, kStrict);
  SignatureCheck deep = verifyCode(bundle(), std::nullopt, kStrictDeep);
  EXPECT_EQ(plain.verdict, c.plain) << plain.detail;
  EXPECT_EQ(strict.verdict, c.strict) << strict.detail;
  EXPECT_EQ(deep.verdict, c.strictDeep) << deep.detail;
  EXPECT_EQ(verdictByDescriptor(mainExecutable(), std::nullopt,
                                {.deep = true, .strict = true, .bundle = bundle()}),
            c.strictDeep);
}

using V = SignatureVerdict;
// Damage to sealed content fails at each level. Added or missing entries, and links that are
// absolute or lead outside, fail only strict checks. From Contents/Resources, "../../.." climbs
// through Contents and the bundle to the folder around it. An unsigned program among the helpers
// fails only the deep check.
INSTANTIATE_TEST_SUITE_P(
    Cases, SealCaseTest,
    ::testing::Values(
        BundleCase{"Untouched", false, [](const fs::path&) {}, V::valid, V::valid, V::valid},
        BundleCase{"ChangedResource", false,
                   [](const fs::path& c) {
                     // The new text has the same length as the old one, so a comparison of sizes
                     // alone would miss the change.
                     writeBytes(c / "Resources/en.lproj/Localizable.strings", "\"a\" = \"c\";\n");
                   },
                   V::invalid, V::invalid, V::invalid},
        BundleCase{"ChangedInfoPlist", false,
                   [](const fs::path& c) { writeBytes(c / "Info.plist", readFile(c / "Info.plist") + " "); },
                   V::invalid, V::invalid, V::invalid},
        BundleCase{"ChangedMode", false,
                   [](const fs::path& c) {
                     // The file was created with 0666 less the umask, for example 0644 under 022.
                     // The case therefore needs a umask that clears at least one of these bits, or
                     // the mode would not change.
                     fs::permissions(c / "Resources/en.lproj/Localizable.strings", fs::perms(0666));
                   },
                   V::invalid, V::invalid, V::invalid},
        BundleCase{"ChangedHelper", false,
                   [](const fs::path& c) {
                     // Fails even without the deep option, because the seal records the helper's
                     // bytes as well.
                     writeBytes(c / "Helpers/kestrel", readFile(c / "Helpers/kestrel") + "x");
                   },
                   V::invalid, V::invalid, V::invalid},
        BundleCase{"ChangedSeal", false,
                   [](const fs::path& c) {
                     // One added space is enough, since the main executable's signature holds a
                     // hash of this file's exact bytes.
                     writeBytes(c / "_CodeSignature/CodeResources",
                                readFile(c / "_CodeSignature/CodeResources") + " ");
                   },
                   V::invalid, V::invalid, V::invalid},
        BundleCase{"ChangedMainExecutable", false,
                   [](const fs::path& c) {
                     std::string bytes = readFile(c / "MacOS/Tessel Test");
                     bytes[100] ^= 1;
                     writeBytes(c / "MacOS/Tessel Test", bytes);
                   },
                   V::invalid, V::invalid, V::invalid},
        BundleCase{"RetargetedLink", false,
                   [](const fs::path& c) {
                     // The old link has to go first, because create_symlink fails when the name
                     // exists. The new target, Contents/MacOS, is still inside the bundle, so the
                     // case fails for differing from the sealed target and not for leading out.
                     fs::remove(c / "Resources/Base.lproj");
                     fs::create_symlink("../MacOS", c / "Resources/Base.lproj");
                   },
                   V::invalid, V::invalid, V::invalid},
        BundleCase{"AddedFile", false,
                   [](const fs::path& c) { writeBytes(c / "Resources/extra.txt", "x"); },
                   V::valid, V::invalid, V::invalid},
        BundleCase{"AddedFolder", false,
                   [](const fs::path& c) { fs::create_directory(c / "Resources/extra"); },
                   V::valid, V::invalid, V::invalid},
        BundleCase{"MissingFile", false,
                   [](const fs::path& c) { fs::remove(c / "Resources/en.lproj/Localizable.strings"); },
                   V::valid, V::invalid, V::invalid},
        BundleCase{"SealedLinkLeadingOut", true,
                   [](const fs::path& c) { fs::create_symlink("../../..", c / "Resources/up"); },
                   V::valid, V::invalid, V::invalid},
        BundleCase{"SealedAbsoluteLink", true,
                   [](const fs::path& c) { fs::create_symlink("/etc/passwd", c / "Resources/abs"); },
                   V::valid, V::invalid, V::invalid},
        BundleCase{"UnsignedHelper", true,
                   [](const fs::path& c) {
                     // Copied before signing, so the seal records it, but signAll signs only the
                     // other helper. Plain and strict checks find the seal intact; the deep check
                     // also wants a valid signature on the nested program itself.
                     copyOfTestProgram(c / "Helpers/TesselPPTXCheck");
                   },
                   V::valid, V::valid, V::invalid},
        BundleCase{"UnsignedDataFileInHelpers", true,
                   [](const fs::path& c) {
                     // Neither an ELF file nor executable, so the deep check must not demand a
                     // signature from it, even though it lies beside the helpers. The mode is set
                     // explicitly to keep the case independent of the umask.
                     writeBytes(c / "Helpers/notes.txt", "not code");
                     fs::permissions(c / "Helpers/notes.txt", fs::perms(0644));
                   },
                   V::valid, V::valid, V::valid}),
    [](const ::testing::TestParamInfo<BundleCase>& info) { return info.param.name; });

}  // namespace
}  // namespace tessel::platform
