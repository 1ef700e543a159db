#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <fcntl.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/testing/file_checks.h"
#include "base/testing/temporary_folder.h"
#include "config/app_paths.h"
#include "config/product_identity.h"
#include "config/testing/test_runtime_context.h"
#include "install/installer_runner.h"
#include "install/testing/fake_installer_service.h"

namespace tessel::install::testing {

namespace fs = std::filesystem;

// An identity that is neither product's: the installer works in plain mode over it.
inline config::DesktopProductIdentity plainIdentity() {
  return {"com.example.other", "Other", "Other Support", "Other Logs", "Other Work", ".other"};
}

// What a fake random source has handed out so far.
struct RandomDraws {
  int count = 0;
};

// A runner over a fake service whose paths lie in a fresh temporary home. Random bytes are
// predictable (every byte of the n-th draw has the value n), and the browser detector answers
// what setBrowser chose (a path by default) and counts its calls.
class InstallerFiles {
 public:
  explicit InstallerFiles(config::DesktopProductIdentity identity = config::DesktopProductIdentity::production(),
                          std::shared_ptr<base::Clock> clock = nullptr)
      : paths{home_.path(), home_.path() / "Applications" / "Tessel.app", std::move(identity)},
        service(std::make_shared<FakeInstallerService>(paths)) {
    InstallerOptions options;
    options.randomBytes = [draws = draws_](std::size_t count) {
      ++draws->count;
      return std::string(count, static_cast<char>(draws->count));
    };
    options.browserExecutableDetector = [state = detector_]() {
      ++state->calls;
      return state->answer;
    };
    options.clock = std::move(clock);
    runner = std::make_unique<InstallerRunner>(service, std::move(options));
  }

  // The hexadecimal text of the n-th fake draw of `bytes` bytes.
  static std::string draw(int n, std::size_t bytes) {
    static const char* digits = "0123456789abcdef";
    std::string pair = {digits[n / 16], digits[n % 16]};
    std::string text;
    for (std::size_t i = 0; i < bytes; ++i) text += pair;
    return text;
  }

  fs::path privateFolder() const { return paths.applicationSupportDirectory(); }
  int randomDraws() const { return draws_->count; }
  int detectorCalls() const { return detector_->calls; }
  void setBrowser(std::optional<std::string> answer) { detector_->answer = std::move(answer); }

 private:
  struct Detector {
    std::optional<std::string> answer = "/Applications/Chromium.app/Contents/MacOS/Chromium";
    int calls = 0;
  };
  tessel::testing::TemporaryFolder home_;
  std::shared_ptr<RandomDraws> draws_ = std::make_shared<RandomDraws>();
  std::shared_ptr<Detector> detector_ = std::make_shared<Detector>();
  config::testing::TestRuntimeContext context_;

 public:
  const config::AppPaths paths;
  const std::shared_ptr<FakeInstallerService> service;
  std::unique_ptr<InstallerRunner> runner;
};

inline void writeFile(const fs::path& file, const std::string& bytes, mode_t mode = 0600) {
  fs::create_directories(file.parent_path());
  { std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes; }
  ::chmod(file.c_str(), mode);
}

using tessel::testing::readFile;

// The permission bits of what lies at `path` (not following a link); -1 when nothing is there.
inline int modeOf(const fs::path& path) {
  struct stat status;
  if (::lstat(path.c_str(), &status) != 0) return -1;
  return static_cast<int>(status.st_mode & 07777);
}

// The names in `folder`, sorted.
inline std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Runs `call` and reports whether it ended within a few seconds. A call stuck on the named pipe
// `fifo` is released by opening and closing the pipe's writing end, so the test fails instead
// of hanging.
inline bool returnsAtOnce(const std::function<void()>& call, const fs::path& fifo) {
  std::future<void> done = std::async(std::launch::async, call);
  if (done.wait_for(std::chrono::seconds(5)) == std::future_status::ready) return true;
  int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (writer >= 0) ::close(writer);
  done.wait();
  return false;
}

}  // namespace tessel::install::testing
