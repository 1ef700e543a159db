/*
 * Gives progress values their text form, with the fraction shown for the downloading stage alone.
 */
#include "update/update_progress.h"

namespace tessel::update {

const char* rawValue(TesselUpdateProgress::Stage stage) {
  switch (stage) {
    case TesselUpdateProgress::Stage::downloading:
      return "downloading";
    case TesselUpdateProgress::Stage::checking:
      return "checking";
    case TesselUpdateProgress::Stage::verifying:
      return "verifying";
    case TesselUpdateProgress::Stage::installing:
      return "installing";
  }
  return "unknown";
}

// A half-finished download prints as "downloading(0.5)", while the checking stage prints as plain
// "checking".
void PrintTo(const TesselUpdateProgress& progress, std::ostream* out) {
  *out << rawValue(progress.stage);
  if (progress.stage == TesselUpdateProgress::Stage::downloading)
    *out << "(" << progress.fraction << ")";
}

}  // namespace tessel::update
