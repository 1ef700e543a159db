/*
 * Turns a launchd property list into a checked JobDefinition and later resolves its program to the
 * path to execute. readJobDefinition checks the file itself, parses it, hands the dictionary to
 * jobDefinitionFromDictionary for the key checks, and tries resolveProgram once so that a bad
 * program is refused at load. For an optional key, absence gives a default and a wrong type goes
 * to refuse, which throws DefinitionError. No state is kept between calls, so resolveProgram can
 * be repeated before a start and sees the bundle as it is then.
 */
#include "standins/tessel-launchd/job_definition.h"

#include <algorithm>
#include <set>

#include "platform/info_plist.h"

namespace tessel::standins::launchd {
namespace {

namespace fs = std::filesystem;

// The keys this launchd understands; any other key is ignored, as launchd does.
const std::set<std::string> kKeepAliveKeys = {"SuccessfulExit"};

// `why` must continue the sentence that the file name begins. Because this never returns, code
// after a call can rely on the check having passed.
[[noreturn]] void refuse(const fs::path& plist, const std::string& why) {
  throw DefinitionError("The service definition " + plist.filename().string() + " " + why);
}

std::optional<std::string> optionalString(const base::Json& dictionary, const char* key,
                                          const fs::path& plist) {
  // Asked first, so that an empty `value` below can only mean a wrong type, not an absent key.
  if (!dictionary.contains(key)) return std::nullopt;
  auto value = base::stringMember(dictionary, key);
  if (!value) refuse(plist, std::string("has a ") + key + " that is not a string.");
  return value;
}

bool optionalBool(const base::Json& dictionary, const char* key, const fs::path& plist) {
  if (!dictionary.contains(key)) return false;
  auto value = base::boolMember(dictionary, key);
  if (!value) refuse(plist, std::string("has a ") + key + " that is not a boolean.");
  return *value;
}

double optionalSeconds(const base::Json& dictionary, const char* key, double fallback,
                       const fs::path& plist) {
  if (!dictionary.contains(key)) return fallback;
  const base::Json& value = dictionary.at(key);
  if (!value.is_number() || value.get<double>() < 0) {
    refuse(plist, std::string("has a ") + key + " that is not a number of seconds.");
  }
  return value.get<double>();
}

KeepAlive readKeepAlive(const base::Json& dictionary, const fs::path& plist) {
  if (!dictionary.contains("KeepAlive")) return {};
  const base::Json& value = dictionary.at("KeepAlive");
  if (value.is_boolean()) return KeepAlive{.always = value.get<bool>()};
  if (value.is_object()) {
    // Unknown conditions are refused, not ignored as unknown top-level keys are, since dropping
    // one would change when the job restarts. {SuccessfulExit: false, Crashed: true} is refused
    // because of Crashed; an empty dictionary passes and gives a KeepAlive that never respawns.
    for (const auto& [key, member] : value.items()) {
      if (!kKeepAliveKeys.contains(key) || !member.is_boolean()) {
        refuse(plist, "has a KeepAlive condition this launchd does not support: " + key + ".");
      }
    }
    return KeepAlive{.successfulExit = base::boolMember(value, "SuccessfulExit")};
  }
  refuse(plist, "has a KeepAlive that is neither a boolean nor a dictionary.");
}

std::vector<std::string> readProgramArguments(const base::Json& dictionary, const fs::path& plist) {
  if (!dictionary.contains("ProgramArguments")) return {};
  const base::Json& value = dictionary.at("ProgramArguments");
  // An empty array is refused, so an empty result of this function means that the key was absent;
  // jobArguments relies on that.
  if (!value.is_array() || value.empty()) {
    refuse(plist, "has ProgramArguments that are not a non-empty array.");
  }
  std::vector<std::string> arguments;
  for (const auto& argument : value) {
    if (!argument.is_string()) refuse(plist, "has a ProgramArguments element that is not text.");
    arguments.push_back(argument.get<std::string>());
  }
  return arguments;
}

std::map<std::string, std::string> readEnvironment(const base::Json& dictionary,
                                                   const fs::path& plist) {
  std::map<std::string, std::string> variables;
  if (!dictionary.contains("EnvironmentVariables")) return variables;
  const base::Json& value = dictionary.at("EnvironmentVariables");
  if (!value.is_object()) refuse(plist, "has EnvironmentVariables that are not a dictionary.");
  for (const auto& [name, member] : value.items()) {
    // The environment is later joined as NAME=value, so a '=' in the name would move the split:
    // name "A=B" with text "c" would reach the job as A with the value "B=c".
    if (name.empty() || name.find('=') != std::string::npos || !member.is_string()) {
      refuse(plist, "has an environment variable that is not NAME = text: " + name + ".");
    }
    variables[name] = member.get<std::string>();
  }
  return variables;
}

// A BundleProgram names a place inside the bundle in the plainest way: relative, no "..".
void checkBundleProgramText(const std::string& program, const fs::path& plist) {
  if (program.empty()) refuse(plist, "has an empty BundleProgram.");
  fs::path path(program);
  if (path.is_absolute()) {
    refuse(plist, "names a program outside the app bundle: " + program + ".");
  }
  // Whole components are compared, so "Contents/a..b" passes, while "Contents/../Contents/x" is
  // refused although it would end inside the bundle.
  for (const auto& component : path) {
    if (component == "..") {
      refuse(plist, "names a program outside the app bundle: " + program + ".");
    }
  }
}

// With a bundle only BundleProgram counts and `arguments` is not consulted; outside one, Program
// wins over the first argument. Program "/bin/sh" with arguments ["sh", "-c", "x"] executes
// /bin/sh and leaves "sh" as argv[0]; without Program, "sh" is refused because it is not absolute.
std::string readProgram(const base::Json& dictionary, const fs::path& plist,
                        const std::optional<fs::path>& bundle,
                        const std::vector<std::string>& arguments) {
  auto bundleProgram = optionalString(dictionary, "BundleProgram", plist);
  auto program = optionalString(dictionary, "Program", plist);
  if (bundle) {
    // A bundle's agent runs what the bundle carries; an absolute Program would lead out.
    if (program) refuse(plist, "names a program outside the app bundle: " + *program + ".");
    if (!bundleProgram) refuse(plist, "has no BundleProgram.");
    checkBundleProgramText(*bundleProgram, plist);
    return *bundleProgram;
  }
  if (bundleProgram) refuse(plist, "has a BundleProgram but lies in no app bundle.");
  std::string chosen = program ? *program : (arguments.empty() ? "" : arguments.front());
  if (chosen.empty() || chosen.front() != '/') {
    refuse(plist, "has no absolute Program or ProgramArguments.");
  }
  return chosen;
}

// Compares component by component, so /a/X.app2/f is not inside /a/X.app, as a test on string
// prefixes would claim. The folder itself does not count as inside. Both paths must already be
// canonical, since links and ".." are not resolved here.
bool isInside(const fs::path& path, const fs::path& folder) {
  auto [folderEnd, pathAt] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return folderEnd == folder.end() && pathAt != path.end();
}

fs::path canonicalOrRefuse(const fs::path& path, const fs::path& plist, const std::string& what) {
  std::error_code error;
  fs::path resolved = fs::canonical(path, error);
  if (error) refuse(plist, "names " + what + " that cannot be found: " + path.string() + ".");
  return resolved;
}

}  // namespace

// With SuccessfulExit false, an exit with status 1 has success false, which matches, and the job
// restarts; after status 0 it does not. With neither field set the answer is false.
bool KeepAlive::respawns(bool success) const {
  if (always) return true;
  return successfulExit && *successfulExit == success;
}

// Works on the path's text alone, walking up from the file:
// /Apps/X.app/Contents/Library/LaunchAgents/a.plist gives /Apps/X.app. Nothing is looked up on
// disk, so links go unnoticed here; readJobDefinition deals with them.
std::optional<fs::path> bundleOfDefinition(const fs::path& plist) {
  fs::path folder = plist.parent_path();
  if (folder.filename() != "LaunchAgents") return std::nullopt;
  fs::path library = folder.parent_path();
  if (library.filename() != "Library") return std::nullopt;
  fs::path contents = library.parent_path();
  if (contents.filename() != "Contents") return std::nullopt;
  fs::path bundle = contents.parent_path();
  if (bundle.extension() != ".app") return std::nullopt;
  return bundle;
}

JobDefinition jobDefinitionFromDictionary(const base::Json& dictionary, const fs::path& plist,
                                          const std::optional<fs::path>& bundle) {
  if (!dictionary.is_object()) refuse(plist, "is not a dictionary.");
  JobDefinition job;
  job.plist = plist;
  job.bundle = bundle;
  auto label = optionalString(dictionary, "Label", plist);
  if (!label || label->empty()) refuse(plist, "has no Label.");
  job.label = *label;
  job.programArguments = readProgramArguments(dictionary, plist);
  job.program = readProgram(dictionary, plist, bundle, job.programArguments);
  job.runAtLoad = optionalBool(dictionary, "RunAtLoad", plist);
  job.keepAlive = readKeepAlive(dictionary, plist);
  job.throttleInterval = optionalSeconds(dictionary, "ThrottleInterval", 10, plist);
  // launchd reads 0 as "wait for ever"; a stand-in that must end its jobs uses its default.
  job.exitTimeOut = optionalSeconds(dictionary, "ExitTimeOut", 20, plist);
  // A fallback covers only an absent key, so an explicit 0 has to be replaced separately.
  if (job.exitTimeOut == 0) job.exitTimeOut = 20;
  job.environmentVariables = readEnvironment(dictionary, plist);
  job.standardOutPath = optionalString(dictionary, "StandardOutPath", plist);
  job.standardErrorPath = optionalString(dictionary, "StandardErrorPath", plist);
  return job;
}

JobDefinition readJobDefinition(const fs::path& plist, const std::optional<fs::path>& bundle) {
  std::error_code error;
  // symlink_status does not follow a link, so the tests below see the plist itself and not its
  // target.
  auto status = fs::symlink_status(plist, error);
  if (error || !fs::exists(status)) refuse(plist, "is missing.");
  if (fs::is_symlink(status)) refuse(plist, "is a symbolic link, not a file of the app bundle.");
  if (!fs::is_regular_file(status)) refuse(plist, "is not a regular file.");
  // The plist is no link itself by now, but a folder above it may be one. Both sides are resolved,
  // so a bundle that is reached through a link still matches its own files.
  if (bundle) {
    fs::path bundleRoot = canonicalOrRefuse(*bundle, plist, "an app bundle");
    if (!isInside(canonicalOrRefuse(plist, plist, "a file"), bundleRoot)) {
      refuse(plist, "lies outside the app bundle " + bundle->string() + ".");
    }
  }
  base::Json dictionary;
  try {
    dictionary = platform::readInfoPlist(plist);
  } catch (const platform::PlistError& parseError) {
    refuse(plist, std::string("cannot be read: ") + parseError.what());
  }
  JobDefinition job = jobDefinitionFromDictionary(dictionary, plist, bundle);
  resolveProgram(job);
  return job;
}

fs::path resolveProgram(const JobDefinition& job) {
  // Outside a bundle nothing is checked on disk, so a missing program shows only when the job is
  // started.
  if (!job.bundle) return fs::path(job.program);
  // Repeated because a JobDefinition can be filled in without the readers above. The join below
  // depends on it too: appending an absolute path with / would replace the bundle's path
  // altogether.
  checkBundleProgramText(job.program, job.plist);
  fs::path bundleRoot = canonicalOrRefuse(*job.bundle, job.plist, "an app bundle");
  fs::path program = canonicalOrRefuse(*job.bundle / job.program, job.plist, "a program");
  if (!isInside(program, bundleRoot)) {
    refuse(job.plist, "names a program outside the app bundle: " + job.program + ".");
  }
  std::error_code error;
  if (!fs::is_regular_file(program, error)) {
    refuse(job.plist, "names a program that is not a regular file: " + job.program + ".");
  }
  return program;
}

std::vector<std::string> jobArguments(const JobDefinition& job, const fs::path& resolvedProgram) {
  if (!job.programArguments.empty()) return job.programArguments;
  return {resolvedProgram.string()};
}

}  // namespace tessel::standins::launchd
