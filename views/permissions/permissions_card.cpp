/*
 * Builds every section of the card once, then keeps them in step with the model and the shared
 * flags through sync(). Button presses don't change the widgets directly: they set a flag, call
 * the model or start an operation, and the result shows at the next sync(). Flag changes schedule
 * one through the bridge, and activation of the application starts a permission refresh. The
 * guide, the tiles and the rows are the parts made and deleted later, as the presentation asks for
 * them. Presentation and decisions come from permissionCard(); this class only applies them.
 */
#include "views/permissions/permissions_card.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <filesystem>
#include <string_view>

#include "views/kit/filled_shape.h"
#include "views/kit/binding_bridge.h"
#include "views/kit/disclosure.h"
#include "views/kit/labels.h"
#include "views/kit/layout_chooser.h"
#include "views/kit/operation_runner.h"
#include "views/kit/system_error_message.h"
#include "views/kit/text.h"
#include "views/kit/view_context.h"
#include "views/messages.h"
#include "views/permissions/compact_permission_row.h"
#include "views/permissions/file_access_row.h"
#include "views/permissions/permission_setup_guide.h"
#include "views/permissions/permission_summary_tile.h"

namespace tessel::views {
namespace {

using app::PermissionCardFlag;

constexpr int kContentSpacing = 12;
constexpr int kTileSpacing = 10;

// Deletes the widgets of a list that is about to be rebuilt.
template <class View>
void clear(std::vector<View*>& views) {
  // Deleting a widget also takes it out of its layout and its parent, so only the list is left to
  // empty.
  for (View* view : views) delete view;
  views.clear();
}

}  // namespace

PermissionsCard::PermissionsCard(ViewContext& context, QWidget* parent)
    : Card(text(context, kMacOSPermissions), parent), context_(context) {
  setObjectName("permissionsCard");
  contentLayout()->setSpacing(kContentSpacing);
  addWidget(makeIntroduction());
  // The guide comes and goes, so a permanent holder keeps its place between the introduction and
  // the error.
  auto* guideHolder = new QWidget;
  guideSlot_ = new QVBoxLayout(guideHolder);
  guideSlot_->setContentsMargins(0, 0, 0, 0);
  addWidget(guideHolder);
  error_ = new SystemErrorMessage(context_, app::TesselSection::permissions);
  addWidget(error_);
  addWidget(makeBackgroundNotice());

  auto* tiles = new QWidget;
  tileGrid_ = new QGridLayout(tiles);
  tileGrid_->setContentsMargins(0, 0, 0, 0);
  tileGrid_->setSpacing(kTileSpacing);
  // Equal stretches and equal small minimum widths give the two columns the same share, whatever
  // their texts would ask for.
  tileGrid_->setColumnStretch(0, 1);
  tileGrid_->setColumnStretch(1, 1);
  tileGrid_->setColumnMinimumWidth(0, 10);
  tileGrid_->setColumnMinimumWidth(1, 10);
  addWidget(tiles);
  addWidget(makeAutomationDetails());
  addWidget(makeFileChecks());

  // Which flag changed doesn't matter, since sync() reads them all again.
  flagsSubscription_ = context_.permissionFlags.subscribe(
      [this](PermissionCardFlag) { context_.bridge.schedule(); });
  // The hook is optional: on a platform without it, the card simply doesn't refresh on activation.
  if (context_.platform.subscribeToActivation) {
    activationSubscription_ = context_.platform.subscribeToActivation(
        [this] { context_.operations.run(context_.systemModel.refreshPermissions()); });
  }
  context_.bridge.bind(this, [this] { sync(); });
  // Fills the card at once, so it is complete when the constructor returns and doesn't wait for a
  // first change. It has to come after all the sections are made, because it uses their widgets
  // without checking for null.
  sync();
}

PermissionSetupGuide* PermissionsCard::guide() const { return guide_; }

QWidget* PermissionsCard::makeIntroduction() {
  auto* introduction = new QWidget;
  auto* row = new QHBoxLayout(introduction);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);
  row->addWidget(
      makeLabel(text(context_, kPermissionsIntroduction), TextStyle::footnote, "secondary"), 1,
      Qt::AlignTop);
  setUp_ = new QPushButton(text(context_, kSetUpPermissions));
  row->addWidget(setUp_, 0, Qt::AlignTop);
  // Only the flag is set here; sync() then makes the guide in its slot.
  connect(setUp_, &QPushButton::clicked, this,
          [this] { context_.permissionFlags.set(PermissionCardFlag::guideVisible, true); });
  return introduction;
}

