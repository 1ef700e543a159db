/*
 * Pins down what two user-facing errors say and when two of them count as equal. ValidationError
 * must hand back its message unchanged, also when caught as std::exception. ManagedRuntimeError
 * must choose its wording from the recovery flag and from the language selected at the moment it
 * is asked. The language test runs on a fixture bundle with a test context, so that it can switch
 * the language itself.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/testing/temporary_folder.h"
#include "config/managed_runtime_error.h"
#include "config/messages.h"
#include "config/testing/fixture_bundle.h"
#include "config/testing/localization_fixtures.h"
#include "config/testing/test_runtime_context.h"
#include "config/validation_error.h"

namespace tessel::config {
namespace {

TEST(ValidationErrorTest, DescribesItselfByItsMessageAlone) {
  ValidationError error("Port must be a number between 1 and 65535.");
  EXPECT_STREQ(error.what(), "Port must be a number between 1 and 65535.");
  EXPECT_EQ(error.message, "Port must be a number between 1 and 65535.");
  try {
    throw ValidationError("端口无效。");
  } catch (const std::exception& caught) {
    EXPECT_STREQ(caught.what(), "端口无效。");
  }
  EXPECT_EQ(ValidationError("a"), ValidationError("a"));
  EXPECT_FALSE(ValidationError("a") == ValidationError("b"));
}

TEST(ManagedRuntimeErrorTest, EnglishTextsAndEquality) {
  auto inUse = ManagedRuntimeError::localConnectionInUse(false);
  auto notStopped = ManagedRuntimeError::localConnectionInUse(true);
  EXPECT_EQ(inUse.description(),
            "Another application is using the connection required by the local service.");
  EXPECT_EQ(notStopped.description(),
            "Another application is using the connection required by the local service, and the "
            "background service could not be fully stopped.");
  EXPECT_STREQ(notStopped.what(), notStopped.description().c_str());
  EXPECT_EQ(inUse.kind(), ManagedRuntimeError::Kind::localConnectionInUse);
  EXPECT_FALSE(inUse.recoveryFailed());
  EXPECT_TRUE(notStopped.recoveryFailed());
  EXPECT_EQ(inUse, ManagedRuntimeError::localConnectionInUse(false));
  // Both come from the same factory, so equality has to take the flag into account, not just the
  // kind.
  EXPECT_FALSE(inUse == notStopped);
}

TEST(ManagedRuntimeErrorTest, DescriptionFollowsKestrelUILanguageWhenAsked) {
  tessel::testing::TemporaryFolder folder;
  auto bundle = testing::FixtureBundle::create(folder.path(), testing::FixtureIdentity::production);
  testing::TestRuntimeContext context({.bundle = bundle.mainBundle()});
  // The expected text is looked up in the source table, so rewording the translation needs no
  // change here.
  const std::string chinese = testing::readSourceTable(TesselLanguage::simplifiedChinese)
                                  .at(std::string(kLocalConnectionInUseRecoveryFailed));

  // Made while English is selected, described after the setting changed.
  ManagedRuntimeError error = ManagedRuntimeError::localConnectionInUse(true);
  // Keeps the pointer itself, not a copy, so the check after the language change reads the memory
  // handed out here.
  const char* english = error.what();
  EXPECT_EQ(english, kLocalConnectionInUseRecoveryFailed);
  context.setUserInterfaceLanguage("zh-Hans");
  EXPECT_EQ(error.description(), chinese);
  EXPECT_EQ(error.what(), chinese);
  // A text handed out earlier stays readable.
  EXPECT_EQ(english, kLocalConnectionInUseRecoveryFailed);
  context.setUserInterfaceLanguage("en");
  // A copy asked after the switch back answers in English, although the error it was made from
  // last answered in Chinese.
  EXPECT_EQ(std::string(ManagedRuntimeError(error).what()), kLocalConnectionInUseRecoveryFailed);
}

}  // namespace
}  // namespace tessel::config
