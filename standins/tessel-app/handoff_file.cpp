/*
 * Builds the hand-off record from the app's facts and the knobs, then puts it, or a deliberate
 * fault in its place, at the given path.
 */
#include "standins/tessel-app/handoff_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "platform/atomic_file.h"

namespace tessel::standins {

base::Json handoffRecord(const HandoffFacts& facts, const AppKnobs& knobs) {
  // A knob that is set wins even when it holds 0 or an empty string; the namespace and core_pid
  // have no knob and always come from the facts.
  return {
      {"schema_version", 1},
      {"transaction_id", knobs.handoffTransactionID.value_or(facts.transactionID)},
      {"target_version", knobs.handoffVersion.value_or(facts.version)},
      {"source_commit", knobs.handoffCommit.value_or(facts.commit)},
      {"product_namespace", facts.productNamespace},
      {"core_registration", knobs.coreRegistration.value_or(facts.coreRegistration)},
      {"tunnel_registration", knobs.tunnelRegistration.value_or(facts.tunnelRegistration)},
      {"core_pid", facts.corePid},
      {"tunnel_pid", knobs.handoffTunnelPid.value_or(facts.tunnelPid)},
  };
}

void writeHandoff(const std::filesystem::path& path, const HandoffFacts& facts, const AppKnobs& knobs) {
  switch (knobs.handoff) {
    case HandoffMode::absent:
      return;
    case HandoffMode::fifo:
      // EEXIST counts as success, so a second call for the same path does not throw.
      if (::mkfifo(path.c_str(), 0600) != 0 && errno != EEXIST) {
        throw std::system_error(errno, std::generic_category(), "mkfifo " + path.string());
      }
      return;
    case HandoffMode::garbage:
      // The object breaks off after a key, so a JSON parser fails on it although the write itself
      // is complete.
      platform::writeFileAtomically(path, "{\"schema_version\": 1, \"transaction_id\": ", {});
      return;
    case HandoffMode::normal:
      platform::writeFileAtomically(path, handoffRecord(facts, knobs).dump(2) + "\n", {});
      return;
  }
}

}  // namespace tessel::standins
