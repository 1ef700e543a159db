/*
 * Checks the digests of no input and of "abc", the latter fed in three pieces, one of them empty,
 * so piece borders must not matter.
 */
#include "pptxcheck/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace tessel::pptxcheck {
namespace {

TEST(PptxSha256, PiecesHashAsTheWhole) {
  Sha256 empty;
  EXPECT_EQ(empty.hexDigest(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  Sha256 pieces;
  pieces.update("a");
  pieces.update("");
  pieces.update("bc");
  EXPECT_EQ(pieces.hexDigest(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace tessel::pptxcheck
