/*
 * Installs the official Skill manifest into the Core's state folder and closes a pending Skill
 * migration once its receipt has been verified. The two verbs are independent of each other and
 * both report trouble as a failed result. For the migration, the helpers throw at the first check
 * that does not hold, and finalizeSkillMigration catches that before it touches the marker, so a
 * refused receipt leaves the migration pending.
 */
#include "standins/kestrel/skill_commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <regex>

#include "base/sha256.h"
#include "platform/atomic_file.h"
#include "standins/kestrel/file_bytes.h"

namespace tessel::standins {
namespace {

// A check of the receipt that failed, worded for the log.
struct ReceiptRefused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The file's type, owner and mode are checked before its content is read; lstat makes a symbolic
// link fail the type check instead of being followed.
base::Json readOwnerOnlyJson(const std::filesystem::path& file) {
  struct stat status{};
  if (::lstat(file.c_str(), &status) != 0) throw ReceiptRefused("no Skill migration receipt at " + file.string());
  if (!S_ISREG(status.st_mode)) throw ReceiptRefused("the Skill migration receipt is not a regular file");
  // The mask picks out the group and other bits: 0600 & 077 is 0 and passes, while 0640 & 077 is
  // 040 and is refused.
  if (status.st_uid != ::geteuid() || (status.st_mode & 077) != 0) {
    throw ReceiptRefused("the Skill migration receipt is not owner-only");
  }
  try {
    return base::parseJson(readFileBytes(file));
  } catch (const std::exception& error) {
    throw ReceiptRefused(std::string("the Skill migration receipt is unreadable: ") + error.what());
  }
}

// The value is optional, and an absent one equals no string, so a missing member is refused
// whatever text is wanted.
void expectMember(const base::Json& receipt, const char* key, const std::string& wanted) {
  auto value = base::stringMember(receipt, key);
  if (value != wanted) {
    throw ReceiptRefused(std::string("receipt ") + key + " is \"" + value.value_or("<missing>") +
                         "\", want \"" + wanted + "\"");
  }
}

// canonical() needs the path to exist, so a missing folder is refused here too, before any
// comparison.
std::string resolved(const std::filesystem::path& path) {
  try {
    return std::filesystem::canonical(path).string();
  } catch (const std::filesystem::filesystem_error& error) {
    throw ReceiptRefused(std::string("cannot resolve ") + path.string() + ": " + error.what());
  }
}

void checkReceipt(const KestrelContext& context, const base::Json& receipt) {
  if (base::int64Member(receipt, "schema_version") != 1) throw ReceiptRefused("receipt schema_version is not 1");
  const std::string& productNamespace = context.paths.productIdentity.productNamespace;
  if (base::stringMember(context.info, "CFBundleIdentifier") != productNamespace) {
    throw ReceiptRefused("the bundle identifier is not the product's namespace");
  }
  expectMember(receipt, "bundle_identifier", productNamespace);
  std::string commit = base::stringMember(context.info, "TesselSourceCommit").value_or("");
  // The bundle's own commit is validated before it is compared; otherwise a bundle without one
  // could match a receipt whose commit is just as empty.
  if (!std::regex_match(commit, std::regex("[0-9a-f]{40}"))) {
    throw ReceiptRefused("the bundle's TesselSourceCommit is not 40 lower-case hex digits");
  }
  expectMember(receipt, "source_commit", commit);
  expectMember(receipt, "core_sha256", base::sha256Hex(readFileBytes(context.executable, 1u << 30)));
  // Only this side is resolved. The receipt's text is compared as it stands, so a receipt naming a
  // folder through a symbolic link fails even though both lead to the same place.
  expectMember(receipt, "app_bundle_path", resolved(context.paths.appBundle));
  expectMember(receipt, "runtime_home", resolved(context.paths.stateDirectory()));
}

}  // namespace

VerbResult bootstrapSkills(const KestrelContext& context, const std::filesystem::path& skillBundle) {
  std::filesystem::path manifest = skillBundle / "manifest.json";
  struct stat status{};
  if (::lstat(manifest.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
    return verbFailure("Official core Skill bundle has no manifest: " + manifest.string());
  }
  std::string text;
  base::Json parsed;
  try {
    text = readFileBytes(manifest);
    parsed = base::parseJson(text);
  } catch (const std::exception& error) {
    return verbFailure("Official core Skill manifest is unreadable: " + std::string(error.what()));
  }
  if (!parsed.is_object()) return verbFailure("Official core Skill manifest is not a JSON object.");
  try {
    // Writes the bytes as they were read, not the parsed JSON written out again, so the installed
    // copy is identical to the bundle's manifest. The atomic write keeps a reader from seeing half
    // a file.
    platform::writeFileAtomically(context.paths.stateDirectory() / "skills" / "manifest.json", text,
                                  {.mode = 0600, .syncToDisk = false, .createParents = true});
  } catch (const std::exception& error) {
    return verbFailure("Cannot install the official core Skills: " + std::string(error.what()));
  }
  // The count only feeds the message: a manifest without a "skills" array still succeeds and
  // reports 0.
  std::size_t count = base::arrayMember(parsed, "skills").value_or(base::Json::array()).size();
  return VerbResult{0, "Official core Skills are ready (" + std::to_string(count) + ").\n", ""};
}

VerbResult finalizeSkillMigration(const KestrelContext& context) {
  try {
    checkReceipt(context, readOwnerOnlyJson(context.paths.skillMigrationReceiptFile()));
  } catch (const std::exception& error) {
    return verbFailure("Skill migration not finalized: " + std::string(error.what()));
  }
  std::filesystem::path marker = context.paths.skillMigrationPendingMarker();
  std::error_code error;
  // remove() returns false both for an absent marker and for a failure, and only the error code
  // tells them apart. An absent marker is success, so running the verb a second time also exits
  // with 0.
  if (!std::filesystem::remove(marker, error)) {
    if (error) return verbFailure("Cannot remove the pending Skill migration marker: " + error.message());
    return VerbResult{0, "No Skill migration is pending.\n", ""};
  }
  return VerbResult{0, "Skill migration finalized.\n", ""};
}

}  // namespace tessel::standins
