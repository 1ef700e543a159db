// Prints, as one JSON object, what makeLiveMainBundle finds for this very executable, so that
// tests can copy it into a bundle and see the lookup from /proc/self/exe for real.
#include <iostream>

#include "platform/main_bundle.h"

int main() {
  std::shared_ptr<tessel::platform::MainBundle> bundle = tessel::platform::makeLiveMainBundle();
  tessel::base::Json report = tessel::base::Json::object();
  std::optional<std::filesystem::path> path = bundle->bundlePath();
  report["bundlePath"] = path ? tessel::base::Json(path->string()) : tessel::base::Json();
  try {
    report["infoDictionary"] = bundle->infoDictionary();
  } catch (const tessel::platform::PlistError& error) {
    report["plistError"] = error.what();
  }
  std::cout << report.dump() << std::endl;
  return 0;
}
