/*
 * Decides from build identities how to bring the source build back, and moves the bundles. A
 * caller reads the identities of the installed and trial bundles with rollbackIdentity, gets the
 * expected ones from sourceIdentity and targetIdentity, and passes all four to
 * restoreMacOSRollbackApp. All three identity functions choose commit or version by the same mode
 * test, so the strings are comparable, and they require a journal with a macOS plan.
 */
#include "internal/updateplatform/rollback_restore.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "internal/updateengine/message_format.h"
#include "internal/updateengine/version.h"
#include "internal/updateplatform/app_metadata.h"
#include "internal/updateplatform/app_steps.h"
#include "internal/updateplatform/driver_messages.h"
#include "internal/updateplatform/file_utilities.h"
#include "internal/updateplatform/standalone_checks.h"
#include "platform/file_descriptor.h"

namespace tessel::updateplatform {
namespace {

void throwErrno(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

// Renames `from` to `to` and flushes their common folder, so the move survives a crash.
void renameDurably(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) throwErrno("rename " + from + " " + to);
  // Only the destination's folder is flushed, so both paths must lie in the same folder for the
  // move to be durable.
  const std::string folder = std::filesystem::path(to).parent_path().string();
  platform::FileDescriptor descriptor(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!descriptor) throwErrno("open " + folder);
  if (::fsync(descriptor.get()) != 0) throwErrno("sync " + folder);
}

template <typename Step>
void wrapped(const char* format, Step&& step) {
  try {
    step();
  } catch (const std::exception& error) {
    throw updateengine::wrapIn(format, {}, error);
  }
}

}  // namespace

std::string rollbackIdentity(const context::Context& ctx, const platform::ToolPaths& tools, const std::string& bundle,
                             const updateengine::Transaction& journal) {
  if (!productMode(*journal.macOS)) return macOSAppVersion(ctx, tools, bundle);
  try {
    return ReadTesselAppMetadata(ctx, tools, bundle).sourceCommit;
  } catch (const std::exception&) {
    // An unreadable bundle yields an empty identity, which the restore treats as no active App.
    return "";
  }
}

std::string sourceIdentity(const updateengine::Transaction& journal) {
  if (productMode(*journal.macOS)) return journal.macOS->sourceCommit;
  return updateengine::NormalizeVersion(journal.sourceVersion);
}

std::string targetIdentity(const updateengine::Transaction& journal) {
  if (productMode(*journal.macOS)) return journal.macOS->targetCommit;
  return updateengine::NormalizeVersion(journal.targetVersion);
}

// With source A and target B: active B and trial A are swapped, active A is left alone, and an
// empty active with trial A is filled by a rename. Active B with an empty trial throws, because
// nothing proves where A is.
void restoreMacOSRollbackApp(const std::string& installed, const std::string& trial, const std::string& active,
                             const std::string& trialIdentity, const std::string& source, const std::string& target) {
  if (active == target && trialIdentity == source) {
    wrapped(kAtomicRollbackSwap, [&] { swapPathsAtomic(installed, trial); });
    return;
  }
  // This makes a repeated rollback harmless: once the source is active, nothing moves, whatever
  // the trial slot holds.
  if (active == source) return;
  if (active.empty() && trialIdentity == source) {
    wrapped(kRestoreMissingActiveApp, [&] { renameDurably(trial, installed); });
    return;
  }
  throw base::Error(updateengine::fillIn(kCannotProveRollbackState, {active, trialIdentity, source, target}));
}

}  // namespace tessel::updateplatform
