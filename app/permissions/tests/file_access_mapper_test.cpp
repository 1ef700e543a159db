/*
 * Checks that fileAccess() titles a row by the folder's own name, keeps its location and carries
 * the state over.
 */
#include "app/permissions/file_access_mapper.h"

#include <gtest/gtest.h>

#include <string>

namespace tessel::app {
namespace {

struct MapperCase {
  const char* name;
  const char* url;
  const char* expectedTitle;
};

class FileAccessMapperTest : public ::testing::TestWithParam<MapperCase> {};

TEST_P(FileAccessMapperTest, TitlesARowByTheFolderNameWhateverTheCheckSaid) {
  FileAccessCheck check{"Chosen", GetParam().url, FileAccessState::denied};
  EXPECT_EQ(fileAccess(check), (TesselFileAccess{GetParam().expectedTitle, GetParam().url,
                                                 TesselFileAccessState::denied, std::nullopt}));
}

// A trailing separator does not empty the title, and the root, having no folder name, is titled
// "/". Only an empty location falls back to the check's title, "Chosen".
INSTANTIATE_TEST_SUITE_P(
    Locations, FileAccessMapperTest,
    ::testing::Values(MapperCase{"chosenFolder", "/Users/me/Projects", "Projects"},
                      MapperCase{"trailingSeparator", "/Users/me/Projects/", "Projects"},
                      MapperCase{"root", "/", "/"}, MapperCase{"emptyLocation", "", "Chosen"}),
    [](const auto& info) { return std::string(info.param.name); });

// Matches the two enums by their raw names, so a renamed value on one side fails. The list is
// written by hand: a new state is covered only once added here.
TEST(FileAccessMapperStateTest, EachStateKeepsItsName) {
  for (FileAccessState state :
       {FileAccessState::notChecked, FileAccessState::accessible, FileAccessState::denied,
        FileAccessState::missing, FileAccessState::unavailable}) {
    FileAccessCheck check{"Desktop", "/Users/me/Desktop", state};
    EXPECT_STREQ(rawValue(fileAccess(check).state), rawValue(state));
  }
}

}  // namespace
}  // namespace tessel::app
