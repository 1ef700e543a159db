/*
 * Serializes a dictionary through the platform's writer and saves the text, replacing an existing
 * file.
 */
#include "config/testing/plist_writer.h"

#include <fstream>
#include <stdexcept>

#include "platform/plist_writer.h"

namespace tessel::config::testing {

std::string writePlistXml(const base::Json& dictionary) {
  return platform::writePlistXml(dictionary);
}

void writePlistFile(const std::filesystem::path& file, const base::Json& dictionary) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream stream(file, std::ios::binary | std::ios::trunc);
  stream << writePlistXml(dictionary);
  // Failures to open or write persist in the stream state, so they surface here as well.
  if (!stream.flush()) throw std::runtime_error("cannot write " + file.string());
}

}  // namespace tessel::config::testing
