/*
 * Sets and then removes a real variable to show that a later processEnvironment() call sees the
 * change, and that a value may contain an equals sign.
 */
#include "platform/process_environment.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace tessel::platform {
namespace {

TEST(ProcessEnvironmentTest, ReadsTheVariablesAsTheyAreNow) {
  ASSERT_EQ(setenv("TESSEL_PROCESS_ENVIRONMENT_TEST", "a=b", 1), 0);
  EXPECT_EQ(processEnvironment().at("TESSEL_PROCESS_ENVIRONMENT_TEST"), "a=b");
  ASSERT_EQ(unsetenv("TESSEL_PROCESS_ENVIRONMENT_TEST"), 0);
  EXPECT_FALSE(processEnvironment().contains("TESSEL_PROCESS_ENVIRONMENT_TEST"));
}

}  // namespace
}  // namespace tessel::platform
