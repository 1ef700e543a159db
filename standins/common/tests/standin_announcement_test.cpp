/*
 * Checks that a port written by writeAnnouncement is read back only under the pid of the process
 * that wrote it, and that unusable files read as port 0.
 */
#include "standins/common/standin_announcement.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "base/testing/temporary_folder.h"

namespace tessel::standins {
namespace {

TEST(StandinAnnouncementTest, NamesThisProcessAndItsPortToItsReaders) {
  tessel::testing::TemporaryFolder folder;
  const std::filesystem::path file = folder.path() / "state" / "server.json";
  EXPECT_EQ(announcedPort(file, ::getpid()), 0);

  writeAnnouncement(file, 8443);
  EXPECT_EQ(announcedPort(file, ::getpid()), 8443);
  // A file left behind by one process must not pass for the announcement of another.
  EXPECT_EQ(announcedPort(file, ::getpid() + 1), 0);
  struct stat status {};
  ASSERT_EQ(::stat(file.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST(StandinAnnouncementTest, AHalfWrittenOrForeignFileAnnouncesNothing) {
  tessel::testing::TemporaryFolder folder;
  const std::filesystem::path file = folder.path() / "server.json";
  // A cut-off object, valid JSON that is no object, and a port without a pid.
  for (const char* text : {"{\"pid\": ", "[]", "{\"port\": 80}"}) {
    std::ofstream(file) << text;
    EXPECT_EQ(announcedPort(file, ::getpid()), 0) << text;
  }
}

}  // namespace
}  // namespace tessel::standins
