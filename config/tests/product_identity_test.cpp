/*
 * Checks how the running app's identity is chosen from its bundle identifier and arguments, and
 * which values count as a Tessel identity. A test installs a context with ScopedRuntimeContext and
 * then calls currentTessel(), which reads that context and takes no arguments. When no identity
 * fits, the process stops, so those cases are death tests that match the message on standard
 * error.
 */
#include "config/product_identity.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "config/runtime_context.h"
#include "platform/main_bundle.h"

namespace tessel::config {
namespace {

// Writes log lines to standard error, where a death test can match them.
class StandardErrorLog : public platform::SystemLog {
 public:
  void log(std::string_view line) override {
    // A string_view need not end in a null character, so the length is passed as the precision.
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  }
};

std::shared_ptr<const RuntimeContext> contextFor(const std::optional<std::string>& identifier,
                                                 std::vector<std::string> arguments) {
  base::Json info = base::Json::object();
  // With no identifier the key is left out altogether, instead of being stored as null or as an
  // empty text.
  if (identifier) info["CFBundleIdentifier"] = *identifier;
  auto context = std::make_shared<RuntimeContext>();
  context->bundle = std::make_shared<platform::FixedMainBundle>("/Applications/Tessel.app", info);
  context->log = std::make_shared<StandardErrorLog>();
  context->arguments = std::move(arguments);
  context->home = "/Users/someone";
  return context;
}

struct IdentityCase {
  const char* name;
  // None stands for a bundle whose information has no identifier.
  std::optional<std::string> identifier;
  std::vector<std::string> arguments;
  // None: the app stops.
  std::optional<DesktopProductIdentity> expected;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const IdentityCase& c, std::ostream* out) { *out << c.name; }

class CurrentTesselTest : public ::testing::TestWithParam<IdentityCase> {};

TEST_P(CurrentTesselTest, BundleIdentifierAndArgumentsChooseTheIdentity) {
  const IdentityCase& c = GetParam();
  // Must be in place before either branch. In the death test the child process needs this context
  // too, and its log carries the message to standard error.
  ScopedRuntimeContext scope(contextFor(c.identifier, c.arguments));
  if (c.expected) {
    EXPECT_EQ(DesktopProductIdentity::currentTessel(), *c.expected);
    EXPECT_TRUE(DesktopProductIdentity::currentTessel().isTessel());
  } else {
    EXPECT_DEATH(DesktopProductIdentity::currentTessel(), "neither \"app.tessel\"");
  }
}

const auto production = DesktopProductIdentity::production();
const auto testIdentity = DesktopProductIdentity::test();
// The flag is what counts in these cases; the path after it is only a filler.
const std::vector<std::string> kTestBundleArguments = {"Tessel", "--test-bundle-path", "/b"};

// An exact identifier decides first, so "app.tessel.test" stays the test identity even with the
// argument. The argument helps only when the identifier matches neither, and then gives
// production: "App.Tessel" stops alone but is production with it. Letter case and suffixes both
// count as a mismatch.
INSTANTIATE_TEST_SUITE_P(
    Cases, CurrentTesselTest,
    ::testing::Values(
        IdentityCase{"Test", "app.tessel.test", {"Tessel"}, testIdentity},
        IdentityCase{"Production", "app.tessel", {"Tessel"}, production},
        IdentityCase{"TestWinsOverTheArgument", "app.tessel.test", kTestBundleArguments,
                     testIdentity},
        IdentityCase{"OtherCaseStops", "App.Tessel", {"Tessel"}, std::nullopt},
        IdentityCase{"SuffixStops", "app.tessel.beta", {"Tessel"}, std::nullopt},
        IdentityCase{"TestCaseVariantStops", "app.tessel.Test", {"Tessel"}, std::nullopt},
        IdentityCase{"NoIdentifierStops", std::nullopt, {"Tessel"}, std::nullopt},
        IdentityCase{"OtherCaseWithArgument", "App.Tessel", kTestBundleArguments, production},
        IdentityCase{"SuffixWithArgument", "app.tessel.beta", kTestBundleArguments, production},
        IdentityCase{"NoIdentifierWithArgument", std::nullopt, kTestBundleArguments, production},
        // Only the exact element counts, not a prefix or an "=value" form.
        IdentityCase{
            "ArgumentWithValueStops", "other", {"Tessel", "--test-bundle-path=/b"}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CurrentTesselTest, ReadsTheContextOnEveryCall) {
  // No arguments are needed, since an exact identifier is enough.
  ScopedRuntimeContext productionScope(contextFor("app.tessel", {}));
  EXPECT_EQ(DesktopProductIdentity::currentTessel().productNamespace, "app.tessel");
  {
    // The inner scope replaces the context and its end restores the outer one. An identity
    // remembered from the first call would fail here, and one remembered from this call would fail
    // after the block.
    ScopedRuntimeContext testScope(contextFor("app.tessel.test", {}));
    EXPECT_EQ(DesktopProductIdentity::currentTessel().productNamespace, "app.tessel.test");
  }
  EXPECT_EQ(DesktopProductIdentity::currentTessel().productNamespace, "app.tessel");
}

TEST(CurrentTesselTest, StopsWithoutAContext) {
  // Installs an explicit null, which must stop with its own message and not with the one about
  // identifiers.
  ScopedRuntimeContext none(nullptr);
  EXPECT_DEATH(DesktopProductIdentity::currentTessel(), "No runtime context");
}

TEST(DesktopProductIdentityTest, HoldsTheTwoIdentities) {
  // The values are written out in full because they name folders and stored files: changing one
  // would make the app look for its data elsewhere.
  EXPECT_EQ(production, (DesktopProductIdentity{"app.tessel", "Tessel", "Tessel", "Tessel",
                                                "Tessel", ".tessel"}));
  EXPECT_EQ(testIdentity, (DesktopProductIdentity{"app.tessel.test", "Tessel Test", "Tessel Test",
                                                  "Tessel Test", "Tessel Test", ".tessel-test"}));
  EXPECT_TRUE(production.isTessel());
  EXPECT_TRUE(testIdentity.isTessel());
}

using FieldChange = std::function<void(DesktopProductIdentity&)>;

TEST(DesktopProductIdentityTest, IsTesselIsFalseForAnySingleFieldChange) {
  // A new field in the identity needs an entry here, or a change to it would go untested. The six
  // changes on two identities make twelve checks.
  const std::vector<std::pair<const char*, FieldChange>> changes = {
      {"productNamespace", [](auto& i) { i.productNamespace += "x"; }},
      {"displayName", [](auto& i) { i.displayName += "x"; }},
      {"appSupportDirectoryName", [](auto& i) { i.appSupportDirectoryName += "x"; }},
      {"logsDirectoryName", [](auto& i) { i.logsDirectoryName += "x"; }},
      {"workDirectoryName", [](auto& i) { i.workDirectoryName += "x"; }},
      {"stateDirectoryName", [](auto& i) { i.stateDirectoryName += "x"; }},
  };
  for (const DesktopProductIdentity& original : {production, testIdentity}) {
    for (const auto& [field, change] : changes) {
      // A fresh copy for each change, so that exactly one field differs from the original.
      DesktopProductIdentity changed = original;
      change(changed);
      EXPECT_FALSE(changed.isTessel()) << original.productNamespace << " " << field;
    }
  }
  // Fields mixed from the two identities are neither.
  DesktopProductIdentity mixed = production;
  // Each field is valid in one identity or the other, so comparing fields one at a time against
  // both would accept this mix. The identity has to match as a whole.
  mixed.stateDirectoryName = testIdentity.stateDirectoryName;
  EXPECT_FALSE(mixed.isTessel());
}

}  // namespace
}  // namespace tessel::config
