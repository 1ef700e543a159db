#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace tessel::updateplatform::scripted {

// Writes an executable /bin/sh script named `name` into `folder` that runs `body`, standing in
// for an outside tool whose answer a test must choose (a pid line launchd never prints, a
// listing of a process that cannot be stopped). Gives its path.
inline std::string writeScriptTool(const std::filesystem::path& folder, const std::string& name,
                                   const std::string& body) {
  const std::filesystem::path path = folder / name;
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  ::chmod(path.c_str(), 0755);
  return path.string();
}

}  // namespace tessel::updateplatform::scripted
