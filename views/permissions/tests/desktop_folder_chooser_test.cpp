/*
 * Checks the chooser's settings on a dialog that is never shown, so no event loop is needed.
 */
#include "views/permissions/desktop_folder_chooser.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QFileDialog>
#include <QListView>

namespace tessel::views {
namespace {

TEST(FolderChooserTest, IsTheNonNativeDialogForSeveralFolders) {
  QFileDialog dialog;
  configureFolderChooser(dialog);
  EXPECT_TRUE(dialog.testOption(QFileDialog::DontUseNativeDialog));
  EXPECT_TRUE(dialog.testOption(QFileDialog::ShowDirsOnly));
  EXPECT_EQ(dialog.fileMode(), QFileDialog::Directory);
  // Qt's own dialog has a child list by this name; its selection mode is what allows several
  // folders.
  QListView* list = dialog.findChild<QListView*>("listView");
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->selectionMode(), QAbstractItemView::ExtendedSelection);
}

}  // namespace
}  // namespace tessel::views
