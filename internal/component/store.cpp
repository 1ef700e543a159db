/*
 * Turns the active pointer and the executable it names into one status, and that status into a
 * path or an error. Status() reads the pointer first, builds the executable's path from its
 * version and then has that file hashed, so a ready answer costs a full read each time. Resolve()
 * relies on Status() for all its checks. A store holds only the two paths NewStore sets, so
 * nothing is remembered between calls.
 */
#include "internal/component/store.h"

#include <cerrno>
#include <string>
#include <system_error>

#include "base/error.h"
#include "base/paths.h"
#include "base/text.h"
#include "internal/component/active_pointer.h"
#include "internal/component/managed_executable.h"
#include "internal/component/messages.h"

namespace tessel::component {
namespace {

bool isMissingFile(const std::system_error& error) { return error.code().value() == ENOENT; }

// Keeps what the caller has filled in so far: a pointer failure leaves the version empty, an
// executable failure still carries it.
ComponentStatus brokenStatus(ComponentStatus status, const std::exception& error) {
  status.state = kStateBroken;
  status.installed = true;
  status.detail = error.what();
  return status;
}

}  // namespace

Store NewStore(std::string_view runtimeRoot) {
  std::string trimmed = base::trimBlanksAndLineBreaks(runtimeRoot);
  if (trimmed.empty()) throw base::Error(std::string(kRuntimeRootRequired));
  std::filesystem::path absolute;
  try {
    absolute = base::standardisedPath(trimmed);
  } catch (const std::exception& error) {
    throw base::wrap(kResolveRuntimeRoot, error);
  }
  return Store{absolute, absolute / "components" / std::string(kCloudflared)};
}

ComponentStatus Store::Status() const {
  ComponentStatus status;
  ActivePointer pointer;
  try {
    pointer = readActive(root);
  } catch (const std::system_error& error) {
    // ENOENT means "not installed" for the pointer only; a missing executable is broken, because a
    // pointer already names it.
    if (isMissingFile(error)) return status;
    return brokenStatus(status, error);
  } catch (const std::exception& error) {
    return brokenStatus(status, error);
  }
  status.installed = true;
  // Set before the check, so a broken executable is still reported with its version, SHA-256 and
  // path.
  status.version = pointer.version;
  status.sha256 = pointer.sha256;
  status.executablePath = root / "versions" / pointer.version / std::string(kCloudflared);
  try {
    verifyManagedExecutable(status.executablePath, pointer.sha256);
  } catch (const std::exception& error) {
    return brokenStatus(status, error);
  }
  status.state = kStateReady;
  status.ready = true;
  return status;
}

std::filesystem::path Store::Resolve() const {
  ComponentStatus status = Status();
  if (status.state == kStateReady) return status.executablePath;
  if (status.state == kStateNotInstalled) throw base::Error(std::string(kNotInstalled));
  std::string text(kBroken);
  if (!status.detail.empty()) text += ": " + status.detail;
  throw base::Error(text);
}

}  // namespace tessel::component
