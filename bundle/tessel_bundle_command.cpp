/*
 * Implements the command line of the bundle tool. Arguments are first paired into a map of option
 * names and values, then turned into a layout, and only a complete layout reaches the assembler.
 * Refusals of the command line travel as UsageError and become their own exit status; other
 * standard exceptions become status 1.
 */
#include "bundle/tessel_bundle_command.h"

#include <charconv>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>

#include "base/json.h"
#include "bundle/bundle_assembler.h"
#include "bundle/bundle_files.h"
#include "bundle/source_commit.h"

namespace tessel::bundle {
namespace {

// A refusal of the command line itself.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Every option here takes exactly one value, which the pairwise walk in optionValues relies on. A
// new option also has to be read in layoutOf or sourceCommit, or it would be accepted without
// effect.
const std::set<std::string> kOptions = {
    "--destination",
    "--identity",
    "--version",
    "--server-origin",
    "--source-commit",
    "--source-dir",
    "--git",
    "--standin-bin-dir",
    "--helper-bin-dir",
    "--localization-dir",
    "--main-executable",
    "--core-throttle-interval",
    "--tunnel-throttle-interval",
    "--standin-knobs",
};

// Walks the arguments two at a time: even positions are names, odd ones values. A value is taken
// as it stands, even if it looks like an option, so "--version --git" gives the version "--git".
// An odd count is noticed at the last name.
std::map<std::string, std::string> optionValues(const std::vector<std::string>& arguments) {
  std::map<std::string, std::string> values;
  for (std::size_t i = 0; i < arguments.size(); i += 2) {
    const std::string& name = arguments[i];
    if (!kOptions.contains(name)) throw UsageError("unknown argument " + name);
    if (i + 1 == arguments.size()) throw UsageError(name + " needs a value");
    // emplace leaves an existing entry alone and reports false, which is how a repeated option is
    // found.
    if (!values.emplace(name, arguments[i + 1]).second) throw UsageError(name + " given twice");
  }
  return values;
}

// Only absence is refused; an empty value counts as given.
std::string required(const std::map<std::string, std::string>& values, const std::string& name) {
  auto found = values.find(name);
  if (found == values.end()) throw UsageError(name + " is required");
  return found->second;
}

config::DesktopProductIdentity identityNamed(const std::string& name) {
  if (name == "production") return config::DesktopProductIdentity::production();
  if (name == "test") return config::DesktopProductIdentity::test();
  throw UsageError("--identity is production or test, not " + name);
}

// The whole text has to be one finite number, zero or more: "0.5" gives 0.5, "10s" fails because
// parsing stops before the end, and "inf" parses but is not finite. Zero is allowed.
double seconds(const std::string& name, const std::string& text) {
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
      !std::isfinite(value) || value < 0) {
    throw UsageError(name + " takes a number of seconds, not " + text);
  }
  return value;
}

std::string sourceCommit(const std::map<std::string, std::string>& values) {
  bool given = values.contains("--source-commit");
  // Equal flags mean both options were given or neither was; past this check exactly one is
  // present, so the at() calls below cannot throw.
  if (given == values.contains("--source-dir")) {
    throw UsageError("give exactly one of --source-commit and --source-dir");
  }
  if (given) return values.at("--source-commit");
  auto git = values.find("--git");
  return checkedOutCommit(values.at("--source-dir"),
                          git == values.end() ? "/usr/bin/git" : git->second);
}

BundleLayout layoutOf(const std::map<std::string, std::string>& values) {
  // Options that are not given keep the defaults of BundleLayout, so those are overwritten only
  // when a value is found.
  BundleLayout layout;
  layout.destination = required(values, "--destination");
  layout.identity = identityNamed(required(values, "--identity"));
  layout.version = required(values, "--version");
  layout.serverOrigin = required(values, "--server-origin");
  layout.sourceCommit = sourceCommit(values);
  if (auto found = values.find("--standin-bin-dir"); found != values.end()) {
    layout.standinBinDir = found->second;
  }
  if (auto found = values.find("--helper-bin-dir"); found != values.end()) {
    layout.helperBinDir = found->second;
  }
  if (auto found = values.find("--localization-dir"); found != values.end()) {
    layout.localizationDir = found->second;
  }
  if (auto found = values.find("--main-executable"); found != values.end()) {
    layout.mainExecutable = found->second;
  }
  if (auto found = values.find("--core-throttle-interval"); found != values.end()) {
    layout.coreThrottleInterval = seconds(found->first, found->second);
  }
  if (auto found = values.find("--tunnel-throttle-interval"); found != values.end()) {
    layout.tunnelThrottleInterval = seconds(found->first, found->second);
  }
  if (auto found = values.find("--standin-knobs"); found != values.end()) {
    // An unreadable file throws std::system_error and so ends in status 1, whereas valid JSON of
    // another kind, such as an array, is a usage error.
    base::Json knobs = base::parseJson(readWholeFile(found->second));
    if (!knobs.is_object()) throw UsageError("--standin-knobs must name a JSON object");
    layout.standinKnobs = std::move(knobs);
  }
  return layout;
}

}  // namespace

int runTesselBundle(const std::vector<std::string>& arguments, std::ostream& errors) {
  // Declared outside both try blocks so that the assembly error message can still name the
  // destination.
  BundleLayout layout;
  try {
    layout = layoutOf(optionValues(arguments));
  } catch (const UsageError& error) {
    errors << "tessel-bundle: " << error.what() << "\n";
    return kUsageExitStatus;
  } catch (const std::exception& error) {
    errors << "tessel-bundle: " << error.what() << "\n";
    return 1;
  }
  try {
    assembleBundle(layout);
    return 0;
  } catch (const std::exception& error) {
    errors << "tessel-bundle: cannot assemble " << layout.destination.string() << ": " << error.what()
           << "\n";
    return 1;
  }
}

}  // namespace tessel::bundle
