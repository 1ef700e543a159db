#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <utility>

#include "base/testing/temporary_folder.h"
#include "bundle/bundle_assembler.h"

namespace tessel::bundle::testing {

// A test identity's layout whose helpers (every entry of helperPrograms) are copies of a small
// real program (/usr/bin/true) in folders of their own, so the assembler is tried without the
// stand-in Core or the launchers.
struct AssemblyFixture {
  AssemblyFixture();

  tessel::testing::TemporaryFolder folder;
  // The folder standing in for TESSEL_STANDIN_BIN_DIR: the stand-in helpers.
  std::filesystem::path binDir;
  // The folder standing in for TESSEL_LAUNCHER_BIN_DIR: the product's own helpers.
  std::filesystem::path helperBinDir;
  BundleLayout layout;
};

// Every regular file under `root` with its inode and modification time: a file rewritten by an
// atomic replace gets a new inode, so an unchanged pair means the file was left alone.
using FileStamps =
    std::map<std::filesystem::path, std::pair<ino_t, std::filesystem::file_time_type>>;
FileStamps fileStamps(const std::filesystem::path& root);

}  // namespace tessel::bundle::testing
