#pragma once

#include <optional>
#include <string>

#include "base/testing/temporary_folder.h"
#include "config/testing/fixture_bundle.h"
#include "config/testing/test_runtime_context.h"

namespace tessel::coding_agents {

// A runtime context over a fixture bundle with the product's tables, speaking English unless
// KestrelUILanguage says otherwise.
class LocalizedFixture {
 public:
  explicit LocalizedFixture(const std::optional<std::string>& userInterfaceLanguage)
      : bundle_(config::testing::FixtureBundle::create(
            folder_.path(), config::testing::FixtureIdentity::production)),
        context_({.bundle = bundle_.mainBundle(), .preferredLanguages = {"en"}}) {
    context_.setUserInterfaceLanguage(userInterfaceLanguage);
  }

 private:
  tessel::testing::TemporaryFolder folder_;
  config::testing::FixtureBundle bundle_;
  config::testing::TestRuntimeContext context_;
};

}  // namespace tessel::coding_agents