QWidget* PermissionsCard::makeBackgroundNotice() {
  notice_ = new QWidget;
  auto* row = new QHBoxLayout(notice_);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(4);
  texts->addWidget(makeLabel(text(context_, kAllowBackgroundControl), TextStyle::subheadline,
                             "primary", QFont::DemiBold));
  texts->addWidget(
      makeLabel(text(context_, kBackgroundControlDetail), TextStyle::footnote, "secondary"));
  row->addLayout(texts, 1);
  noticeFinishLater_ = new QPushButton(text(context_, kFinishLater));
  row->addWidget(noticeFinishLater_, 0, Qt::AlignTop);
  // Clearing the target drops the pending accessibility setup from the model, as finishing the
  // guide does.
  connect(noticeFinishLater_, &QPushButton::clicked, this,
          [this] { context_.systemModel.setAccessibilitySetupTarget(std::nullopt); });
  return notice_;
}

QWidget* PermissionsCard::makeAutomationDetails() {
  automationDetails_ = new FilledShape("quaternary", 0.2, 8);
  auto* column = new QVBoxLayout(automationDetails_);
  column->setContentsMargins(12, 12, 12, 12);
  column->setSpacing(10);
  // The rows have their own layout, so rows made later still stand above the application
  // management entry.
  automationRowsLayout_ = new QVBoxLayout;
  automationRowsLayout_->setSpacing(10);
  column->addLayout(automationRowsLayout_);

  auto* entry = new QHBoxLayout;
  entry->setSpacing(12);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(3);
  texts->addWidget(makeLabel(text(context_, kApplicationManagement), TextStyle::subheadline,
                             "primary", QFont::Medium));
  texts->addWidget(
      makeLabel(text(context_, kApplicationManagementDetail), TextStyle::footnote, "secondary"));
  entry->addLayout(texts, 1);
  applicationManagement_ = new QPushButton(text(context_, kOpenSettings));
  entry->addWidget(applicationManagement_, 0, Qt::AlignVCenter);
  column->addLayout(entry);
  connect(applicationManagement_, &QPushButton::clicked, this,
          [this] { context_.systemModel.dependencies().openApplicationManagementSettings(); });
  return automationDetails_;
}

