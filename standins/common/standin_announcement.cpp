/*
 * Passes a server's port to another process through a small JSON file. The pid stored beside the
 * port ties it to one process, so a file left behind by an earlier run under another pid reads as
 * not announced yet, and the reader can simply ask again.
 */
#include "standins/common/standin_announcement.h"

#include <unistd.h>

#include "base/json.h"
#include "platform/atomic_file.h"
#include "standins/common/standin_state.h"

namespace tessel::standins {

void writeAnnouncement(const std::filesystem::path& file, int port) {
  base::Json record = {{"pid", static_cast<long long>(::getpid())}, {"port", port}};
  platform::writeFileAtomically(file, base::writeJson(record) + "\n",
                                {.mode = 0600, .syncToDisk = false, .createParents = true});
}

int announcedPort(const std::filesystem::path& file, pid_t pid) {
  try {
    base::Json record = base::parseJson(readStateFile(file).value_or(""));
    if (base::int64Member(record, "pid") != pid) return 0;
    return static_cast<int>(base::int64Member(record, "port").value_or(0));
  } catch (const std::exception&) {
    return 0;
  }
}

}  // namespace tessel::standins
