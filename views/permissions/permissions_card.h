#pragma once

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <vector>

#include "app/model/observers.h"
#include "views/kit/card.h"
#include "views/presenters/permissions_presentation.h"

class QGridLayout;
class QVBoxLayout;

namespace tessel::views {

struct ViewContext;
class CompactPermissionRowView;
class Disclosure;
class FileAccessRowView;
class LayoutChooser;
class PermissionSetupGuide;
class PermissionSummaryTile;
class SystemErrorMessage;

// The "macOS Permissions" card, on the Permissions page and the Overview: the introduction, the
// guided setup, the permissions section's error, the background-control notice, the tiles, the
// automation details and the file access checks. Its four stored flags are the context's shared
// ones, so every card shows the same; the folder chooser and the guide's step belong to this
// card alone. Refreshes the permissions whenever the application becomes active.
class PermissionsCard : public Card {
 public:
  explicit PermissionsCard(ViewContext& context, QWidget* parent = nullptr);

  // Shows the model's values and the flags now.
  void sync();

  QPushButton* setUpButton() const { return setUp_; }
  // The guide while it is shown, else null.
  PermissionSetupGuide* guide() const;
  SystemErrorMessage* errorMessage() const { return error_; }
  QWidget* backgroundNotice() const { return notice_; }
  QPushButton* noticeFinishLaterButton() const { return noticeFinishLater_; }
  const std::vector<PermissionSummaryTile*>& tiles() const { return tiles_; }
  QWidget* automationDetails() const { return automationDetails_; }
  const std::vector<CompactPermissionRowView*>& automationRows() const { return automationRows_; }
  QPushButton* applicationManagementButton() const { return applicationManagement_; }
  Disclosure* fileChecks() const { return fileChecks_; }
  const std::vector<FileAccessRowView*>& standardFolderRows() const { return standardRows_; }
  const std::vector<FileAccessRowView*>& chosenFolderRows() const { return chosenRows_; }
  LayoutChooser* fileButtons() const { return fileButtons_; }
  QPushButton* checkStandardFoldersButton() const { return checkStandardFolders_; }
  QPushButton* chooseFolderButton() const { return chooseFolder_; }
  QPushButton* filesAndFoldersButton() const { return filesAndFolders_; }
  bool isSelectingFolder() const { return isSelectingFolder_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* makeIntroduction();
  QWidget* makeBackgroundNotice();
  QWidget* makeAutomationDetails();
  QWidget* makeFileChecks();

  void showGuide(bool shown);
  void showTiles(const std::vector<PermissionTile>& tiles);
  void showAutomationRows(const std::vector<CompactPermissionRow>& rows);
  void showFolderRows(const std::vector<FileAccessRow>& rows, QVBoxLayout* layout,
                      std::vector<FileAccessRowView*>& views);

  // What a tile's or row's button does.
  void perform(const PermissionButton& button);
  // The guide's finishing action.
  void finishGuide();
  void chooseFolders();

  ViewContext& context_;
  bool isSelectingFolder_ = false;
  QPushButton* setUp_ = nullptr;
  QVBoxLayout* guideSlot_ = nullptr;
  QPointer<PermissionSetupGuide> guide_;
  SystemErrorMessage* error_ = nullptr;
  QWidget* notice_ = nullptr;
  QPushButton* noticeFinishLater_ = nullptr;
  QGridLayout* tileGrid_ = nullptr;
  std::vector<PermissionSummaryTile*> tiles_;
  QWidget* automationDetails_ = nullptr;
  QVBoxLayout* automationRowsLayout_ = nullptr;
  std::vector<CompactPermissionRowView*> automationRows_;
  QPushButton* applicationManagement_ = nullptr;
  Disclosure* fileChecks_ = nullptr;
  QVBoxLayout* standardRowsLayout_ = nullptr;
  QVBoxLayout* chosenRowsLayout_ = nullptr;
  std::vector<FileAccessRowView*> standardRows_;
  std::vector<FileAccessRowView*> chosenRows_;
  LayoutChooser* fileButtons_ = nullptr;
  QPushButton* checkStandardFolders_ = nullptr;
  QPushButton* chooseFolder_ = nullptr;
  QPushButton* filesAndFolders_ = nullptr;
  app::Subscription flagsSubscription_;
  app::Subscription activationSubscription_;
};

}  // namespace tessel::views
