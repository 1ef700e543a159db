#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "config/l10n.h"
#include "config/validation_error.h"
#include "install/installer_runner.h"
#include "install/messages.h"
#include "install/testing/fake_installer_service.h"
#include "install/tests/standin_core_fixture.h"

namespace tessel::install {
namespace {

using config::TunnelMode;
using testing::FakeInstallerService;

// A blank address and token suit the local and quick modes. In named mode the blank address is
// itself one of the refused cases.
InstallRequest requestOf(TunnelMode mode, std::string serverURL = "", std::string tunnelToken = "") {
  InstallRequest request;
  request.mode = mode;
  request.serverURL = std::move(serverURL);
  request.tunnelToken = std::move(tunnelToken);
  return request;
}

// This and the endpoint below pass their checks, so a case that replaces just one of them is
// refused for that one.
const std::optional<std::string> kServerAPIBaseURL = "https://api.tessel.example";
const std::optional<std::string> kPublicMCPEndpoint = "https://mcp.tessel.example/mcp";
// Passes the request's own checks, so a refusal in a test that uses it has to come from a later
// step. It is defined ahead of the case table, which copies it during static initialisation.
const InstallRequest kNamedRequest =
    requestOf(TunnelMode::named, "https://mcp.tessel.example", "eyJhIjoiYiJ9");

// `run` over a FakeInstallerService on a test bundle with the stand-in Core.
class InstallerEntryTest : public testing::StandinCoreFixture {
 protected:
  // The runner takes the service held at this moment, so a test that replaces service_ has to do
  // so before calling this.
  InstallerRunner makeRunner() { return InstallerRunner(service_); }

  // Runs `run` and returns its ValidationError's message; fails the test if it succeeds or
  // throws anything else.
  std::string refusal(const InstallRequest& request, const std::optional<std::string>& apiBaseURL,
                      const std::optional<std::string>& endpoint) {
    // An exception of another type isn't caught here; it leaves the test body and GoogleTest
    // reports it as a failure.
    InstallerRunner runner = makeRunner();
    try {
      runner.run(request, apiBaseURL, endpoint, std::string(40, 'a'));
      ADD_FAILURE() << "run succeeded";
    } catch (const config::ValidationError& error) {
      return error.message;
    }
    return {};
  }

  // The first argument of each Core run, oldest first.
  std::vector<std::string> coreVerbs() const {
    std::vector<std::string> verbs;
    // A run without arguments is kept as "", so the list still has one entry for each run and the
    // order can be compared.
    for (const auto& arguments : coreArguments()) verbs.push_back(arguments.empty() ? "" : arguments[0]);
    return verbs;
  }

