#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessel::standins {

// One command line of the stand-in Core, as parsed.
struct KestrelCommand {
  // The words naming the verb, joined by one blank: "--version", "version", "service
  // launch-core", "service status", "tunnel launch", "component install", "component status",
  // "skill bootstrap", "skill finalize-migration", "tessel-update" (--validate-resources),
  // "tessel-update --staged-app" or "tessel-update --finalize". It is also the name of the verb's
  // knob.
  std::string verb;
  // "--runtime-root <dir>" of the service status and component verbs.
  std::optional<std::filesystem::path> runtimeRoot;
  // "--bundle <dir>" of skill bootstrap: the official Skill bundle.
  std::optional<std::filesystem::path> skillBundle;
  // "--json" of version and the component verbs.
  bool json = false;
  // The new app bundle of "tessel-update --staged-app <app>".
  std::optional<std::filesystem::path> stagedApp = std::nullopt;

  bool operator==(const KestrelCommand&) const = default;
};

// Whether `verb` stages or finalizes an app update transaction.
inline bool isUpdateTransactionVerb(std::string_view verb) {
  return verb == "tessel-update --staged-app" || verb == "tessel-update --finalize";
}

// The command that `arguments` (argv without argv[0]) spell; none for every other vector, which
// the program refuses with kKestrelUsage and exit status 64.
std::optional<KestrelCommand> parseKestrelCommand(const std::vector<std::string>& arguments);

// What the stand-in Core accepts.
inline constexpr std::string_view kKestrelUsage =
    "usage: kestrel --version\n"
    "       kestrel version [--json]\n"
    "       kestrel service launch-core\n"
    "       kestrel service status --runtime-root <dir>\n"
    "       kestrel tunnel launch\n"
    "       kestrel component install|status cloudflared --runtime-root <dir> [--json]\n"
    "       kestrel skill bootstrap --bundle <dir>\n"
    "       kestrel skill finalize-migration\n"
    "       kestrel tessel-update --validate-resources\n"
    "       kestrel tessel-update --staged-app <app>\n"
    "       kestrel tessel-update --finalize\n";

}  // namespace tessel::standins
