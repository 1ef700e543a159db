// The main of every test program: each run gets a fresh, empty HOME so that no test can touch
// the real home folder.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string_view>

#include "base/testing/temporary_folder.h"

namespace {

// A death test's child re-runs this main and must keep its parent's HOME: it ends without
// unwinding, so a folder made here would be left behind.
bool isDeathTestChild(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]).starts_with("--gtest_internal_run_death_test")) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  bool deathTestChild = isDeathTestChild(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::optional<tessel::testing::TemporaryFolder> home;
  if (!deathTestChild) {
    home.emplace();
    ::setenv("HOME", home->path().c_str(), 1);
  }
  return RUN_ALL_TESTS();
}
