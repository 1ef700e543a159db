#pragma once

#include <functional>
#include <string>

#include <QIcon>

namespace tessel::views {

// What the pages take from the desktop beyond their models, as functions a test can record.
struct ViewPlatform {
  // Opens `url` in the default browser.
  std::function<void(const std::string& url)> openURL;
  // The application's icon.
  std::function<QIcon()> applicationIcon;
};

}  // namespace tessel::views
