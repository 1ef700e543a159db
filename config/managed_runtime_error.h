#pragma once

#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace tessel::config {

// An error of managing the Core that callers recognise by kind: another program holds the
// connection that the local Core service needs.
class ManagedRuntimeError : public std::exception {
 public:
  enum class Kind { localConnectionInUse };

  // Another program listens on the Core's port; `recoveryFailed` when stopping the background
  // services afterwards failed as well.
  static ManagedRuntimeError localConnectionInUse(bool recoveryFailed);

  Kind kind() const { return kind_; }
  bool recoveryFailed() const { return recoveryFailed_; }

  // The English text of this value, which is also its translation key.
  std::string_view englishText() const;

  // The text in the user's language, looked up with L10n::text each time it is asked, so it
  // follows a change of KestrelUILanguage.
  std::string description() const;

  // The same text as description(); the pointer stays valid as long as this error does.
  const char* what() const noexcept override;

  bool operator==(const ManagedRuntimeError& other) const {
    return kind_ == other.kind_ && recoveryFailed_ == other.recoveryFailed_;
  }

 private:
  // Every text what() has handed out, kept so that its pointers stay valid while the language
  // changes and while copies of the error are read from several threads.
  struct DescriptionCache {
    std::mutex mutex;
    std::deque<std::string> texts;
  };

  ManagedRuntimeError(Kind kind, bool recoveryFailed);

  Kind kind_;
  bool recoveryFailed_;
  std::shared_ptr<DescriptionCache> cache_;
};

}  // namespace tessel::config
