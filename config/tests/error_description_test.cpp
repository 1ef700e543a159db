/*
 * Checks that errorDescription() passes on the text of a standard exception and gives a translated
 * general message for anything else that was thrown.
 */
#include "config/error_description.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "base/testing/temporary_folder.h"
#include "config/messages.h"
#include "config/testing/fixture_bundle.h"
#include "config/testing/localization_fixtures.h"
#include "config/testing/test_runtime_context.h"

namespace tessel::config {
namespace {

TEST(ErrorDescriptionTest, StandardErrorsKeepTheirTextAndOthersReadAsUnknownInTheUsersLanguage) {
  tessel::testing::TemporaryFolder folder;
  auto bundle = testing::FixtureBundle::create(folder.path(), testing::FixtureIdentity::production);
  testing::TestRuntimeContext context({.bundle = bundle.mainBundle()});
  // Set after the context is installed; the chosen language must win over the preferred language,
  // which defaults to English.
  context.setUserInterfaceLanguage("zh-Hans");

  EXPECT_EQ(errorDescription(std::make_exception_ptr(std::runtime_error("disk full"))), "disk full");
  // An int has no what() to read.
  EXPECT_EQ(errorDescription(std::make_exception_ptr(42)),
            testing::readSourceTable(TesselLanguage::simplifiedChinese).at(std::string(kUnknownError)));
}

}  // namespace
}  // namespace tessel::config
