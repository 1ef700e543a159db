#pragma once

#include <array>
#include <optional>

#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>

#include "app/model/observers.h"
#include "app/model/tessel_section.h"
#include "views/kit/view_context.h"
#include "views/shell/sidebar_row_button.h"
#include "views/shell/window_action_installer.h"

namespace tessel::views {

// The window's content: a sidebar of the eight sections (brand, seven rows, a stretch, a divider
// and the About row) beside a detail column showing the page of the app actions' selected
// section, built anew whenever the selection changes. The highlighted row follows the
// selection; keyboard focus is separate and moves with the arrow keys, which move the selection
// with it. It also keeps the app actions' focusWindow pointed at the window it is in.
class TesselShellView : public QWidget {
 public:
  explicit TesselShellView(ViewContext& context, QWidget* parent = nullptr);

  // The sidebar column, its row of `section`, and the brand's icon and name.
  QWidget* sidebar() const { return sidebar_; }
  SidebarRowButton* row(app::TesselSection section) const;
  QLabel* brandIcon() const { return brandIcon_; }
  QLabel* brandName() const { return brandName_; }
  // The page shown in the detail column, and its section.
  QWidget* page() const { return page_; }
  app::TesselSection pageSection() const { return pageSection_; }
  // The row that has keyboard focus, if any.
  std::optional<app::TesselSection> focusedSection() const { return focusedSection_; }

 private:
  QWidget* makeSidebar();
  QWidget* makeBrand();
  SidebarRowButton* makeRow(const SidebarRow& row);
  // The selection changed (or the view is new): highlight, focus and page follow it.
  void followSelection();
  void showPage(app::TesselSection section);
  void focusRow(app::TesselSection section);
  void moveFocus(SidebarDirection direction);

  ViewContext& context_;
  QWidget* sidebar_ = nullptr;
  QLabel* brandIcon_ = nullptr;
  QLabel* brandName_ = nullptr;
  std::array<SidebarRowButton*, 8> rows_{};
  QVBoxLayout* detail_ = nullptr;
  QPointer<QWidget> page_;
  app::TesselSection pageSection_ = app::TesselSection::overview;
  std::optional<app::TesselSection> focusedSection_;
  app::Subscription selection_;
};

}  // namespace tessel::views
