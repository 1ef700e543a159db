/*
 * Chooses fixed column measurements for a section with a single switch; it keeps no state.
 */
#include "views/presenters/page_layout.h"

namespace tessel::views {

PageLayout pageLayout(app::TesselSection section) {
  using app::TesselSection;
  switch (section) {
    case TesselSection::office:
    case TesselSection::automation:
      return {.spacing = 20, .maximumWidth = 820, .padding = 24, .selectable = true};
    case TesselSection::settings:
      return {.spacing = 24, .maximumWidth = 720, .padding = 32, .selectable = false};
    case TesselSection::about:
      return {.spacing = 24, .maximumWidth = 720, .padding = 24, .selectable = false};
    // Listed without a default so that compiler warnings can flag a newly added section; a value
    // outside the enumeration also reaches the return below.
    case TesselSection::overview:
    case TesselSection::webAI:
    case TesselSection::agent:
    case TesselSection::permissions:
      break;
  }
  return {.spacing = 16, .maximumWidth = 820, .padding = 24, .selectable = false};
}

}  // namespace tessel::views
