// A stand-in for the arbiter copy a recovery runs: `--root R --transaction-id ID
// --recover-if-unlocked`. It records how it was started in R/fake-arbiter-run.json, then does
// what R/fake-arbiter-knobs.json asks: {"state": S} rewrites the journal's state, {"id": I} its
// transaction id, {"remove": true} deletes it, {"hang": true} then sleeps until killed, and
// {"exit": N} is its status (0 by default).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/json.h"

namespace {

namespace fs = std::filesystem;
using tessel::base::Json;

std::string readAll(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void writePrivate(const fs::path& file, const std::string& text) {
  fs::path temporary = file.string() + ".fake";
  std::ofstream(temporary) << text;
  ::chmod(temporary.c_str(), 0600);
  fs::rename(temporary, file);
}

// Whether descriptor `fd` is the null device.
bool isNullDevice(int fd) {
  struct stat opened, null;
  return ::fstat(fd, &opened) == 0 && ::stat("/dev/null", &null) == 0 &&
         S_ISCHR(opened.st_mode) && opened.st_rdev == null.st_rdev;
}

void changeJournal(const fs::path& root, const Json& knobs) {
  fs::path journal = root / "update" / "transaction.json";
  if (knobs.value("remove", false)) {
    fs::remove(journal);
    return;
  }
  if (!knobs.contains("state") && !knobs.contains("id")) return;
  Json content = tessel::base::parseJson(readAll(journal));
  if (knobs.contains("state")) content["state"] = knobs["state"];
  if (knobs.contains("id")) content["transaction_id"] = knobs["id"];
  writePrivate(journal, content.dump());
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  if (arguments.size() < 2 || arguments[0] != "--root") return 64;
  fs::path root = arguments[1];
  Json record = {{"program", argv[0]},
                 {"arguments", arguments},
                 {"pid", ::getpid()},
                 {"ownSession", ::getsid(0) == ::getpid()},
                 {"nullStreams", isNullDevice(0) && isNullDevice(1) && isNullDevice(2)}};
  std::ofstream(root / "fake-arbiter-run.json") << record.dump();

  Json knobs = Json::object();
  if (fs::exists(root / "fake-arbiter-knobs.json")) {
    knobs = tessel::base::parseJson(readAll(root / "fake-arbiter-knobs.json"));
  }
  changeJournal(root, knobs);
  if (knobs.value("hang", false)) {
    for (;;) ::pause();
  }
  return knobs.value("exit", 0);
}
