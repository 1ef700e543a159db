#pragma once

#include <ostream>

namespace tessel::update {

// How far the in-app update has come, as the About page shows it.
struct TesselUpdateProgress {
  enum class Stage { downloading, checking, verifying, installing };

  Stage stage = Stage::checking;
  // The part of the disk image received, 0 to 1; meaningful for `downloading` only.
  double fraction = 0;

  static TesselUpdateProgress downloading(double fraction) {
    return {Stage::downloading, fraction};
  }
  static TesselUpdateProgress checking() { return {Stage::checking, 0}; }
  static TesselUpdateProgress verifying() { return {Stage::verifying, 0}; }
  static TesselUpdateProgress installing() { return {Stage::installing, 0}; }

  // Same stage, and for `downloading` the same fraction.
  bool operator==(const TesselUpdateProgress& other) const {
    return stage == other.stage && (stage != Stage::downloading || fraction == other.fraction);
  }
};

// The stage name, for logs and test output.
const char* rawValue(TesselUpdateProgress::Stage stage);
void PrintTo(const TesselUpdateProgress& progress, std::ostream* out);

}  // namespace tessel::update
