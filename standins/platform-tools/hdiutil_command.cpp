/*
 * Parses a verify, attach or detach command line and passes it to the disk image functions. Bad
 * usage leaves as UsageError before the knobs are looked up or an image is touched. Success is
 * printed to standard output only after the operation has returned; a failure goes to standard
 * error with status 1.
 */
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "standins/platform-tools/call_knobs.h"
#include "standins/platform-tools/disk_image.h"
#include "standins/platform-tools/tool_commands.h"

namespace tessel::standins {
namespace {

namespace fs = std::filesystem;

struct HdiutilRequest {
  std::string verb;
  // The image (verify, attach) or the mount point (detach).
  std::string target;
  // Set for attach only, where parseRequest guarantees it; runHdiutil dereferences it without a
  // check.
  std::optional<std::string> mountPoint;
};

HdiutilRequest parseRequest(const std::vector<std::string>& argv) {
  if (argv.size() < 2) throw UsageError("no verb given (verify, attach or detach)");
  HdiutilRequest request{.verb = argv[1], .target = {}, .mountPoint = std::nullopt};
  if (request.verb != "verify" && request.verb != "attach" && request.verb != "detach") {
    throw UsageError("unknown verb " + request.verb);
  }
  std::optional<std::string> target;
  for (std::size_t i = 2; i < argv.size(); ++i) {
    const std::string& arg = argv[i];
    // Accepted but not recorded, so these options change nothing.
    if (request.verb == "attach" && (arg == "-readonly" || arg == "-nobrowse")) continue;
    if (request.verb == "attach" && arg == "-mountpoint") {
      // A second -mountpoint is refused with the same message as a missing value.
      if (i + 1 >= argv.size() || request.mountPoint) throw UsageError("-mountpoint needs a folder");
      // Takes the next argument as it stands, even one that begins with "-", and steps over it.
      request.mountPoint = argv[++i];
    } else if (arg.starts_with("-") || target) {
      throw UsageError("unexpected argument " + arg);
    } else {
      target = arg;
    }
  }
  if (!target) throw UsageError(request.verb + " needs a path");
  if (request.verb == "attach" && !request.mountPoint) throw UsageError("attach needs -mountpoint");
  request.target = *target;
  return request;
}

}  // namespace

int runHdiutil(const std::vector<std::string>& argv) {
  HdiutilRequest request = parseRequest(argv);
  // The verb picks the knobs, so this has to follow parsing; a returned status ends the call
  // before any image work.
  if (auto status = applyCallKnobs(callKnobs("hdiutil", request.verb), "hdiutil")) return *status;
  try {
    if (request.verb == "verify") {
      verifyDiskImage(request.target);
      std::cout << "hdiutil: verify: checksum of \"" << request.target << "\" is VALID" << std::endl;
    } else if (request.verb == "attach") {
      attachDiskImage(request.target, *request.mountPoint);
      std::cout << request.target << "\t" << *request.mountPoint << std::endl;
    } else {
      detachDiskImage(request.target);
      std::cout << "\"" << request.target << "\" ejected." << std::endl;
    }
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "hdiutil: " << request.verb << " failed - " << error.what() << std::endl;
    return 1;
  }
}

}  // namespace tessel::standins
