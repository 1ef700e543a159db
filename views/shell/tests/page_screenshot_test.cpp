// Renders every page of the window in seeded states and languages to PNGs for a person to look
// at (the build folder's screenshots/<language>/), and checks what a machine can: the size, that
// something was drawn, and that every code point shown has a glyph in its widget's font.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <QLabel>
#include <QMainWindow>
#include <QTest>

#include "app/shell/main_window_host.h"
#include "app/testing/fake_system_dependencies.h"
#include "base/async/gate.h"
#include "config/host_configuration.h"
#include "update/update_outcome.h"
#include "views/shell/tessel_shell_view.h"
#include "views/shell/tests/screenshot_checks.h"
#include "views/testing/view_world.h"

namespace tessel::views {
namespace {

using app::TesselSection;
using config::TesselLanguage;

// The state the models are brought into before a page is rendered.
enum class Seed {
  // Nothing read yet: the model and the connection state are loading.
  startupLoading,
  // The service runs and the public endpoint answers; the key is masked.
  runningConnected,
  // The same with the key shown in clear.
  keyRevealed,
  // Loaded, and the app has no host configuration.
  noHostConfiguration,
  // Running and connected after an update: the connection refresh guidance shows.
  guidanceShown,
  // Running and connected, some permissions granted; the accessibility grant is under way, so the
  // guide shows its accessibility step.
  permissionsGuideStep,
  // The same with the guide put off and the background service's grant under way: the notice.
  permissionsBackgroundNotice,
  // The guide put off, the automation details and the file checks open, folders checked.
  permissionsDetailsOpen,
  // Running, with a service change under way: the service controls wait.
  serviceChanging,
  // Running, an update downloading at 40 %.
  updateDownloading,
  // Running, and the About section's error shown.
  aboutError,
};

// The window's default width and the narrowest the window allows.
constexpr int kWide = 900;
constexpr int kNarrow = 760;
constexpr int kHeight = 720;

struct ScreenshotRow {
  // The file name without extension; also the test's name.
  std::string name;
  TesselSection section;
  Seed seed;
  int width = kWide;
};

// The pages to render, each in every language below. A page adds its rows here.
const std::vector<ScreenshotRow> kRows = {
    {"overview_loading", TesselSection::overview, Seed::startupLoading},
    {"overview_running_connected", TesselSection::overview, Seed::runningConnected},
    {"overview_key_revealed", TesselSection::overview, Seed::keyRevealed},
    {"overview_no_host_configuration", TesselSection::overview, Seed::noHostConfiguration},
    {"web_ai_loading", TesselSection::webAI, Seed::startupLoading},
    {"web_ai_running_connected", TesselSection::webAI, Seed::runningConnected},
    {"web_ai_key_revealed", TesselSection::webAI, Seed::keyRevealed},
    {"web_ai_no_host_configuration", TesselSection::webAI, Seed::noHostConfiguration},
    {"web_ai_guidance", TesselSection::webAI, Seed::guidanceShown},
    {"office_and_data", TesselSection::office, Seed::runningConnected},
    {"office_and_data_narrow", TesselSection::office, Seed::runningConnected, kNarrow},
    {"automation", TesselSection::automation, Seed::runningConnected},
    {"automation_narrow", TesselSection::automation, Seed::runningConnected, kNarrow},
    {"ai_agent", TesselSection::agent, Seed::runningConnected},
    {"ai_agent_key_revealed", TesselSection::agent, Seed::keyRevealed},
    {"ai_agent_no_host_configuration", TesselSection::agent, Seed::noHostConfiguration},
    {"permissions", TesselSection::permissions, Seed::runningConnected},
    {"permissions_guide_step", TesselSection::permissions, Seed::permissionsGuideStep},
    {"permissions_background_notice", TesselSection::permissions,
     Seed::permissionsBackgroundNotice},
    {"permissions_details_open", TesselSection::permissions, Seed::permissionsDetailsOpen},
    {"settings", TesselSection::settings, Seed::runningConnected},
    {"settings_loading", TesselSection::settings, Seed::startupLoading},
    {"settings_busy", TesselSection::settings, Seed::serviceChanging},
    {"about", TesselSection::about, Seed::runningConnected},
    {"about_downloading", TesselSection::about, Seed::updateDownloading},
    {"about_error", TesselSection::about, Seed::aboutError},
};

const TesselLanguage kLanguages[] = {TesselLanguage::english, TesselLanguage::japanese};

const char* languageFolder(TesselLanguage language) {
  return language == TesselLanguage::japanese ? "ja" : "en";
}

// The permission states and folders of the permissions seeds, in place before the load.
void seedPermissionAnswers(views::testing::ViewWorld& world) {
  using Kind = app::TesselPermissionKind;
  using State = app::TesselPermissionState;
  world.fake.answers.permissionSnapshot = [] {
    return app::TesselPermissionSnapshot{{Kind::accessibility, State::granted},
                                         {Kind::screenRecording, State::notGranted},
                                         {Kind::systemEventsAutomation, State::granted},
                                         {Kind::finderAutomation, State::notDetermined}};
  };
  world.fake.answers.backgroundAccessibility = [](bool) {
    return app::testing::ready(State::notGranted);
  };
  world.fake.answers.uncheckedStandardFolders = [] {
    using enum app::TesselFileAccessState;
    return std::vector<app::TesselFileAccess>{
        {"Desktop", "/Users/avery/Desktop", accessible, "Desktop"},
        {"Documents", "/Users/avery/Documents", denied, "Documents"},
        {"Downloads", "/Users/avery/Downloads", notChecked, "Downloads"}};
  };
}

// The flags and the setup target of the permissions seeds, after the load.
void seedPermissionViews(views::testing::ViewWorld& world, Seed seed) {
  using app::PermissionCardFlag;
  using Target = app::TesselAccessibilitySetupTarget;
  if (seed == Seed::permissionsGuideStep) {
    world.model().setAccessibilitySetupTarget(Target::app);
    return;
  }
  world.permissionFlags.set(PermissionCardFlag::guideDismissed, true);
  if (seed == Seed::permissionsBackgroundNotice) {
    world.model().setAccessibilitySetupTarget(Target::backgroundService);
    return;
  }
  world.permissionFlags.set(PermissionCardFlag::automationExpanded, true);
  world.permissionFlags.set(PermissionCardFlag::fileChecksExpanded, true);
  world.model().checkSelectedFolder("/Volumes/Projects/Quarterly Reports");
}

// An update that reports 40 % downloaded and goes no further.
base::Task<bool> updateStuckDownloading(app::TesselUpdateProgressHandler report,
                                        std::shared_ptr<base::Gate<>> never) {
  report(update::TesselUpdateProgress::downloading(0.4));
  co_await never->wait();
  co_return false;
}

// The settings and about seeds, after the load; false when the state was not reached.
bool seedSettingsAndAbout(views::testing::ViewWorld& world, Seed seed) {
  if (seed == Seed::serviceChanging) return world.run(world.model().acquireServiceMutation());
  if (seed == Seed::aboutError) world.model().runtimeProductSurfaceUpgradeFailed();
  if (seed != Seed::updateDownloading) return true;
  world.fake.answers.performUpdate = [never = std::make_shared<base::Gate<>>()](
                                         app::TesselUpdateProgressHandler report, std::stop_token) {
    return updateStuckDownloading(std::move(report), never);
  };
  world.model().startUpdate();
  return world.runUntil([&world] {
    return world.model().updateProgress() == update::TesselUpdateProgress::downloading(0.4);
  });
}

bool isPermissionsSeed(Seed seed) {
  return seed == Seed::permissionsGuideStep || seed == Seed::permissionsBackgroundNotice ||
         seed == Seed::permissionsDetailsOpen;
}

// Brings the world's models into `seed`; false when the model's load did not end.
bool seed(views::testing::ViewWorld& world, Seed seed) {
  if (seed == Seed::startupLoading) return true;
  world.fake.answers.loadServiceSnapshot = [] {
    return app::testing::ready(
        app::TesselServiceSnapshot{.state = app::TesselServiceState::running, .isEnabled = true});
  };
  if (seed == Seed::guidanceShown) {
    world.fake.answers.loadUpdateOutcome = [] {
      return std::optional(update::TesselUpdateOutcome{
          .transactionID = "0123456789abcdef0123456789abcdef",
          .state = update::TesselUpdateOutcome::State::committed});
    };
  }
  if (isPermissionsSeed(seed)) seedPermissionAnswers(world);
  if (!world.load()) return false;
  if (isPermissionsSeed(seed)) seedPermissionViews(world, seed);
  world.credentials.setLoading(false);
  if (seed == Seed::noHostConfiguration) {
    world.credentials.setHostConfiguration(std::nullopt);
    world.credentials.setConnectionStatus(std::nullopt);
  } else {
    world.credentials.setHostConfiguration(config::HostConfiguration{
        .publicEndpoint = "https://tessel-7f3a.example-edge.test/mcp",
        .accessKey = "tk_live_4f8a2c9e1b7d4a6f9c3e8b2a5d7f1c4e"});
    world.credentials.setConnectionStatus(config::KestrelConnectionStatus::connected);
  }
  if (seed == Seed::keyRevealed) world.credentials.toggleAccessKeyVisibility();
  return seedSettingsAndAbout(world, seed);
}

class PageScreenshot
    : public ::testing::TestWithParam<std::tuple<ScreenshotRow, TesselLanguage>> {};

TEST_P(PageScreenshot, RendersWithEveryShownCodePointInItsFont) {
  const auto& [row, language] = GetParam();
  views::testing::ViewWorld world({.language = language});
  ASSERT_TRUE(seed(world, row.seed));
  if (row.seed == Seed::guidanceShown) ASSERT_TRUE(world.model().showsConnectionRefreshGuidance());
  world.actions().setSelectedSection(row.section);

  app::MainWindowHost host({.title = "Tessel Test",
                            .locale = QLocale(QString::fromUtf8(config::rawValue(language))),
                            .content = [&world](QWidget* parent) -> QWidget* {
                              return new TesselShellView(world.context(), parent);
                            }});
  host.openMainWindow();
  QMainWindow* window = host.mainWindow();
  ASSERT_TRUE(window);
  window->resize(row.width, kHeight);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  world.settle();
  auto* shell = dynamic_cast<TesselShellView*>(window->centralWidget());
  ASSERT_TRUE(shell);
  ASSERT_EQ(shell->pageSection(), row.section);

  const std::filesystem::path file = std::filesystem::path(TESSEL_SCREENSHOT_DIR) /
                                     languageFolder(language) / (row.name + ".png");
  const QImage image = views::testing::saveScreenshot(*window, file);
  const qreal ratio = window->devicePixelRatioF();
  EXPECT_EQ(image.size(), QSize(row.width, kHeight) * ratio) << file;
  // Text and symbols give many shades; a blank or single-fill image gives one or two.
  EXPECT_GE(views::testing::distinctColours(image, 64), 64) << file;
  for (const std::string& fault : views::testing::missingGlyphs(*window)) {
    ADD_FAILURE() << file << ": no glyph for " << fault;
  }
}

std::string testName(const ::testing::TestParamInfo<PageScreenshot::ParamType>& info) {
  const auto& [row, language] = info.param;
  return row.name + "_" + languageFolder(language);
}

TEST(ScreenshotChecks, ACodePointNoInstalledFontHasIsReportedWithItsWidget) {
  QWidget root;
  // Latin, punctuation and CJK have glyphs (fonts-noto-cjk); the private-use code points none.
  new QLabel(QString::fromUtf8("Tessel \u2026 \u8a2d\u5b9a"), &root);
  new QLabel(QString::fromUcs4(U"a\U0010FFFDb"), &root);
  (new QLabel(QString::fromUcs4(U"\U0010FFFE"), &root))->hide();
  const std::vector<std::string> faults = views::testing::missingGlyphs(root);
  ASSERT_EQ(faults.size(), 1u);
  EXPECT_NE(faults[0].find("QLabel"), std::string::npos) << faults[0];
  EXPECT_NE(faults[0].find("U+10FFFD"), std::string::npos) << faults[0];
}

INSTANTIATE_TEST_SUITE_P(Pages, PageScreenshot,
                         ::testing::Combine(::testing::ValuesIn(kRows),
                                            ::testing::ValuesIn(kLanguages)),
                         testName);

}  // namespace
}  // namespace tessel::views
