#include "config/format.h"

#include <gtest/gtest.h>

#include <clocale>
#include <locale>
#include <ostream>
#include <string>
#include <vector>

#include "base/testing/case_name.h"
#include "config/tessel_localization.h"

namespace tessel::config {
namespace {

struct FormatCase {
  const char* format;
  std::vector<FormatArgument> arguments;
  const char* expected;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const FormatCase& c, std::ostream* out) { *out << c.format; }

class FormatMessageTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatMessageTest, FillsPlaceholders) {
  EXPECT_EQ(formatMessage(GetParam().format, GetParam().arguments), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FormatMessageTest,
    ::testing::Values(
        FormatCase{"Unable to read: %@", {"bad"}, "Unable to read: bad"},
        FormatCase{"%d of %d", {3, 10}, "3 of 10"},
        FormatCase{"%ld %lld %i %u", {-1, 9007199254740993LL, 7, 8}, "-1 9007199254740993 7 8"},
        FormatCase{"100%% done: %@", {"ok"}, "100% done: ok"},
        FormatCase{"%2$@ %1$@", {"world", "hello"}, "hello world"},
        FormatCase{"%2$d/%1$@", {"a", 42}, "42/a"},
        FormatCase{"%@ and %@", {"one"}, "one and %@"},   // missing argument
        FormatCase{"%d items", {"many"}, "%d items"},     // text for a number
        FormatCase{"name %@", {12}, "name %@"},           // number for a text
        FormatCase{"%3$@", {"a", "b"}, "%3$@"},           // position past the end
        FormatCase{"%s %f %5d %", {"x"}, "%s %f %5d %"},  // not ours: left as written
        FormatCase{"%0$@", {"x"}, "%0$@"},                // positions count from 1
        FormatCase{"no placeholders", {}, "no placeholders"},
        FormatCase{"%@", {"%d %@"}, "%d %@"}),  // arguments are not rescanned
    [](const auto& info) { return ::tessel::testing::caseName(info.index, info.param.format); });

// Numbers are written the same whatever locale the process runs with.
class GroupingNumbers : public std::numpunct<char> {
 protected:
  char do_thousands_sep() const override { return '.'; }
  std::string do_grouping() const override { return "\3"; }
};

class ProcessLocaleGuard {
 public:
  ProcessLocaleGuard() : cLocale_(std::setlocale(LC_ALL, nullptr)), cppLocale_(std::locale()) {}
  ~ProcessLocaleGuard() {
    std::setlocale(LC_ALL, cLocale_.c_str());
    std::locale::global(cppLocale_);
  }

 private:
  std::string cLocale_;
  std::locale cppLocale_;
};

TEST(FormatLocaleTest, KoreanNumbersIgnoreTheProcessLocale) {
  ProcessLocaleGuard guard;
  bool german = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
  // Where no grouping C locale is installed, a grouping C++ global locale still differs.
  std::locale::global(std::locale(std::locale::classic(), new GroupingNumbers));
  SCOPED_TRACE(german ? "de_DE.UTF-8 C locale" : "grouping C++ locale only");
  TesselLocalization korean{TesselLanguage::korean};
  EXPECT_EQ(korean.formatted("%d files, %ld bytes", {1234567, -9876543210LL}),
            "1234567 files, -9876543210 bytes");
  EXPECT_EQ(korean.formatted("%2$@ %1$@", {"B", "A"}), "A B");
}

TEST(FormatPlaceholdersTest, NumbersArgumentsByPosition) {
  using Kind = FormatArgumentKind;
  EXPECT_EQ(formatPlaceholders("%@ is %d%% of %@"),
            (std::vector<FormatPlaceholder>{{1, Kind::text}, {2, Kind::integer}, {3, Kind::text}}));
  EXPECT_EQ(formatPlaceholders("%2$@ %1$ld"),
            (std::vector<FormatPlaceholder>{{2, Kind::text}, {1, Kind::integer}}));
  EXPECT_TRUE(formatPlaceholders("100%% %s").empty());
}

}  // namespace
}  // namespace tessel::config