  std::shared_ptr<FakeInstallerService> service_ = std::make_shared<FakeInstallerService>(bundle_.paths());
};

// The name also becomes the test's suffix, so it may hold only letters, digits and underscores.
// The message is a view and has to point at a constant; its text is looked up when the test runs,
// not when the table is built.
struct RequestRefusalCase {
  const char* name;
  InstallRequest request;
  std::optional<std::string> apiBaseURL;
  std::optional<std::string> endpoint;
  std::string_view message;
};
// Cases print as their names: a row may hold a secret.
void PrintTo(const RequestRefusalCase& row, std::ostream* out) { *out << row.name; }

// InstallerEntryTest is already a GoogleTest fixture, so the parameter comes from
// WithParamInterface rather than from TestWithParam, which would bring in a second Test base.
class InstallerEntryRequestRefusalTest : public InstallerEntryTest,
                                         public ::testing::WithParamInterface<RequestRefusalCase> {};

// A refused request stops before the bundle's Core runs and before any service is touched.
TEST_P(InstallerEntryRequestRefusalTest, RefusesBeforeTheCoreOrAnyServiceIsTouched) {
  const RequestRefusalCase& row = GetParam();
  // This line performs the run, so it has to come before the checks on the two call records.
  EXPECT_EQ(refusal(row.request, row.apiBaseURL, row.endpoint), config::L10n::text(row.message));
  EXPECT_TRUE(service_->calls().empty()) << ::testing::PrintToString(service_->calls());
  EXPECT_TRUE(coreCalls().empty());
}

// Most rows hold a single fault. Two hold more, to fix the order: PublicAddressBeforeAPIBase has
// an http address and lacks both managed inputs, yet the address is reported, and
// APIBaseBeforeEndpoint has a path in the base address and a bad endpoint, yet the base address is
// reported.
INSTANTIATE_TEST_SUITE_P(
    Cases, InstallerEntryRequestRefusalTest,
    ::testing::Values(
        RequestRefusalCase{"PublicAddressWithPath",
                           requestOf(TunnelMode::named, "https://mcp.tessel.example/mcp"),
                           kServerAPIBaseURL, kPublicMCPEndpoint, kPublicAddressHasPath},
        RequestRefusalCase{"PublicAddressBlank", requestOf(TunnelMode::named), kServerAPIBaseURL,
                           kPublicMCPEndpoint, kEnterFixedHTTPSPublicAddress},
        RequestRefusalCase{"TokenOfTwoLines",
                           requestOf(TunnelMode::named, "https://mcp.tessel.example", "a\nb"),
                           kServerAPIBaseURL, kPublicMCPEndpoint, kTunnelTokenMustBeSingleLine},
        // The request's checks come before the managed inputs'.
        RequestRefusalCase{"PublicAddressBeforeAPIBase",
                           requestOf(TunnelMode::named, "http://mcp.tessel.example"),
                           std::nullopt, std::nullopt, kPublicAddressMustUseHTTPS},
        RequestRefusalCase{"APIBaseAbsent", requestOf(TunnelMode::local), std::nullopt,
                           kPublicMCPEndpoint, kServerAPIAddressMustBeHTTPSOrigin},
        RequestRefusalCase{"APIBaseBeforeEndpoint", kNamedRequest, "https://api.tessel.example/v1",
                           " x", kServerAPIAddressMustBeHTTPSOrigin},
        RequestRefusalCase{"EndpointPadded", requestOf(TunnelMode::quick), kServerAPIBaseURL,
                           "https://mcp.tessel.example/mcp ", kPublicMCPEndpointMissingOrInvalid},
        RequestRefusalCase{"EndpointAbsent", kNamedRequest, kServerAPIBaseURL, std::nullopt,
                           kPublicMCPEndpointMissingOrInvalid},
        RequestRefusalCase{"EndpointWithALineBreakInside", kNamedRequest, kServerAPIBaseURL,
                           "https://mcp.tessel.example/mcp\nTUNNEL_TOKEN=x",
                           kPublicMCPEndpointMissingOrInvalid}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(InstallerEntryTest, BundleWhoseCoreDoesNotMatchIsRefusedBeforeAnyServiceIsTouched) {
  // The knob has to be set before the run. The refusal then comes after the second Core call,
  // `--version`, so both verbs appear in the list below.
  bundle_.setKnobs({{"version", "v9.9.9"}});
  EXPECT_EQ(refusal(kNamedRequest, kServerAPIBaseURL, kPublicMCPEndpoint),
            config::L10n::text(kBundledCoreVersionMismatch));
  EXPECT_TRUE(service_->calls().empty()) << ::testing::PrintToString(service_->calls());
  EXPECT_EQ(coreVerbs(), (std::vector<std::string>{"tessel-update", "--version"}));
}

TEST_F(InstallerEntryTest, AppOnAMountedVolumeIsRefusedBeforeTheTransaction) {
  // The fake plays the controller's refusal of an app under /Volumes.
  std::string volumesMessage = "Move Kestrel to the Applications folder before enabling the background service.";
  // The exception pointer keeps the type ValidationError, which `refusal` needs to catch it.
  service_->failOn("validatePersistentAppLocation",
                   std::make_exception_ptr(config::ValidationError(volumesMessage)));
  EXPECT_EQ(refusal(kNamedRequest, kServerAPIBaseURL, kPublicMCPEndpoint), volumesMessage);
  // A single entry shows that the transaction was never entered after the refusal.
  EXPECT_EQ(service_->calls(), (std::vector<std::string>{"validatePersistentAppLocation"}));
  // The bundle was checked first.
  EXPECT_EQ(coreVerbs(), (std::vector<std::string>{"tessel-update", "--version"}));
}

TEST_F(InstallerEntryTest, ValidRequestEntersOneLifecycleTransactionAndPassesItsErrorOnUnchanged) {
  // A type local to this test can't be thrown by the runner itself. Catching it proves that the
  // same exception came through, whereas one wrapped or rebuilt as a runtime_error wouldn't match.
  struct Marker : std::runtime_error {
    using std::runtime_error::runtime_error;
  };
  service_->failOn("withLifecycleTransaction", std::make_exception_ptr(Marker("queued")));
  InstallerRunner runner = makeRunner();
  EXPECT_THROW(runner.run(kNamedRequest, kServerAPIBaseURL, kPublicMCPEndpoint, std::nullopt), Marker);
  // One entry for the transaction also shows that its failure isn't tried again.
  EXPECT_EQ(service_->calls(),
            (std::vector<std::string>{"validatePersistentAppLocation", "withLifecycleTransaction"}));
}

TEST_F(InstallerEntryTest, PlainModeNeedsNeitherManagedInputNorTheResourceCheck) {
  config::AppPaths paths = bundle_.paths();
  paths.productIdentity = plainIdentity();
  // The paths are fixed when the service is built, so the other identity needs a new service, put
  // in place before makeRunner.
  service_ = std::make_shared<FakeInstallerService>(paths);
  service_->failOn("withLifecycleTransaction", std::make_exception_ptr(std::runtime_error("queued")));
  InstallerRunner runner = makeRunner();
  // In managed mode an absent API base address is refused, as the case APIBaseAbsent shows. Here
  // the run gets as far as the transaction with all three values absent.
  EXPECT_THROW(runner.run(requestOf(TunnelMode::local), std::nullopt, std::nullopt, std::nullopt),
               std::runtime_error);
  EXPECT_EQ(service_->calls(),
            (std::vector<std::string>{"validatePersistentAppLocation", "withLifecycleTransaction"}));
  // The `tessel-update` call of the managed runs is gone, but the Core's version is still asked
  // for.
  EXPECT_EQ(coreVerbs(), (std::vector<std::string>{"--version"}));
}

}  // namespace
}  // namespace tessel::install
