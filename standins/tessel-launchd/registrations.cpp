/*
 * Keeps the registered agents as a JSON object holding one "registrations" array, with the same
 * four members on reading and writing. Reading is all or nothing: text, array and entries must be
 * well formed, or an exception leaves the caller without a list.
 */
#include "standins/tessel-launchd/registrations.h"

#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

#include "base/json.h"
#include "platform/atomic_file.h"
#include "platform/guarded_read.h"

namespace tessel::standins::launchd {
namespace {

constexpr std::size_t kLargestFile = 4 * 1024 * 1024;

// A missing member is an error rather than a default, so an entry without "approved" never counts
// as approved.
Registration registrationFrom(const base::Json& entry) {
  auto label = base::stringMember(entry, "label");
  auto plistName = base::stringMember(entry, "plistName");
  auto bundle = base::stringMember(entry, "bundle");
  auto approved = base::boolMember(entry, "approved");
  if (!label || !plistName || !bundle || !approved) {
    throw std::runtime_error("a registration lacks its label, plistName, bundle or approved");
  }
  return Registration{*label, *plistName, *bundle, *approved};
}

}  // namespace

// A rooted right side of operator/ replaces the whole path, so plistName has to be a bare file
// name.
std::filesystem::path Registration::plist() const {
  return std::filesystem::path(bundle) / "Contents" / "Library" / "LaunchAgents" / plistName;
}

std::vector<Registration> readRegistrations(const std::filesystem::path& file) {
  std::error_code error;
  // symlink_status looks at the name itself, so a dangling link goes on to the read instead of
  // passing for a missing file.
  if (!std::filesystem::exists(std::filesystem::symlink_status(file, error))) return {};
  std::string text = platform::readGuarded(
      file,
      [](const struct stat& status) {
        if (!S_ISREG(status.st_mode) || status.st_uid != ::getuid()) {
          throw std::runtime_error("registrations.json is not this user's regular file");
        }
      },
      kLargestFile);
  base::Json document = base::parseJson(text);
  auto entries = base::arrayMember(document, "registrations");
  if (!entries) throw std::runtime_error("registrations.json has no registrations array");
  std::vector<Registration> registrations;
  for (const auto& entry : *entries) registrations.push_back(registrationFrom(entry));
  return registrations;
}

void writeRegistrations(const std::filesystem::path& file,
                        const std::vector<Registration>& registrations) {
  base::Json entries = base::Json::array();
  for (const auto& registration : registrations) {
    entries.push_back({{"label", registration.label},
                       {"plistName", registration.plistName},
                       {"bundle", registration.bundle},
                       {"approved", registration.approved}});
  }
  // Mode 0600 and the writer's own uid match the ownership check made on reading.
  platform::writeFileAtomically(file, base::writeJson({{"registrations", entries}}) + "\n",
                                {.mode = 0600});
}

}  // namespace tessel::standins::launchd
