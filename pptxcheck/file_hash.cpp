/*
 * Streams a file into a SHA-256 and judges its size last, so a read or close failure is reported
 * ahead of an oversized file.
 */
#include "pptxcheck/file_hash.h"

#include "pptxcheck/regular_file.h"
#include "pptxcheck/sha256.h"
#include "pptxcheck/tool_messages.h"

namespace tessel::pptxcheck {

std::string fileHash(const std::string& path) {
  ReadableFile file = openRegularFile(path);
  Sha256 hash;
  std::uint64_t read = 0;
  auto readFailure = failureOf([&] {
    // The one extra byte tells a file of exactly 268435456 bytes, which is hashed, from a longer
    // one.
    read = readAtMost(file, kPresentationLimit + 1, [&](std::string_view block) { hash.update(block); });
  });
  throwJoined({readFailure, file.close()});
  if (read > kPresentationLimit) throw Error(kPptxTooLarge);
  return hash.hexDigest();
}

}  // namespace tessel::pptxcheck
