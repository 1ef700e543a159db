#include "standins/common/testing/standin_server_process.h"

#include <stdexcept>

#include "standins/common/standin_announcement.h"
#include "tessel_build_config.h"

namespace tessel::standins::testing {

using namespace std::chrono_literals;

std::filesystem::path standinExecutable(std::string_view name) {
  return std::filesystem::path(TESSEL_STANDIN_BIN_DIR) / name;
}

StandinServerProcess::StandinServerProcess(std::string_view name, const std::filesystem::path& home,
                                           const std::vector<std::string>& arguments,
                                           const AnnouncementPlace& announcement, const std::filesystem::path& log)
    : stateFolder_(home / ".tessel-standins") {
  process_ = std::make_unique<StandinProcess>(
      standinExecutable(name), arguments,
      std::map<std::string, std::string>{{"HOME", home.string()}, {"PATH", "/usr/bin:/bin"}}, log);
  const std::filesystem::path file = announcement(stateFolder_);
  bool up = eventually(
      [&] {
        port_ = announcedPort(file, process_->pid());
        // A process that has died ends the wait at once instead of using up the 10 s. `up` is then
        // true while port_ is still 0, which is why the check below tests both.
        return port_ > 0 || !processAlive(process_->pid());
      },
      10s);
  if (!up || port_ <= 0) throw std::runtime_error(std::string(name) + " did not come up:\n" + process_->log());
}

}  // namespace tessel::standins::testing
