/*
 * Chooses how a section's page is built. pageMaker looks the section up in one constant table and
 * returns a plain function pointer, which the caller then runs with the shared context. The lookup
 * itself builds nothing and keeps nothing, so running a maker twice gives two separate widgets.
 */
#include "views/shell/page_makers.h"

#include <algorithm>
#include <array>

#include "views/about/about_view.h"
#include "views/agent/agent_view.h"
#include "views/capabilities/automation_view.h"
#include "views/capabilities/office_and_data_view.h"
#include "views/messages.h"
#include "views/overview/overview_view.h"
#include "views/permissions/permissions_view.h"
#include "views/settings/settings_view.h"
#include "views/webai/web_ai_view.h"

namespace tessel::views {
namespace {

using app::TesselSection;

// The table's lambdas capture nothing, which is what lets them convert to the plain pointer type
// and the table be constexpr.
struct PageRow {
  TesselSection section;
  PageMaker make;
};

// One row per section, in sidebar order; each page's library is in views_shell's list of pages.
constexpr std::array<PageRow, 8> kPages = {{
    {TesselSection::overview, [](ViewContext& c) -> QWidget* { return new OverviewView(c); }},
    {TesselSection::webAI, [](ViewContext& c) -> QWidget* { return new WebAIView(c); }},
    {TesselSection::office, [](ViewContext& c) -> QWidget* { return new OfficeAndDataView(c); }},
    {TesselSection::automation, [](ViewContext& c) -> QWidget* { return new AutomationView(c); }},
    {TesselSection::agent, [](ViewContext& c) -> QWidget* { return new AgentView(c); }},
    {TesselSection::permissions, [](ViewContext& c) -> QWidget* { return new PermissionsView(c); }},
    {TesselSection::settings, [](ViewContext& c) -> QWidget* { return new SettingsView(c); }},
    {TesselSection::about, [](ViewContext& c) -> QWidget* { return new AboutView(c); }},
}};

}  // namespace

PageMaker pageMaker(TesselSection section) {
  auto found = std::ranges::find(kPages, section, &PageRow::section);
  // A section without a row falls back to the first row's maker, the overview page, so the result
  // is never null.
  return found == kPages.end() ? kPages.front().make : found->make;
}

}  // namespace tessel::views
