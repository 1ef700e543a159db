#pragma once

#include <filesystem>
#include <vector>

class QFileDialog;

namespace tessel::views {

// Makes `dialog` the folder chooser: the application's own (non-native) dialog, folders only,
// several at once.
void configureFolderChooser(QFileDialog& dialog);

// Shows the folder chooser over the active window and gives the folders chosen; empty when
// cancelled. Blocks in a nested event loop while shown.
std::vector<std::filesystem::path> chooseFoldersInDialog();

}  // namespace tessel::views
