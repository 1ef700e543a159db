/*
 * Lets mkdir itself decide whether a random name is free, so no earlier existence check can go
 * stale.
 */
#include "pptxcheck/batch_folder.h"

#include <openssl/rand.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>

#include "pptxcheck/error.h"

namespace tessel::pptxcheck {
namespace {

constexpr const char* kBatchPrefix = "pptx-check-";

std::uint64_t randomNumber() {
  std::uint64_t value = 0;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof value) != 1) {
    throw std::runtime_error("random bytes unavailable");
  }
  return value;
}

}  // namespace

std::string makeBatchFolder(const std::string& outputDir) {
  std::string prefix = outputDir;
  // An empty outputDir gets no slash, which would put the folder in the root; "out" and "out/"
  // both lead to "out/pptx-check-".
  if (!prefix.empty() && !prefix.ends_with('/')) prefix += '/';
  prefix += kBatchPrefix;
  for (;;) {
    std::string path = prefix + std::to_string(randomNumber());
    if (::mkdir(path.c_str(), 0700) == 0) return path;
    if (errno != EEXIST) throw systemError("mkdir", path, errno);
  }
}

}  // namespace tessel::pptxcheck
