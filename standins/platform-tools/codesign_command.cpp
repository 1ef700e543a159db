/*
 * Acts as a codesign command that signs ad hoc, verifies and displays code through the platform's
 * code signing functions. runCodesign parses and checks the whole command line, then applies the
 * knobs of the chosen verb and, unless they force a status, runs sign, verify or display. Usage
 * errors found in parsing are thrown to the caller, while exceptions from the work itself are
 * printed and become status 1. Messages go to standard error; only the designated requirement goes
 * to standard output.
 */
#include <charconv>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/code_signing.h"
#include "standins/platform-tools/call_knobs.h"
#include "standins/platform-tools/tool_commands.h"

namespace tessel::standins {
namespace {

namespace fs = std::filesystem;
using platform::SignatureVerdict;

constexpr int kFailed = 1;
// Separate from kFailed so that a caller can tell intact code that misses the requirement from
// code whose signature is invalid.
constexpr int kRequirementUnmet = 3;

struct CodesignRequest {
  enum class Mode { none, sign, verify, display };
  Mode mode = Mode::none;
  std::optional<std::string> identity;
  platform::SigningOptions signing;
  // Remembers that --identifier was seen, whatever its value, so the checks after parsing need not
  // judge by the text.
  bool identifierGiven = false;
  bool deep = false;
  bool strict = false;
  int verbose = 0;
  std::optional<std::string> testRequirement;
  bool printRequirement = false;
  std::optional<std::string> path;
};

// Reads an option's value: "--name=value" or "--name value".
class Arguments {
 public:
  explicit Arguments(const std::vector<std::string>& argv) : argv_(argv) {}

  bool more() const { return next_ < argv_.size(); }
  // Call only while more() is true; the index is not checked here.
  const std::string& take() { return argv_[next_++]; }
  // Takes the next argument whatever it looks like. This lets "--sign -" read "-" as the identity,
  // and it also means that "--sign --force" reads "--force" as one.
  std::string valueOf(const std::string& option) {
    if (!more()) throw UsageError(option + " needs a value");
    return take();
  }

