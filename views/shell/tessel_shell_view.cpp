/*
 * Builds the sidebar and the detail column, then keeps both in step with the selected section held
 * by the app actions. A click or an arrow key changes that selection; the subscription answers
 * with followSelection, which updates the highlight, replaces the page if the section differs and
 * moves the focus. The rows and the detail layout have to exist before the first followSelection,
 * which uses both.
 */
#include "views/shell/tessel_shell_view.h"

#include <algorithm>

#include <QFrame>
#include <QHBoxLayout>
#include <QPalette>
#include <QSplitter>

#include "views/kit/colours.h"
#include "views/kit/deployment_record.h"
#include "views/kit/text.h"
#include "views/kit/text_style.h"
#include "views/shell/page_makers.h"

namespace tessel::views {
namespace {

using app::TesselSection;

// The sidebar's spacing and padding.
constexpr int kBrandSpacing = 10;
constexpr int kBrandHorizontalPadding = 14;
constexpr int kBrandVerticalPadding = 12;
constexpr int kBrandBottomGap = 12;
constexpr int kRowSpacing = 6;
constexpr int kRowsPadding = 8;

// A section that is not in the sidebar gives the number of rows, one past the last index, which
// row() turns into null.
std::size_t indexOf(TesselSection section) {
  const auto rows = sidebarRows();
  return static_cast<std::size_t>(
      std::ranges::find(rows, section, &SidebarRow::section) - rows.begin());
}

// The sidebar column: its width starts at the ideal and stays within the bounds.
class SidebarColumn : public QWidget {
 public:
  SidebarColumn() {
    setObjectName("sidebar");
    setMinimumWidth(kSidebarMinimumWidth);
    setMaximumWidth(kSidebarMaximumWidth);
  }
  // The splitter takes its starting width from this hint; the minimum and maximum set above limit
  // later dragging.
  QSize sizeHint() const override { return {kSidebarIdealWidth, QWidget::sizeHint().height()}; }
};

}  // namespace

TesselShellView::TesselShellView(ViewContext& context, QWidget* parent)
    : QWidget(parent), context_(context) {
  setObjectName("shell");
  setMinimumSize(kWindowMinimumWidth, kWindowMinimumHeight);
  // The window's tint colours the selections of its texts and fields too.
  QPalette tinted = palette();
  tinted.setColor(QPalette::Highlight, namedColour(kWindowTint));
  setPalette(tinted);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* split = new QSplitter(Qt::Horizontal, this);
  split->setChildrenCollapsible(false);
  split->addWidget(makeSidebar());
  auto* detail = new QWidget;
  detail->setObjectName("detail");
  detail_ = new QVBoxLayout(detail);
  detail_->setContentsMargins(0, 0, 0, 0);
  split->addWidget(detail);
  // With stretch 0 against 1, extra window width goes to the detail column and the sidebar keeps
  // its own.
  split->setStretchFactor(0, 0);
  split->setStretchFactor(1, 1);
  layout->addWidget(split);

  selection_ = context_.appActions.subscribe([this] { followSelection(); });
  // Shows the section that is already selected, without waiting for a first change.
  followSelection();
  // Owned by this view, as a child.
  new WindowActionInstaller(*this, context_.appActions);
}

SidebarRowButton* TesselShellView::row(TesselSection section) const {
  const std::size_t index = indexOf(section);
  return index < rows_.size() ? rows_[index] : nullptr;
}

QWidget* TesselShellView::makeSidebar() {
  sidebar_ = new SidebarColumn;
  auto* column = new QVBoxLayout(sidebar_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(makeBrand());
  column->addSpacing(kBrandBottomGap);

  const auto rows = sidebarRows();
  auto* list = new QVBoxLayout;
  list->setSpacing(kRowSpacing);
  list->setContentsMargins(kRowsPadding, 0, kRowsPadding, 0);
  // The last row is held back for the foot below the divider: of eight rows, the first seven go
  // here.
  for (const SidebarRow& row : rows.first(rows.size() - 1)) list->addWidget(makeRow(row));
  column->addLayout(list);
  column->addStretch(1);

  auto* divider = new QFrame;
  divider->setObjectName("divider");
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Plain);
  column->addWidget(divider);
  auto* foot = new QVBoxLayout;
  foot->setContentsMargins(kRowsPadding, kRowsPadding, kRowsPadding, kRowsPadding);
  foot->addWidget(makeRow(rows.back()));
  column->addLayout(foot);
  return sidebar_;
}

QWidget* TesselShellView::makeBrand() {
  auto* brand = new QWidget;
  brand->setObjectName("brand");
  auto* layout = new QHBoxLayout(brand);
  layout->setSpacing(kBrandSpacing);
  layout->setContentsMargins(kBrandHorizontalPadding, kBrandVerticalPadding,
                             kBrandHorizontalPadding, kBrandVerticalPadding);
  brandIcon_ = new QLabel;
  brandIcon_->setObjectName("brandIcon");
  brandIcon_->setFixedSize(kBrandIconSize, kBrandIconSize);
  brandIcon_->setPixmap(context_.platform.applicationIcon().pixmap(kBrandIconSize));
  // An icon may return a pixmap smaller than the size asked for; scaling makes it fill the fixed
  // square.
  brandIcon_->setScaledContents(true);
  brandIcon_->setAccessibleName(QString());
  layout->addWidget(brandIcon_);

  // Without a readable deployment record the brand shows the icon alone.
  const auto record = readDeploymentRecord(context_);
  brandName_ = new QLabel(record ? verbatim(record->displayName) : QString());
  brandName_->setObjectName("brandName");
  applyTextStyle(brandName_, TextStyle::headline);
  layout->addWidget(brandName_);
  layout->addStretch(1);
  return brand;
}

SidebarRowButton* TesselShellView::makeRow(const SidebarRow& row) {
  auto* button = new SidebarRowButton(row, text(context_, row.title));
  const TesselSection section = row.section;
  // The click leaves the checked state alone, so the highlight moves through followSelection.
  // Focus is set here as well, which covers a click on the row that is already selected.
  QObject::connect(button, &QAbstractButton::clicked, this, [this, section] {
    context_.appActions.setSelectedSection(section);
    focusRow(section);
  });
  button->onArrow = [this](SidebarDirection direction) { moveFocus(direction); };
  button->onFocusChange = [this, section](bool focused) {
    if (focused) {
      focusedSection_ = section;
    } else if (focusedSection_ == section) {
      focusedSection_.reset();
    }
  };
  rows_[indexOf(section)] = button;
  return button;
}

void TesselShellView::followSelection() {
  const TesselSection selected = context_.appActions.selectedSection();
  for (SidebarRowButton* button : rows_) button->setHighlighted(button->section() == selected);
  // A notification that leaves the section unchanged keeps the current page and whatever state its
  // widgets hold. page_ is a QPointer, so it reads as null if the page was destroyed elsewhere,
  // and a new one is built.
  if (!page_ || pageSection_ != selected) showPage(selected);
  focusRow(selected);
}

void TesselShellView::showPage(TesselSection section) {
  if (page_) {
    // The old page may be the sender of the change: it goes once its event has returned.
    page_->hide();
    // Leaving the layout now keeps the old page from taking space beside the new one while it
    // waits for deletion.
    detail_->removeWidget(page_);
    page_->deleteLater();
  }
  page_ = pageMaker(section)(context_);
  pageSection_ = section;
  // The maker returns a widget without a parent; adding it to the layout makes the detail widget
  // its owner.
  detail_->addWidget(page_);
  page_->show();
}

void TesselShellView::focusRow(TesselSection section) {
  // Recorded before the focus request, because Qt delivers no focus-in event while the window is
  // inactive.
  focusedSection_ = section;
  if (SidebarRowButton* button = row(section)) button->setFocus(Qt::OtherFocusReason);
}

void TesselShellView::moveFocus(SidebarDirection direction) {
  const std::optional<TesselSection> next =
      moveSidebarFocus(focusedSection_, context_.appActions.selectedSection(), direction);
  // No target means the key does nothing: focus and selection both stay.
  if (!next) return;
  focusRow(*next);
  // The change comes back through followSelection, which focuses the same section again.
  context_.appActions.setSelectedSection(*next);
}

}  // namespace tessel::views
