#pragma once

#include <chrono>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tessel::base {

// What a caller may branch on when an Error reaches it.
enum class ErrorKind { other, noSuchProcess, wouldBlock, deadline, cancellation };

// One text and a kind callers may test.
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& text, ErrorKind kind = ErrorKind::other);

  // The kind given at construction.
  ErrorKind kind() const { return kind_; }

 private:
  ErrorKind kind_;
};

// The kind of any exception: an Error's own kind; a std::system_error's errno mapped (ESRCH
// noSuchProcess, EWOULDBLOCK/EAGAIN wouldBlock, ETIMEDOUT deadline); a CancellationError
// cancellation; anything else other.
ErrorKind kindOf(const std::exception& error);

// "context: inner" with the inner error's kind.
Error wrap(std::string_view context, const std::exception& inner);

// Texts one per line, in order; the kind of the first. Requires at least one.
Error join(const std::vector<Error>& errors);

// The value double-quoted with backslash escapes, as Go's strconv.Quote gives it: \" \\ \n \t
// \r (and \a \b \f \v), other control characters as \x.. or \u...., a byte that is not UTF-8 as
// \x...
std::string quoted(std::string_view text);

// Durations as Go prints them: "15s", "750ms", "1m0s", "1.5s", "0s", "2h0m0s", "1.5µs".
std::string formatDuration(std::chrono::nanoseconds duration);

}  // namespace tessel::base