 private:
  // A reference, not a copy: the argument list must outlive this object.
  const std::vector<std::string>& argv_;
  // Starts at 1 to pass over the program's name.
  std::size_t next_ = 1;
};

// Naming the same mode twice is accepted, so "--verify -v" works; two different modes are an
// error.
void setMode(CodesignRequest& request, CodesignRequest::Mode mode) {
  if (request.mode != CodesignRequest::Mode::none && request.mode != mode) {
    throw UsageError("choose one of --sign, --verify and -d");
  }
  request.mode = mode;
}

int verbosity(std::string_view digits) {
  int value = 0;
  // from_chars stops at the first character that is not part of a number, so "2x" parses as 2 with
  // the end before "x". Comparing the end with the text's end rejects that, and an overflow shows
  // up in the error.
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
    throw UsageError("--verbose takes a number");
  }
  return value;
}

CodesignRequest parseRequest(const std::vector<std::string>& argv) {
  using Mode = CodesignRequest::Mode;
  CodesignRequest request;
  Arguments args(argv);
  while (args.more()) {
    std::string arg = args.take();
    if (arg == "--sign" || arg == "-s") {
      setMode(request, Mode::sign);
      request.identity = args.valueOf(arg);
    } else if (arg == "--identifier" || arg == "-i") {
      request.signing.identifier = args.valueOf(arg);
      request.identifierGiven = true;
    } else if (arg == "--requirement") {
      request.signing.requirement = args.valueOf(arg);
    } else if (arg == "--certificate-leaf") {
      request.signing.certificateLeaf = args.valueOf(arg);
    } else if (arg == "--force" || arg == "-f") {
      request.signing.force = true;
    } else if (arg == "--verify" || arg == "-v") {
      setMode(request, Mode::verify);
    } else if (arg == "--deep") {
      request.deep = true;
    } else if (arg == "--strict") {
      request.strict = true;
    } else if (arg == "--verbose") {
      request.verbose = 1;
    } else if (arg.starts_with("--verbose=")) {
      // 10 is the length of "--verbose=", so "--verbose=2" hands over "2"; the 3 used for "-R="
      // below works the same way.
      request.verbose = verbosity(std::string_view(arg).substr(10));
    } else if (arg == "-R") {
      request.testRequirement = args.valueOf(arg);
    } else if (arg.starts_with("-R=")) {
      request.testRequirement = arg.substr(3);
    } else if (arg == "-d" || arg == "--display") {
      setMode(request, Mode::display);
    } else if (arg == "-r-") {
      request.printRequirement = true;
    } else if (arg.starts_with("-") || request.path) {
      // Catches what no branch above took: an unknown option or a second path. New options must be
      // tested before this branch. The "-" identity does not get here, because valueOf has already
      // taken it.
      throw UsageError("unexpected argument " + arg);
    } else {
      request.path = arg;
    }
  }
  if (request.mode == Mode::none) throw UsageError("choose one of --sign, --verify and -d");
  if (!request.path) throw UsageError("no code path given");
  // Combinations are checked after the loop, so the order of options on the command line does not
  // matter. --verbose is in neither group because it goes with each mode, and -r- is tested apart
  // because only display takes it.
  bool signOptions = request.identifierGiven || request.signing.requirement ||
                     request.signing.certificateLeaf || request.signing.force;
  bool verifyOptions = request.deep || request.strict || request.testRequirement;
  if (request.mode == Mode::sign && (verifyOptions || request.printRequirement)) {
    throw UsageError("--deep, --strict, -R and -r- do not go with --sign");
  }
  if (request.mode == Mode::sign && !request.identifierGiven) {
    throw UsageError("--sign needs --identifier");
  }
  if (request.mode == Mode::verify && (signOptions || request.printRequirement)) {
    throw UsageError("signing options and -r- do not go with --verify");
  }
  if (request.mode == Mode::display && (signOptions || verifyOptions)) {
    throw UsageError("-d takes only -r- and --verbose");
  }
  return request;
}

int sign(const CodesignRequest& request) {
  // parseRequest sets the identity together with the sign mode, so it has a value here and can be
  // dereferenced for the message.
  if (request.identity != "-") {
    std::cerr << "codesign: " << *request.identity
              << ": no identity found (only ad hoc signing, \"-\", is available)" << std::endl;
    return kFailed;
  }
  platform::signCode(*request.path, request.signing);
  if (request.verbose > 0) std::cerr << *request.path << ": signed" << std::endl;
  return 0;
}

int verify(const CodesignRequest& request) {
  std::optional<platform::Requirement> requirement;
  // Parsed before the code is examined. Without -R the requirement stays empty and verifyCode is
  // told that there is none.
  if (request.testRequirement) requirement = platform::parseRequirement(*request.testRequirement);
  platform::SignatureCheck check = platform::verifyCode(
      *request.path, requirement, {.deep = request.deep, .strict = request.strict});
  const std::string& path = *request.path;
  switch (check.verdict) {
    case SignatureVerdict::valid:
      // Success is silent unless --verbose is given; the two failing verdicts print their detail
      // in either case.
      if (request.verbose > 0) {
        std::cerr << path << ": valid on disk\n"
                  << path << ": satisfies its Designated Requirement\n";
        if (requirement) std::cerr << path << ": explicit requirement satisfied\n";
      }
      return 0;
    case SignatureVerdict::requirementUnmet:
      std::cerr << path << ": valid on disk\n" << path << ": " << check.detail << std::endl;
      return kRequirementUnmet;
    case SignatureVerdict::invalid:
      break;
  }
  // Reached only by the invalid verdict, as the other two have returned.
  std::cerr << path << ": " << check.detail << std::endl;
  return kFailed;
}

int display(const CodesignRequest& request) {
  fs::path path = *request.path;
  // For a bundle, the Executable line names the main program inside it, while the signature is
  // read from the path as given.
  fs::path executable = platform::isBundlePath(path) ? platform::bundleMainExecutable(path) : path;
  platform::CodeSignature signature = platform::readCodeSignature(path);
  std::cerr << "Executable=" << fs::absolute(executable).lexically_normal().string() << "\n";
  if (request.verbose > 0) {
    std::cerr << "Identifier=" << signature.identifier << "\n"
              << "Format=" << signature.format << "\n"
              << "CDHash=" << signature.cdhash << "\n";
  }
  // Sends the description out before the requirement, which goes to the other stream, so the order
  // holds when both end up in one place.
  std::cerr.flush();
  if (request.printRequirement) std::cout << "designated => " << signature.requirement << std::endl;
  return 0;
}

std::string_view verbName(CodesignRequest::Mode mode) {
  switch (mode) {
    case CodesignRequest::Mode::sign:
      return "sign";
    case CodesignRequest::Mode::verify:
      return "verify";
    // Stands for display alone: parseRequest refuses a request without a mode, so none does not
    // get here.
    default:
      return "display";
  }
}

}  // namespace

int runCodesign(const std::vector<std::string>& argv) {
  CodesignRequest request = parseRequest(argv);
  // Comes after parsing, so a bad command line is reported even when a knob is set, and before the
  // work, so a forced status leaves the code untouched. The verb's name picks the nested knobs:
  // {"codesign": {"verify": {"exit": 3}}} makes only verify calls end with 3.
  if (auto status = applyCallKnobs(callKnobs("codesign", verbName(request.mode)), "codesign")) {
    return *status;
  }
  try {
    switch (request.mode) {
      case CodesignRequest::Mode::sign:
        return sign(request);
      case CodesignRequest::Mode::verify:
        return verify(request);
      default:
        return display(request);
    }
  } catch (const std::exception& error) {
    // The path can be dereferenced because parseRequest throws when none was given.
    std::cerr << *request.path << ": " << error.what() << std::endl;
    return kFailed;
  }
}

}  // namespace tessel::standins
