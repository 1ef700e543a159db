#pragma once

#include "app/model/tessel_section.h"

namespace tessel::views {

// How a page lays out its one column: the column's spacing between elements, its maximum width
// (the column is left-aligned in a wider window), the padding on all four edges around it and
// whether its texts can be selected with the mouse.
struct PageLayout {
  int spacing = 16;
  int maximumWidth = 820;
  int padding = 24;
  bool selectable = false;

  bool operator==(const PageLayout&) const = default;
};

// The layout of the page of `section`.
PageLayout pageLayout(app::TesselSection section);

}  // namespace tessel::views
