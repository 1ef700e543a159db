/*
 * Answers a plutil call by turning an XML property list into JSON and printing either all of it or
 * one scalar. The argument vector becomes a request, the knobs for its verb may end the call
 * early, and only then is the file read, parsed and written to standard output. A malformed call
 * leaves by UsageError, which the caller turns into a status. A failure while reading, parsing or
 * printing becomes a message on standard error and status 1.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "base/json.h"
#include "platform/file_descriptor.h"
#include "platform/info_plist.h"
#include "standins/platform-tools/call_knobs.h"
#include "standins/platform-tools/tool_commands.h"

namespace tessel::standins {
namespace {

constexpr std::size_t kMaxPlistBytes = 1024 * 1024;

// keyPath stays empty for "convert", which prints the whole list.
struct PlutilRequest {
  std::string verb;  // "convert" or "extract"
  std::string keyPath;
  std::string file;
};

// The two forms callers use: "-convert json -o - FILE" and "-extract KEYPATH raw -o - FILE".
PlutilRequest parseRequest(const std::vector<std::string>& argv) {
  if (argv.size() == 6 && argv[1] == "-convert" && argv[2] == "json" && argv[3] == "-o" &&
      argv[4] == "-") {
    return {"convert", "", argv[5]};
  }
  if (argv.size() == 7 && argv[1] == "-extract" && argv[3] == "raw" && argv[4] == "-o" &&
      argv[5] == "-") {
    return {"extract", argv[2], argv[6]};
  }
  throw UsageError("use -convert json -o - FILE or -extract KEYPATH raw -o - FILE");
}

// The file's text: a regular file of at most 1 MiB holding an XML property list.
std::string readPlistText(const std::string& file) {
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO, so the
  // regular-file check below gets to refuse it. That check asks the descriptor, not the path, and
  // so concerns the very file that is read.
  platform::FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) throw std::system_error(errno, std::generic_category(), "open");
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) throw std::system_error(errno, std::generic_category(), "stat");
  if (!S_ISREG(st.st_mode)) throw std::runtime_error("not a regular file");
  std::string text;
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw std::system_error(errno, std::generic_category(), "read");
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
    // Checked after each append, so the text outgrows the limit by at most one 64 KiB buffer
    // before the read is given up.
    if (text.size() > kMaxPlistBytes) throw std::runtime_error("property list is over 1 MiB");
  }
  if (text.starts_with("bplist")) throw std::runtime_error("binary property lists are not read");
  return text;
}

// The value at a dotted key path; an array step is a decimal index.
const base::Json* valueAt(const base::Json& root, const std::string& keyPath) {
  const base::Json* value = &root;
  std::size_t start = 0;
  // Takes one step per round. For "a.1.b" the keys are "a", "1" and "b", and the value is returned
  // after the step that finds no further dot. An empty path is one step with an empty key.
  for (;;) {
    std::size_t dot = keyPath.find('.', start);
    std::string key = keyPath.substr(start, dot == std::string::npos ? dot : dot - start);
    if (value->is_object()) {
      auto found = value->find(key);
      if (found == value->end()) return nullptr;
      value = &*found;
    } else if (value->is_array()) {
      std::size_t index = 0;
      auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), index);
      // The whole key must be digits that fit the index: "1x" stops before the end, and "-1" does
      // not parse as unsigned.
      if (key.empty() || error != std::errc() || end != key.data() + key.size() ||
          index >= value->size()) {
        return nullptr;
      }
      value = &(*value)[index];
    } else {
      return nullptr;
    }
    if (dot == std::string::npos) return value;
    start = dot + 1;
  }
}

std::string rawText(const base::Json& value, const std::string& keyPath) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  if (value.is_number()) return value.dump();
  throw std::runtime_error("Value at [" + keyPath + "] is a " +
                           (value.is_object() ? "Dictionary" : "Array") +
                           "; raw output is for scalar values only");
}

}  // namespace

int runPlutil(const std::vector<std::string>& argv) {
  PlutilRequest request = parseRequest(argv);
  // Knobs need the verb, so parsing comes first and a malformed call is a usage error whatever the
  // knobs say.
  if (auto status = applyCallKnobs(callKnobs("plutil", request.verb), "plutil")) return *status;
  try {
    base::Json plist = platform::parseInfoPlist(readPlistText(request.file));
    if (request.verb == "convert") {
      std::cout << base::writeJson(plist);
    } else {
      const base::Json* value = valueAt(plist, request.keyPath);
      if (value == nullptr) {
        std::cerr << "No value at that key path or invalid key path: " << request.keyPath
                  << std::endl;
        return 1;
      }
      std::cout << rawText(*value, request.keyPath) << "\n";
    }
    std::cout.flush();
    return 0;
  } catch (const std::exception& error) {
    std::cerr << request.file << ": " << error.what() << std::endl;
    return 1;
  }
}

}  // namespace tessel::standins
