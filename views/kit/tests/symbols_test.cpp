/*
 * Collects the symbol names the presenters give out into one set, then draws each name and checks
 * the result. presenterSymbols() reads the presenters' tables and constants, and calls the
 * functions that choose a symbol by state once per state of interest; addStatusSymbols() does the
 * same for the two status strip items. The test then needs three things of each name: the symbol
 * table knows it, its image differs from the one an unknown name gets, and at least one pixel is
 * not fully transparent. Since the names come from the presenters themselves, a new row in one of
 * these tables is checked without a change here.
 */
#include "views/kit/symbols.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

#include <QImage>

#include "app/model/permission_setup.h"
#include "views/presenters/agent_presentation.h"
#include "views/presenters/capability_cards.h"
#include "views/presenters/capability_layout.h"
#include "views/presenters/coding_agent_presentation.h"
#include "views/presenters/connection_presentation.h"
#include "views/presenters/overview_status_strip.h"
#include "views/presenters/permission_guide_presentation.h"
#include "views/presenters/sidebar_presentation.h"

namespace tessel::views {
namespace {

// Adds the symbols of both status strip items over 4 runtime states, 2 flag values and 3
// connection statuses, so 24 strips and 48 insertions. Many strips give the same symbol, and the
// set keeps one copy of each name. A runtime state or connection status added to its enum has to
// be added to these lists by hand.
void addStatusSymbols(std::set<std::string>& names) {
  using app::TesselServiceState;
  for (TesselServiceState runtime : {TesselServiceState::loading, TesselServiceState::running,
                                     TesselServiceState::stopped,
                                     TesselServiceState::needsAttention}) {
    // One flag sets three fields: false is a strip that is neither loading nor recovering and has
    // a host configuration, true is one that is loading and recovering and has none. Mixed cases,
    // such as recovering with a host configuration, are not built.
    for (bool flag : {false, true}) {
      // The first entry is an empty optional, which stands for a connection whose status is not
      // known; it is a case of its own beside connected and unavailable.
      for (std::optional<config::KestrelConnectionStatus> status :
           {std::optional<config::KestrelConnectionStatus>(),
            std::optional(config::KestrelConnectionStatus::connected),
            std::optional(config::KestrelConnectionStatus::unavailable)}) {
        const OverviewStatusStrip strip{.isConnectionLoading = flag,
                                        .runtimeState = runtime,
                                        .isServiceRecovering = flag,
                                        .connectionStatus = status,
                                        .hasHostConfiguration = !flag};
        names.emplace(runtimePresentation(strip).systemImage);
        names.emplace(connectionPresentation(strip).systemImage);
      }
    }
  }
}

// Every symbol name the presenters hand to the pages: their tables, their constants and what
// their functions give over the states that pick a symbol.
std::set<std::string> presenterSymbols() {
  // A set, so a symbol shared by several presenters is drawn and checked once, and the names come
  // out in sorted order on each run.
  std::set<std::string> names;
  for (const SidebarRow& row : sidebarRows()) names.emplace(row.symbol);
  // The braces build a list of both results, so the two functions must return the same type; the
  // list lives until the outer loop ends.
  for (const auto& cards : {officeAndDataCards(), automationCards()}) {
    for (const CapabilityCardContent& card : cards) names.emplace(card.systemImage);
  }
  for (const WorkflowStepContent& step : workflowSteps()) names.emplace(step.systemImage);
  // The list passed to insert() holds std::string elements, so each constant is converted
  // explicitly.
  names.insert({std::string(kCapabilityStatusSymbol), std::string(kCapabilityFooterSymbol),
                std::string(kProductListSymbol), std::string(kCopySymbol)});
  // The workflow arrow comes from a layout computed for a width, so a narrow and a wide page are
  // both asked. If both give the same arrow, the set simply keeps one.
  for (int width : {200, 2000}) names.emplace(capabilityPageLayout(width).workflowArrow);
  for (const CapabilityRow& row : codingCapabilityRows()) names.emplace(row.symbol);
  for (const auto& labels : {agentChips(), agentNextSteps()}) {
    for (const SymbolLabel& label : labels) names.emplace(label.symbol);
  }
  for (const SymbolLabel& label : {agentConnectionExplanation(), agentBearerTokenNote(),
                                   agentInstructionPrivacyNote(), agentCopyInstructionButton()}) {
    names.emplace(label.symbol);
  }
  // Both values are passed because the symbol may depend on whether the secret is showing; asking
  // for one alone could leave the other symbol undrawn.
  for (bool revealed : {false, true}) {
    names.emplace(revealSymbol(revealed));
    names.emplace(agentVisibilityButton(revealed).symbol);
  }
  for (const ConnectionGuide& guide : assistantConnectionGuides()) {
    names.emplace(guide.systemImage);
  }
  // The guide is asked once with its argument left at its defaults, which names no step, and then
  // once for each step, so the screen before the steps is covered too.
  names.emplace(permissionGuideScreen({}).symbol);
  // Walks the app's own list of steps, so a step added there is checked here without another edit.
  for (app::TesselPermissionSetupStep step : app::allTesselPermissionSetupSteps) {
    names.emplace(permissionGuideScreen({.currentStep = step}).symbol);
  }
  addStatusSymbols(names);
  return names;
}

// The name is the only thing that varies: colour and size are fixed, so two images differ only if
// the drawings do. The pixmap becomes a QImage because that type can be compared by content and
// read pixel by pixel.
QImage drawn(std::string_view name) { return symbolPixmap(name, Qt::black, 32).toImage(); }

// A name the table lacks falls back to a plain circle; every name the pages use has its own
// drawing, and the drawing leaves ink in the box.
TEST(Symbols, EveryPresenterSymbolHasItsOwnDrawing) {
  // The two names asserted next guard the loop. With an empty set the loop would run zero times
  // and the test would pass without checking a symbol, so a missing name stops it here.
  const std::set<std::string> names = presenterSymbols();
  ASSERT_TRUE(names.contains("cursorarrow"));
  ASSERT_TRUE(names.contains("accessibility"));
  // This name must stay out of the symbol table; the last line of the test checks that it is. If
  // it gained a drawing, the comparison below would no longer be made against the fallback.
  const QImage fallback = drawn("no.such.symbol");
  for (const std::string& name : names) {
    // Adds the symbol's name to each failure in this pass. The checks below are EXPECTs, so one
    // bad symbol does not hide the ones after it.
    SCOPED_TRACE(name);
    EXPECT_FALSE(name.empty());
    EXPECT_TRUE(isKnownSymbol(name));
    const QImage image = drawn(name);
    // QImage compares size and pixels. This catches a name that is in the table but draws the same
    // circle as the fallback, which isKnownSymbol() alone would let through. Names are compared
    // with the fallback and not with one another, so two of them may share a drawing.
    EXPECT_NE(image, fallback);
    // Both loop conditions test hasInk, so the scan ends at the first pixel with an alpha above 0;
    // a faint, partly transparent pixel counts. An image of zero height or width never enters the
    // inner body and so fails the check.
    bool hasInk = false;
    for (int y = 0; y < image.height() && !hasInk; ++y) {
      for (int x = 0; x < image.width() && !hasInk; ++x) hasInk = qAlpha(image.pixel(x, y)) > 0;
    }
    EXPECT_TRUE(hasInk);
  }
  EXPECT_FALSE(isKnownSymbol("no.such.symbol"));
}

}  // namespace
}  // namespace tessel::views
