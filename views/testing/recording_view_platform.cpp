/*
 * Fills a ViewPlatform with functions that note requests in this object's members and answer from
 * them, so the object must outlive the views that call them.
 */
#include "views/testing/recording_view_platform.h"

#include <QPixmap>

namespace tessel::views::testing {

RecordingViewPlatform::RecordingViewPlatform() {
  QPixmap plain(64, 64);
  plain.fill(QColor(0x3a, 0x6e, 0xa5));
  icon = QIcon(plain);
  platform.openURL = [this](const std::string& url) { openedURLs.push_back(url); };
  platform.applicationIcon = [this] {
    ++iconRequests;
    return icon;
  };
  platform.chooseFolders = [this] {
    ++folderChoices;
    // The run is already counted here, so a cancelled choice still adds one to folderChoices.
    if (scriptedFolders.empty()) return std::vector<std::filesystem::path>{};
    std::vector<std::filesystem::path> chosen = std::move(scriptedFolders.front());
    scriptedFolders.pop_front();
    return chosen;
  };
  platform.subscribeToActivation = [this](std::function<void()> callback) {
    return activation_.subscribe([callback = std::move(callback)](int) { callback(); });
  };
}

}  // namespace tessel::views::testing
