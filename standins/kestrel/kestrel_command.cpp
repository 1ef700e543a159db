/*
 * Turns the argument vector into a command by comparing whole words, with no abbreviations and no
 * "--name=value" form. Fixed command lines are matched exactly; those with a path or options are
 * matched by prefix and then checked. The resulting verb string selects both the knob and the work
 * to run, so its spelling must agree with the code that compares it.
 */
#include "standins/kestrel/kestrel_command.h"

namespace tessel::standins {
namespace {

using Words = std::vector<std::string>;

bool startsWith(const Words& arguments, const Words& prefix) {
  // Without this check the loop would read past the end of a shorter vector.
  if (arguments.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (arguments[i] != prefix[i]) return false;
  }
  return true;
}

// Reads "--runtime-root <dir>" and, when allowed, "--json" in any order; every option once.
std::optional<KestrelCommand> withOptions(std::string verb, const Words& options, bool jsonAllowed) {
  KestrelCommand command{std::move(verb), std::nullopt, std::nullopt, false};
  for (std::size_t i = 0; i < options.size(); ++i) {
    // The word after the option is taken as it stands and skipped by ++i: in "--runtime-root /r
    // --json", i moves from 0 to 1 and the loop goes on at "--json". A missing or empty value, or
    // a second root, falls through to the refusal below.
    if (options[i] == "--runtime-root" && i + 1 < options.size() && !command.runtimeRoot &&
        !options[i + 1].empty()) {
      command.runtimeRoot = options[++i];
    } else if (options[i] == "--json" && jsonAllowed && !command.json) {
      command.json = true;
    } else {
      return std::nullopt;
    }
  }
  // The root is mandatory, so verbs parsed here can dereference runtimeRoot unchecked.
  if (!command.runtimeRoot) return std::nullopt;
  return command;
}

}  // namespace

std::optional<KestrelCommand> parseKestrelCommand(const std::vector<std::string>& arguments) {
  const Words& a = arguments;
  if (a == Words{"--version"}) return KestrelCommand{"--version", {}, {}, false};
  if (a == Words{"version"}) return KestrelCommand{"version", {}, {}, false};
  if (a == Words{"version", "--json"}) return KestrelCommand{"version", {}, {}, true};
  if (a == Words{"service", "launch-core"}) return KestrelCommand{"service launch-core", {}, {}, false};
  if (a == Words{"tunnel", "launch"}) return KestrelCommand{"tunnel launch", {}, {}, false};
  if (a == Words{"skill", "finalize-migration"}) {
    return KestrelCommand{"skill finalize-migration", {}, {}, false};
  }
  if (a == Words{"tessel-update", "--validate-resources"}) {
    return KestrelCommand{"tessel-update", {}, {}, false};
  }
  if (a == Words{"tessel-update", "--finalize"}) {
    return KestrelCommand{"tessel-update --finalize", {}, {}, false};
  }
  // The size is tested first, which makes a[2] valid and rules out trailing words.
  if (a.size() == 3 && startsWith(a, {"tessel-update", "--staged-app"}) && !a[2].empty()) {
    return KestrelCommand{"tessel-update --staged-app", {}, {}, false, std::filesystem::path(a[2])};
  }
  if (a.size() == 4 && startsWith(a, {"skill", "bootstrap", "--bundle"}) && !a[3].empty()) {
    return KestrelCommand{"skill bootstrap", {}, std::filesystem::path(a[3]), false};
  }
  if (startsWith(a, {"service", "status"})) {
    return withOptions("service status", Words(a.begin() + 2, a.end()), false);
  }
  for (const char* action : {"install", "status"}) {
    // `action` must be the second word, and it becomes the second word of the verb.
    if (startsWith(a, {"component", action, "cloudflared"})) {
      return withOptions(std::string("component ") + action, Words(a.begin() + 3, a.end()), true);
    }
  }
  return std::nullopt;
}

}  // namespace tessel::standins
