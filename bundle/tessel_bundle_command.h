#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace tessel::bundle {

// Exit status of tessel-bundle for arguments it does not accept.
inline constexpr int kUsageExitStatus = 64;

// The `tessel-bundle` command: assembles one bundle from its arguments (without the program
// name) and returns the exit status: 0 when the bundle is assembled, kUsageExitStatus for
// arguments it does not accept, 1 when assembly fails. Messages go to `errors`.
//   --destination <X.app>  --identity production|test  --version <a.b.c>
//   --server-origin <origin>  (--source-commit <40 hex> | --source-dir <checkout> [--git <path>])
//   [--standin-bin-dir <dir>] [--helper-bin-dir <dir>] [--localization-dir <dir>]
//   [--main-executable <program>]
//   [--core-throttle-interval <s>] [--tunnel-throttle-interval <s>] [--standin-knobs <json file>]
int runTesselBundle(const std::vector<std::string>& arguments, std::ostream& errors);

}  // namespace tessel::bundle
