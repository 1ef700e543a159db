/*
 * Tests how errors are wrapped and joined, and the exact text that quoted and formatDuration
 * produce. Wrapping puts the context before the inner message and carries the inner kind outwards,
 * so that a caller can still act on the kind after several layers.
 */
#include "base/error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <limits>
#include <system_error>

#include "base/cancellation.h"

namespace tessel::base {
namespace {

using namespace std::chrono_literals;

TEST(ErrorTest, WrapKeepsTheInnerKind) {
  struct Case {
    std::exception_ptr inner;
    ErrorKind kind;
  };
  // The message is the same for each number, so the kind can come only from the error code.
  auto errnoError = [](int value) {
    return std::make_exception_ptr(std::system_error(value, std::generic_category(), "kill 42"));
  };
  // EAGAIN and EWOULDBLOCK are listed separately because POSIX allows them to differ. ESRCH
  // appears in both the generic and the system category, and each must be recognised.
  const Case cases[] = {
      {errnoError(ESRCH), ErrorKind::noSuchProcess},
      {errnoError(EWOULDBLOCK), ErrorKind::wouldBlock},
      {errnoError(EAGAIN), ErrorKind::wouldBlock},
      {errnoError(ETIMEDOUT), ErrorKind::deadline},
      {errnoError(EACCES), ErrorKind::other},
      {std::make_exception_ptr(
           std::system_error(ESRCH, std::system_category(), "kill 42")),
       ErrorKind::noSuchProcess},
      {std::make_exception_ptr(CancellationError()), ErrorKind::cancellation},
      {std::make_exception_ptr(Error("late", ErrorKind::deadline)), ErrorKind::deadline},
      {std::make_exception_ptr(std::runtime_error("plain")), ErrorKind::other},
  };
  for (const Case& c : cases) {
    // Rethrowing hands wrap a plain std::exception reference, so it has to find the kind from the
    // object's run-time type.
    try {
      std::rethrow_exception(c.inner);
    } catch (const std::exception& inner) {
      const Error wrapped = wrap("stop Kestrel", inner);
      EXPECT_EQ(wrapped.kind(), c.kind) << inner.what();
      EXPECT_EQ(std::string(wrapped.what()), std::string("stop Kestrel: ") + inner.what());
    }
  }
}

TEST(ErrorTest, WrapNestsAndJoinPutsOneTextPerLine) {
  const Error inner("no such file", ErrorKind::other);
  const Error twice = wrap("outer", wrap("middle", Error("inner", ErrorKind::deadline)));
  EXPECT_STREQ(twice.what(), "outer: middle: inner");
  EXPECT_EQ(twice.kind(), ErrorKind::deadline);

  // The second error names no kind; the joined one reports cancellation, as its first part does.
  const Error joined = join({Error("first", ErrorKind::cancellation), Error("second")});
  EXPECT_STREQ(joined.what(), "first\nsecond");
  EXPECT_EQ(joined.kind(), ErrorKind::cancellation);
  EXPECT_STREQ(join({inner}).what(), "no such file");
  // With no errors there is neither text nor kind to report, so an empty list is refused.
  EXPECT_THROW(join({}), std::invalid_argument);
}

TEST(ErrorTest, QuotedEscapesAsGoDoes) {
  const std::pair<std::string, std::string> cases[] = {
      {"", R"("")"},
      {"/tmp/a b", R"("/tmp/a b")"},
      {"say \"hi\"\\", R"("say \"hi\"\\")"},
      {"a\nb\tc\rd", R"("a\nb\tc\rd")"},
      {std::string("nul\0bell\a", 9), R"("nul\x00bell\a")"},
      {"\x1b[0m\x7f", R"("\x1b[0m\x7f")"},
      {"caf\u00e9 \u00b5s \U0001F600", "\"caf\u00e9 \u00b5s \U0001F600\""},
      {"\u0085\u00a0\u200b\ufeff", R"("\u0085\u00a0\u200b\ufeff")"},
      {"bad \xff\xc3", R"("bad \xff\xc3")"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(base::quoted(text), expected) << expected;
}

TEST(ErrorTest, FormatDurationAsGoDoes) {
  // Below a second, the largest unit with a non-zero whole part is used: 1500ns gives 1.5µs. From
  // a minute up, the smaller units are written even when zero, so 2h gives 2h0m0s. The last case
  // is the smallest 64-bit value, whose plain negation would overflow.
  const std::pair<std::chrono::nanoseconds, std::string> cases[] = {
      {0ns, "0s"},
      {1ns, "1ns"},
      {999ns, "999ns"},
      {1500ns, "1.5\u00b5s"},
      {750ms, "750ms"},
      {1ms + 1ns, "1.000001ms"},
      {1s, "1s"},
      {1500ms, "1.5s"},
      {15s, "15s"},
      {60s, "1m0s"},
      {90s, "1m30s"},
      {180s, "3m0s"},
      {2h, "2h0m0s"},
      {25h + 1min + 1s + 1ns, "25h1m1.000000001s"},
      {-1500ms, "-1.5s"},
      {-250ms, "-250ms"},
      {std::chrono::nanoseconds(std::numeric_limits<std::int64_t>::min()),
       "-2562047h47m16.854775808s"},
  };
  for (const auto& [duration, expected] : cases) {
    EXPECT_EQ(formatDuration(duration), expected) << duration.count();
  }
}

}  // namespace
}  // namespace tessel::base
