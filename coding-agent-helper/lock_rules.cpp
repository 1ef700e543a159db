/*
 * Holds an npm lock file to one exact release and one registry. validateLock first checks the
 * overall shape, then the root's dependencies and the package's own entry, and last runs
 * checkEntry over the entries under node_modules. The order matters, as the later steps rely on
 * entries being objects. The first broken rule ends the check by throwing.
 */
#include "coding-agent-helper/lock_rules.h"

#include <string>

#include "base/text.h"
#include "coding-agent-helper/failure.h"
#include "coding-agent-helper/package_texts.h"

namespace tessel::coding_agent_helper {
namespace {

constexpr std::string_view kModulesPrefix = "node_modules/";

[[noreturn]] void refuse() { fail(coding_agents::TesselCodingAgentError::invalidPackage); }

// Compares whole components, so "a..b" passes while "a/../b" is caught.
bool climbs(std::string_view name) {
  for (const std::string& component : base::splitAt(name, '/')) {
    if (component == "..") return true;
  }
  return false;
}

// The rules every installed entry keeps, the package's own included.
void checkEntry(const std::string& name, const base::Json& entry, const RegistryOrigin& registry) {
  // The prefix alone is not enough: "node_modules/../x" has it, yet leads out of the folder.
  if (!name.starts_with(kModulesPrefix) || climbs(name)) refuse();
  if (auto link = entry.find("link"); link != entry.end() && link->is_boolean() && link->get<bool>()) refuse();
  auto resolved = base::stringMember(entry, "resolved");
  if (!resolved || !officialURL(registry, *resolved)) refuse();
  auto integrity = base::stringMember(entry, "integrity");
  if (!integrity || !isSha512Integrity(*integrity)) refuse();
}

}  // namespace

void validateLock(const base::Json& lock, std::string_view packageName, std::string_view version,
                  std::string_view integrity, const RegistryOrigin& registry) {
  if (base::int64Member(lock, "lockfileVersion") != 3) refuse();
  auto packages = base::objectMember(lock, "packages");
  if (!packages) refuse();
  for (const auto& [name, entry] : packages->items()) {
    if (!entry.is_object()) refuse();
  }
  auto root = base::objectMember(*packages, "");
  if (!root) refuse();
  auto dependencies = base::objectMember(*root, "dependencies");
  // Compares the whole object, so a second dependency or a range such as "^1.2.3" in place of
  // "1.2.3" is refused.
  if (!dependencies || *dependencies != base::Json::object({{std::string(packageName), std::string(version)}})) refuse();
  auto own = base::objectMember(*packages, std::string(kModulesPrefix) + std::string(packageName));
  if (!own || base::stringMember(*own, "version") != version) refuse();
  if (base::stringMember(*own, "integrity") != integrity) refuse();
  if (!isSha512Integrity(integrity)) refuse();
  for (const auto& [name, entry] : packages->items()) {
    // The root entry describes the project rather than an installed package, so the rules for
    // resolved and integrity do not apply to it.
    if (!name.empty()) checkEntry(name, entry, registry);
  }
}

}  // namespace tessel::coding_agent_helper