QWidget* PermissionsCard::makeFileChecks() {
  // The starting state comes from the shared flags, and each toggle is stored back there, so
  // sync() puts the same state back rather than undoing the user's click.
  fileChecks_ = new Disclosure(text(context_, kFileAccessChecks),
                               context_.permissionFlags.values().isFileChecksExpanded,
                               text(context_, kExpanded), text(context_, kCollapsed));
  fileChecks_->onToggle([this](bool expanded) {
    context_.permissionFlags.set(PermissionCardFlag::fileChecksExpanded, expanded);
  });
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 8, 0, 0);
  column->setSpacing(10);
  column->addWidget(
      makeLabel(text(context_, kFileAccessChecksNote), TextStyle::footnote, "secondary"));
  // Standard and chosen folders have separate layouts, so a row added to the first group later
  // still comes before the second group.
  standardRowsLayout_ = new QVBoxLayout;
  standardRowsLayout_->setSpacing(10);
  chosenRowsLayout_ = new QVBoxLayout;
  chosenRowsLayout_->setSpacing(10);
  column->addLayout(standardRowsLayout_);
  column->addLayout(chosenRowsLayout_);

  fileButtons_ = new LayoutChooser(8);
  // The chooser takes the width it is given and arranges its buttons for it.
  fileButtons_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  // The chooser needs its real width to arrange the buttons, and that is known only when it is
  // resized; eventFilter() passes it on.
  fileButtons_->installEventFilter(this);
  checkStandardFolders_ = new QPushButton(text(context_, kCheckStandardFolders));
  chooseFolder_ = new QPushButton(text(context_, kChooseFolder));
  filesAndFolders_ = new QPushButton(text(context_, kFilesAndFoldersSettings));
  fileButtons_->addWidget(checkStandardFolders_);
  fileButtons_->addWidget(chooseFolder_);
  fileButtons_->addWidget(filesAndFolders_);
  column->addWidget(fileButtons_);
  fileChecks_->setContent(content);

  connect(checkStandardFolders_, &QPushButton::clicked, this, [this] {
    // The check's result goes into the model rather than into the rows, which sync() fills from
    // there.
    app::TesselSystemViewModel& model = context_.systemModel;
    model.setFileAccess(model.dependencies().checkStandardFolders());
  });
  connect(chooseFolder_, &QPushButton::clicked, this, [this] { chooseFolders(); });
  connect(filesAndFolders_, &QPushButton::clicked, this,
          [this] { context_.systemModel.dependencies().openFilesAndFoldersSettings(); });
  return fileChecks_;
}

// Watches the button chooser's resizes only, and hands every event on to the base class, so none
// is swallowed.
bool PermissionsCard::eventFilter(QObject* watched, QEvent* event) {
  if (watched == fileButtons_ && event->type() == QEvent::Resize) {
    fileButtons_->setAvailableWidth(fileButtons_->width());
  }
  return Card::eventFilter(watched, event);
}

// Takes one presentation from the model and the flags and applies it to every section, so the
// sections agree with each other. It can be called at any time after construction, and repeated
// calls with unchanged values keep the same widgets.
void PermissionsCard::sync() {
  const PermissionCardPresentation card =
      permissionCard(permissionCardState(context_.systemModel, context_.permissionFlags.values()));
  setUp_->setVisible(card.showsSetUpButton);
  showGuide(card.showsGuide);
  error_->sync();
  notice_->setVisible(card.showsBackgroundNotice);
  noticeFinishLater_->setVisible(card.showsNoticeFinishLater);
  showTiles(card.tiles);
  automationDetails_->setVisible(card.showsAutomationDetails);
  showAutomationRows(card.automationRows);
  fileChecks_->setExpanded(card.isFileChecksExpanded);
  showFolderRows(card.standardFolderRows, standardRowsLayout_, standardRows_);
  showFolderRows(card.chosenFolderRows, chosenRowsLayout_, chosenRows_);
}

// Makes the guide when it is first wanted and deletes it when it is not. Since a new guide has no
// current step, hiding and showing it starts over, while a guide that stays shown keeps its step
// and is only synced.
void PermissionsCard::showGuide(bool shown) {
  if (shown && !guide_) {
    guide_ = new PermissionSetupGuide(context_, [this] { finishGuide(); });
    guideSlot_->addWidget(guide_);
  } else if (!shown && guide_) {
    // guide_ is a QPointer and becomes null by itself here, which the check at the end and guide()
    // rely on.
    delete guide_.data();
  }
  // A hidden holder is skipped by the layout, so no empty gap with its spacing is left behind.
  guideSlot_->parentWidget()->setVisible(shown);
  if (guide_) guide_->sync();
}

// Rebuilds the tiles only when their number changes. Otherwise the widgets are kept and refilled,
// so keyboard focus stays where it was.
void PermissionsCard::showTiles(const std::vector<PermissionTile>& tiles) {
  if (tiles.size() != tiles_.size()) {
    clear(tiles_);
    for (std::size_t i = 0; i < tiles.size(); ++i) {
      auto* tile =
          new PermissionSummaryTile(context_, [this](const PermissionButton& b) { perform(b); });
      // Two tiles to a row, filled from left to right: index 3 goes to row 1, column 1, and index
      // 4 starts row 2.
      tileGrid_->addWidget(tile, static_cast<int>(i / 2), static_cast<int>(i % 2));
      tiles_.push_back(tile);
    }
  }
  for (std::size_t i = 0; i < tiles.size(); ++i) tiles_[i]->show(tiles[i]);
}

