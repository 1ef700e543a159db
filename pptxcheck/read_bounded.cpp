/*
 * Reads a whole file into memory, refusing one above a size limit.
 */
#include "pptxcheck/read_bounded.h"

#include "pptxcheck/regular_file.h"
#include "pptxcheck/tool_messages.h"

namespace tessel::pptxcheck {

std::string readBounded(const std::string& path, std::uint64_t limit) {
  ReadableFile file = openRegularFile(path);
  std::string content;
  auto readFailure = failureOf([&] {
    // The extra byte tells a file of exactly `limit` bytes from a larger one.
    readAtMost(file, limit + 1, [&](std::string_view block) { content.append(block); });
  });
  throwJoined({readFailure, file.close()});
  if (content.size() > limit) throw Error(kFileExceedsLimit);
  return content;
}

}  // namespace tessel::pptxcheck
