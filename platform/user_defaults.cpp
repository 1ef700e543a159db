/*
 * Keeps settings as members of one JSON object, held either in a file or in a map. The file-backed
 * store caches nothing: a read parses the whole file and picks out one member, while a change
 * reads the object, edits it and writes it all back under a lock. Failures end in readAll and
 * writeAll, which turn them into an empty object or a log line, so callers see neither. The typed
 * getters rest on value() alone and so behave the same for both stores.
 */
#include "platform/user_defaults.h"

#include <sys/stat.h>
#include <unistd.h>

#include <exception>
#include <utility>

#include "platform/atomic_file.h"
#include "platform/guarded_read.h"

namespace tessel::platform {
namespace {

// The system log line of a change that could not be written, before the reason.
constexpr std::string_view kSettingsNotSaved = "Settings were not saved: ";

// Far above any real settings file; a larger one is treated as malformed.
constexpr std::size_t kMaxDefaultsBytes = 4 * 1024 * 1024;

// Derives from std::exception so that the catch in readAll takes it like any read or parse
// failure; it needs no message because nobody reads it.
struct NotOurDefaultsFile : std::exception {};

// Only a regular file of the user's own is taken as the defaults.
void requireOwnRegularFile(const struct stat& st) {
  if (!S_ISREG(st.st_mode) || st.st_uid != ::getuid()) throw NotOurDefaultsFile();
}

}  // namespace

std::optional<std::string> UserDefaults::stringValue(std::string_view key) const {
  std::optional<base::Json> stored = value(key);
  if (!stored || !stored->is_string()) return std::nullopt;
  return stored->get<std::string>();
}

std::optional<bool> UserDefaults::boolValue(std::string_view key) const {
  std::optional<base::Json> stored = value(key);
  // A value of another type gives none instead of being converted: a stored 1 or "true" is not a
  // boolean here.
  if (!stored || !stored->is_boolean()) return std::nullopt;
  return stored->get<bool>();
}

FileUserDefaults::FileUserDefaults(const std::filesystem::path& home,
                                   std::string_view productNamespace,
                                   std::shared_ptr<SystemLog> log)
    : file_(home / "Library" / "Preferences" / (std::string(productNamespace) + ".json")),
      log_(log ? std::move(log) : std::make_shared<StandardSystemLog>()) {}

base::Json FileUserDefaults::readAll() const {
  // Settings must never stop the app: whatever cannot be read as a JSON object reads as empty.
  try {
    base::Json object =
        base::parseJson(readGuarded(file_, requireOwnRegularFile, kMaxDefaultsBytes));
    // An array or a bare number parses without an exception, so it is turned away here and falls
    // through to the empty object.
    if (object.is_object()) return object;
  } catch (const std::exception&) {
  }
  return base::Json::object();
}

void FileUserDefaults::writeAll(const base::Json& object) {
  try {
    // Serializing sits inside the try too, so a failure there is logged just like a failed write.
    writeFileAtomically(file_, object.dump(2) + "\n", AtomicWriteOptions{.createParents = true});
  } catch (const std::exception& error) {
    log_->log(std::string(kSettingsNotSaved) + error.what());
  }
}

std::optional<base::Json> FileUserDefaults::value(std::string_view key) const {
  base::Json object = readAll();
  auto found = object.find(key);
  if (found == object.end()) return std::nullopt;
  // The iterator points into the local object, so the value is copied out before that object goes
  // away.
  return *found;
}

void FileUserDefaults::setValue(std::string_view key, base::Json value) {
  // The lock covers the read as well as the write; otherwise two threads setting different keys
  // could start from the same object, and the later write would drop the earlier key.
  std::lock_guard lock(writeMutex_);
  base::Json object = readAll();
  object[std::string(key)] = std::move(value);
  writeAll(object);
}

void FileUserDefaults::removeValue(std::string_view key) {
  std::lock_guard lock(writeMutex_);
  base::Json object = readAll();
  // An absent key leaves the file untouched, so removing from a missing file does not create one.
  if (object.erase(std::string(key)) == 0) return;
  writeAll(object);
}

MemoryUserDefaults::MemoryUserDefaults(const base::Json& initialValues) {
  if (!initialValues.is_object()) return;
  for (const auto& [key, value] : initialValues.items()) values_.emplace(key, value);
}

std::optional<base::Json> MemoryUserDefaults::value(std::string_view key) const {
  std::lock_guard lock(mutex_);
  // The map's std::less<> compares a string_view with the stored keys directly, without building a
  // string.
  auto found = values_.find(key);
  if (found == values_.end()) return std::nullopt;
  return found->second;
}

void MemoryUserDefaults::setValue(std::string_view key, base::Json value) {
  std::lock_guard lock(mutex_);
  values_.insert_or_assign(std::string(key), std::move(value));
}

void MemoryUserDefaults::removeValue(std::string_view key) {
  std::lock_guard lock(mutex_);
  auto found = values_.find(key);
  if (found != values_.end()) values_.erase(found);
}

}  // namespace tessel::platform
