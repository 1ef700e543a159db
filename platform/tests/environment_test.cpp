#include "platform/environment.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/testing/temporary_folder.h"
#include "net/local_url_session_http_client.h"
#include "platform/plist_writer.h"
#include "platform/testing/fake_environment.h"

namespace tessel::platform {
namespace {

TEST(Environment, TheLiveEnvironmentIsComplete) {
  // This test program lies in no bundle; the environment is made all the same, without a daemon.
  Environment live = Environment::live();

  EXPECT_NE(live.serviceManagement, nullptr);
  EXPECT_NE(live.processRunner, nullptr);
  EXPECT_NE(live.clock, nullptr);
  EXPECT_NE(live.log, nullptr);
  ASSERT_NE(live.mainBundle, nullptr);
  EXPECT_FALSE(live.mainBundle->bundlePath().has_value());
  EXPECT_EQ(live.toolPaths, buildToolPaths());
  EXPECT_EQ(live.uid, ::getuid());
  EXPECT_NE(live.languages, nullptr);
  EXPECT_NE(dynamic_cast<net::LocalURLSessionHTTPClient*>(live.http.get()), nullptr);
  EXPECT_TRUE(live.opener);
  // The product identity names the defaults' file; this layer does not know it.
  EXPECT_EQ(live.defaults, nullptr);
}

TEST(Environment, TheLiveEnvironmentOfABundleReadsThatBundle) {
  tessel::testing::TemporaryFolder folder;
  std::filesystem::path bundle = folder.path() / "Other.app";
  std::filesystem::create_directories(bundle / "Contents");
  std::ofstream(bundle / "Contents" / "Info.plist")
      << writePlistXml({{"CFBundleIdentifier", "app.tessel.test"}});

  Environment live = Environment::live(bundle);

  EXPECT_EQ(live.mainBundle->bundlePath(), bundle);
  EXPECT_EQ(live.mainBundle->bundleIdentifier(), "app.tessel.test");
}

// Copies of the fake's environment reach the very doubles the test scripts and reads.
TEST(FakeEnvironment, EveryCopyReachesTheSameDoubles) {
  testing::FakeEnvironment fake("/Applications/Tessel Test.app");
  Environment first = fake.environment();
  Environment second = first;

  fake.processRunner->enqueue(ProcessExecution{0, "done"});
  EXPECT_EQ(second.processRunner->run("/bin/true", {"a"}, {}, std::nullopt).output, "done");
  EXPECT_EQ(fake.processRunner->calls().size(), 1u);

  first.opener("/tmp/one");
  second.opener("/tmp/two");
  EXPECT_EQ(fake.openedFolders(), (std::vector<std::filesystem::path>{"/tmp/one", "/tmp/two"}));

  second.serviceManagement->agent("core.plist")->registerService();
  EXPECT_EQ(fake.serviceManagement->status("core.plist"), AgentServiceStatus::enabled);
  second.serviceManagement->agent("core.plist")->unregister();
  EXPECT_THROW(second.serviceManagement->agent("core.plist")->unregister(), ServiceManagementError);

  // Nothing answers HTTP until the test says how.
  net::HttpRequest request;
  request.url = "http://127.0.0.1:1/healthz";
  EXPECT_THROW(second.http->data(request), net::HttpError);
  EXPECT_EQ(fake.http->requests().size(), 1u);
  EXPECT_EQ(second.mainBundle->bundlePath(), "/Applications/Tessel Test.app");
}

}  // namespace
}  // namespace tessel::platform
