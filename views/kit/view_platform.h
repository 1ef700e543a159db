#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <QIcon>

#include "app/model/observers.h"

namespace tessel::views {

// What the pages take from the desktop beyond their models, as functions a test can record.
struct ViewPlatform {
  // Opens `url` in the default browser.
  std::function<void(const std::string& url)> openURL;
  // The application's icon.
  std::function<QIcon()> applicationIcon;
  // Lets the user choose folders (folders only, several at once); empty when cancelled.
  std::function<std::vector<std::filesystem::path>()> chooseFolders;
  // Calls `callback` each time the application becomes active, until the Subscription is
  // dropped.
  std::function<app::Subscription(std::function<void()> callback)> subscribeToActivation;
};

}  // namespace tessel::views