// Works as showTiles() does, in a single column; the rows share perform() with the tiles.
void PermissionsCard::showAutomationRows(const std::vector<CompactPermissionRow>& rows) {
  if (rows.size() != automationRows_.size()) {
    clear(automationRows_);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      auto* row =
          new CompactPermissionRowView(context_, [this](const PermissionButton& b) { perform(b); });
      automationRowsLayout_->addWidget(row);
      automationRows_.push_back(row);
    }
  }
  for (std::size_t i = 0; i < rows.size(); ++i) automationRows_[i]->show(rows[i]);
}

// Fits the number of views to the rows and then refills them all. With five views and three rows,
// the last two views are deleted; with three views and five rows, two are appended. Views are
// reused by position, so one may show a different folder afterwards.
void PermissionsCard::showFolderRows(const std::vector<FileAccessRow>& rows, QVBoxLayout* layout,
                                     std::vector<FileAccessRowView*>& views) {
  while (views.size() > rows.size()) {
    delete views.back();
    views.pop_back();
  }
  while (views.size() < rows.size()) {
    auto* view = new FileAccessRowView(context_);
    layout->addWidget(view);
    views.push_back(view);
  }
  for (std::size_t i = 0; i < rows.size(); ++i) views[i]->show(rows[i]);
}

// The settings actions call the dependencies directly, while requests and refreshes are
// asynchronous tasks and go through the operation runner. The button's kind is used only by the
// two actions that concern a single permission.
void PermissionsCard::perform(const PermissionButton& button) {
  app::TesselSystemViewModel& model = context_.systemModel;
  switch (button.action) {
    case PermissionAction::openPermissionSettings:
      model.dependencies().openPermissionSettings(button.kind);
      break;
    case PermissionAction::requestPermission:
      context_.operations.run(model.requestPermission(button.kind));
      break;
    case PermissionAction::refreshPermissions:
      context_.operations.run(model.refreshPermissions());
      break;
    case PermissionAction::openFullDiskAccessSettings:
      model.dependencies().openFullDiskAccessSettings();
      break;
    // The new value is worked out from the shared flag, not from the widget's visibility, which is
    // also false while the whole page is hidden.
    case PermissionAction::toggleAutomationDetails:
      context_.permissionFlags.set(PermissionCardFlag::automationExpanded,
                                   !context_.permissionFlags.values().isAutomationExpanded);
      break;
  }
}

// Both flags have to change: the guide shows on a first visit until it is dismissed, and
// guideVisible, which the set-up button sets, shows it even after that.
void PermissionsCard::finishGuide() {
  context_.systemModel.setAccessibilitySetupTarget(std::nullopt);
  context_.permissionFlags.set(PermissionCardFlag::guideDismissed, true);
  context_.permissionFlags.set(PermissionCardFlag::guideVisible, false);
}

void PermissionsCard::chooseFolders() {
  // The nested event loop still delivers clicks, so the flag keeps a second chooser from opening
  // over the first. A platform without a chooser makes the button do nothing.
  if (isSelectingFolder_ || !context_.platform.chooseFolders) return;
  isSelectingFolder_ = true;
  QPointer<PermissionsCard> self(this);
  // An empty result, as after cancelling, checks nothing and leaves the model as it was.
  const std::vector<std::filesystem::path> chosen = context_.platform.chooseFolders();
  // The chooser may run a nested event loop, in which the page can go away.
  if (!self) return;
  // Reset only after the check above, since the member is gone when the card is.
  isSelectingFolder_ = false;
  // Linux has no security-scoped access to start or stop: every chosen folder is checked.
  for (const std::filesystem::path& folder : chosen)
    context_.systemModel.checkSelectedFolder(folder);
}

}  // namespace tessel::views
