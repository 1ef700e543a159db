// Plays the Core in the launcher's tests: writes what it was started with (its pid, argument
// vector and whole environment) as one JSON object to the file named by TESSEL_RECORD_FILE,
// then exits 0. A launcher that runs it where it should refuse leaves that file behind.
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// A text the tests find in this program's bytes and change after signing, so the tampered copy
// still runs but no longer matches its signature. Kept whole in the file at any optimisation
// level: a literal the compiler folds into the code that copies it would leave no such bytes.
[[gnu::used]] static const char tamperSite[] = "core recorder tamper site";

int main(int argc, char** argv) {
  const char* recordFile = ::getenv("TESSEL_RECORD_FILE");
  if (recordFile == nullptr) return 2;
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
  nlohmann::json record = {
      {"program", tamperSite},
      {"pid", static_cast<long long>(::getpid())},
      {"argv", std::vector<std::string>(argv, argv + argc)},
      {"environment", environment},
  };
  std::ofstream(recordFile) << record.dump() << "\n";
  return 0;
}
