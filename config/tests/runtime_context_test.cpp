/*
 * Checks how scoped runtime contexts stack and how they behave under concurrent readers. One test
 * nests two scopes and follows the home folder back out; the other replaces the context repeatedly
 * while threads read it. Both work on the one current context that every thread sees, so each
 * closes its scopes before it returns.
 */
#include "config/runtime_context.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "platform/home_folder.h"

namespace tessel::config {
namespace {

std::shared_ptr<const RuntimeContext> contextWithHome(std::filesystem::path home) {
  auto context = std::make_shared<RuntimeContext>();
  context->home = std::move(home);
  return context;
}

TEST(RuntimeContextTest, ScopedContextsNestAndRestore) {
  EXPECT_EQ(currentRuntimeContext(), nullptr);
  EXPECT_EQ(currentHomeFolder(), platform::homeFolder());
  EXPECT_EQ(currentResourcesFolder(), std::nullopt);
  {
    ScopedRuntimeContext outer(contextWithHome("/outer"));
    EXPECT_EQ(currentHomeFolder(), "/outer");
    {
      ScopedRuntimeContext inner(contextWithHome("/inner"));
      EXPECT_EQ(currentRuntimeContext(), inner.context());
      EXPECT_EQ(currentHomeFolder(), "/inner");
    }
    EXPECT_EQ(currentHomeFolder(), "/outer");
  }
  EXPECT_EQ(currentRuntimeContext(), nullptr);
}

TEST(RuntimeContextTest, ReadersKeepTheContextTheyTookWhileItIsReplaced) {
  ScopedRuntimeContext first(contextWithHome("/first"));
  std::shared_ptr<const RuntimeContext> taken = currentRuntimeContext();
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([] {
      for (int n = 0; n < 1000; ++n) {
        auto context = currentRuntimeContext();
        ASSERT_NE(context, nullptr);
        ASSERT_FALSE(context->home.empty());
      }
    });
  }
  for (int n = 0; n < 100; ++n) {
    ScopedRuntimeContext replaced(contextWithHome("/second"));
  }
  // Joined while `first` is still in scope: a reader still running after its end could find no
  // context and fail.
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(taken->home, "/first");
  // Each replacement restores the context it covered, so after 100 rounds the very same object is
  // current again.
  EXPECT_EQ(currentRuntimeContext(), taken);
}

}  // namespace
}  // namespace tessel::config
