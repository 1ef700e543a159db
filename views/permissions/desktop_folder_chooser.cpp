/*
 * Runs a modal dialog that accepts several folders and returns their paths, or an empty vector
 * when it is cancelled.
 */
#include "views/permissions/desktop_folder_chooser.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFileDialog>

namespace tessel::views {

void configureFolderChooser(QFileDialog& dialog) {
  // This has to precede the search for views below: only Qt's own dialog has item views as child
  // widgets, so with a native one the loop would find nothing to change.
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  dialog.setOption(QFileDialog::ShowDirsOnly, true);
  dialog.setFileMode(QFileDialog::Directory);
  // In directory mode the dialog's lists take one folder; let them take several.
  for (QAbstractItemView* view : dialog.findChildren<QAbstractItemView*>()) {
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
  }
}

std::vector<std::filesystem::path> chooseFoldersInDialog() {
  QFileDialog dialog(QApplication::activeWindow());
  configureFolderChooser(dialog);
  std::vector<std::filesystem::path> chosen;
  if (dialog.exec() != QDialog::Accepted) return chosen;
  for (const QString& folder : dialog.selectedFiles()) chosen.emplace_back(folder.toStdString());
  return chosen;
}

}  // namespace tessel::views
