/*
 * Builds a verification record as JSON and puts it in the folder that
 * coding_agent_helper::verificationRecordFolder gives for the profile. The folders are made first,
 * then the record is assembled around the encoded candidate, and last the file is written
 * atomically under a name taken from the generated id.
 */
#include "standins/coding-agent-caller/verification_record_writer.h"

#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <system_error>

#include "base/uuid.h"
#include "base/text.h"
#include "coding-agent-helper/verification_records.h"
#include "platform/atomic_file.h"

namespace tessel::standins::coding_agent_caller {
namespace {

namespace fs = std::filesystem;

// Creates `folder` (0700) when missing.
void privateFolder(const fs::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    throw std::system_error(errno, std::generic_category(), "mkdir " + folder.string());
  }
  ::chmod(folder.c_str(), 0700);
}

std::string now() {
  std::time_t seconds = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

}  // namespace

fs::path writeVerificationRecord(const fs::path& runtimeHome, std::string_view profile,
                                 const coding_agents::TesselCodingAgentCandidate& binding,
                                 const base::Json& extra) {
  fs::path folder = coding_agent_helper::verificationRecordFolder(runtimeHome, profile);
  // mkdir makes one level at a time, so the list runs from the outermost folder inwards. A missing
  // folder above runtimeHome is not created and makes privateFolder throw.
  for (const fs::path& step : {runtimeHome, folder.parent_path().parent_path(), folder.parent_path(), folder}) {
    privateFolder(step);
  }
  // One UUID serves both the record id and the run id, which therefore differ only in their
  // prefix.
  std::string serial = base::asciiLowercased(base::makeUuid());
  std::string id = "acps_" + serial;
  base::Json candidate = coding_agents::encodeCandidate(binding);
  candidate["result"] = "verified";
  candidate["run_id"] = "acpr_" + serial;
  candidate["verified_at"] = now();
  base::Json record{{"schema_version", 1}, {"agent", profile}, {"id", id}, {"tessel_candidate", candidate}};
  // Merged last, so `extra` wins over a member of the same name. The file name below still uses
  // the generated id, even when `extra` carries another one.
  record.update(extra);
  fs::path file = folder / (id + ".json");
  platform::writeFileAtomically(file, record.dump(), {.mode = 0600});
  return file;
}

}  // namespace tessel::standins::coding_agent_caller
