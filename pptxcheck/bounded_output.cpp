/*
 * Counts the bytes that reached the file and cuts the stream off at the limit.
 */
#include "pptxcheck/bounded_output.h"

#include "pptxcheck/error.h"
#include "pptxcheck/output_file.h"
#include "pptxcheck/tool_messages.h"

namespace tessel::pptxcheck {

void BoundedOutput::write(std::string_view bytes) {
  // written_ never passes limit_, so this cannot wrap. With limit 10 and 8 written, a block of 5
  // has room for 2: the run is cancelled and 2 bytes are written.
  std::uint64_t room = limit_ - written_;
  if (bytes.size() <= room) {
    throwJoined({writeAll(fd_, path_, bytes)});
    written_ += bytes.size();
    return;
  }
  truncated_ = true;
  cancel_();
  auto failure = writeAll(fd_, path_, bytes.substr(0, room));
  if (!failure) written_ += room;
  throwJoined({failure, Error(kOutputExceedsLimit)});
}

}  // namespace tessel::pptxcheck
