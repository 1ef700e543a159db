#pragma once

#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include <QIcon>

#include "app/model/observers.h"
#include "views/kit/view_platform.h"

namespace tessel::views::testing {

// A ViewPlatform for tests that records what the pages ask of the desktop: the URLs opened, in
// order, how often the application icon was asked for (answered with a plain 64×64 icon) and the
// folder chooser's runs (each answers the next scripted list, or nothing: a cancel). activate()
// plays the application becoming active.
class RecordingViewPlatform {
 public:
  RecordingViewPlatform();
  RecordingViewPlatform(const RecordingViewPlatform&) = delete;
  RecordingViewPlatform& operator=(const RecordingViewPlatform&) = delete;

  // Calls every activation callback subscribed now.
  void activate() { activation_.notify(0); }

  // The platform to hand to the views; its functions write here.
  ViewPlatform platform;

  std::vector<std::string> openedURLs;
  int iconRequests = 0;
  QIcon icon;
  // What the chooser answers, first list first; empty answers a cancel.
  std::deque<std::vector<std::filesystem::path>> scriptedFolders;
  int folderChoices = 0;

 private:
  app::Observers<int> activation_;
};

}  // namespace tessel::views::testing
