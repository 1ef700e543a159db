#pragma once

#include <array>
#include <ostream>

namespace tessel::app {

// The window's sections, in sidebar order; also where the model's error message shows.
enum class TesselSection {
  overview,
  webAI,
  office,
  automation,
  agent,
  permissions,
  settings,
  about
};

// Every section, in sidebar order.
inline constexpr std::array<TesselSection, 8> allTesselSections = {
    TesselSection::overview,   TesselSection::webAI, TesselSection::office,
    TesselSection::automation, TesselSection::agent, TesselSection::permissions,
    TesselSection::settings,   TesselSection::about};

// The case name, which is also the section's raw value.
const char* rawValue(TesselSection section);
void PrintTo(TesselSection section, std::ostream* out);

}  // namespace tessel::app
