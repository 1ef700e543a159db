#pragma once

#include <vector>

#include "app/actions/tessel_menu_presentation.h"

namespace tessel::app {

// The app's item in the menu bar. Its entries, when chosen, call the delegate's perform() with
// their action. Main thread only.
class StatusItem {
 public:
  virtual ~StatusItem() = default;
  // Shows the item: the monochrome hand icon, described as "Tessel".
  virtual void show() = 0;
  // Replaces the whole menu with a new one made of `entries`.
  virtual void setMenu(const std::vector<StatusMenuEntry>& entries) = 0;
};

}  // namespace tessel::app
