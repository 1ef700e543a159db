/*
 * Gives each section a fixed text name and streams that name when a section is printed, as in a
 * failed test's message.
 */
#include "app/model/tessel_section.h"

namespace tessel::app {

const char* rawValue(TesselSection section) {
  switch (section) {
    case TesselSection::overview:
      return "overview";
    case TesselSection::webAI:
      return "webAI";
    case TesselSection::office:
      return "office";
    case TesselSection::automation:
      return "automation";
    case TesselSection::agent:
      return "agent";
    case TesselSection::permissions:
      return "permissions";
    case TesselSection::settings:
      return "settings";
    case TesselSection::about:
      return "about";
  }
  // Reached only by a value that matches no enumerator, such as one cast from an integer.
  return "unknown";
}

void PrintTo(TesselSection section, std::ostream* out) { *out << rawValue(section); }

}  // namespace tessel::app
