#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "platform/system_log.h"

namespace tessel::platform {

// The app's small persistent settings, one JSON value per key.
class UserDefaults {
 public:
  virtual ~UserDefaults() = default;
  // The value stored under key, or none. Never throws.
  virtual std::optional<base::Json> value(std::string_view key) const = 0;
  // Stores value under key, replacing what was there. Never throws: settings must not stop the
  // app, so a change that cannot be kept is logged and dropped.
  virtual void setValue(std::string_view key, base::Json value) = 0;
  // Removes key; nothing happens when it is absent. Never throws, as setValue.
  virtual void removeValue(std::string_view key) = 0;

  // The value under key when it is a string.
  std::optional<std::string> stringValue(std::string_view key) const;
  // The value under key when it is a boolean.
  std::optional<bool> boolValue(std::string_view key) const;
};

// The defaults of one product identity in "<home>/Library/Preferences/<productNamespace>.json".
// Every read opens the file afresh, so an edit made outside the app is seen on the next read;
// a missing, unreadable or malformed file reads as empty. Every change rewrites the file
// atomically with mode 0600 (a malformed file is replaced), creating missing folders with
// default permissions; a change that cannot be written is logged to `log` and dropped.
class FileUserDefaults : public UserDefaults {
 public:
  // A null `log` is the standard system log.
  FileUserDefaults(const std::filesystem::path& home, std::string_view productNamespace,
                   std::shared_ptr<SystemLog> log = nullptr);

  // The JSON file the defaults live in.
  const std::filesystem::path& file() const { return file_; }

  std::optional<base::Json> value(std::string_view key) const override;
  void setValue(std::string_view key, base::Json value) override;
  void removeValue(std::string_view key) override;

 private:
  base::Json readAll() const;
  void writeAll(const base::Json& object);

  std::filesystem::path file_;
  std::shared_ptr<SystemLog> log_;
  // Keeps this object's own read-modify-write changes from losing each other.
  std::mutex writeMutex_;
};

// Defaults held in memory, for tests; safe to use from several threads.
class MemoryUserDefaults : public UserDefaults {
 public:
  MemoryUserDefaults() = default;
  // Starts with the members of a JSON object (anything else gives none).
  explicit MemoryUserDefaults(const base::Json& initialValues);

  std::optional<base::Json> value(std::string_view key) const override;
  void setValue(std::string_view key, base::Json value) override;
  void removeValue(std::string_view key) override;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, base::Json, std::less<>> values_;
};

}  // namespace tessel::platform
