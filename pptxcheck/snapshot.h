#pragma once

#include "pptxcheck/report.h"

namespace tessel::pptxcheck {

// Copies the presentation at report.source into a new read-only file (mode 0400) at
// report.snapshot and proves the copy faithful: hashes the source (source_sha256), copies at
// most 256 MiB and a byte through one open descriptor each way, hashes the snapshot
// (snapshot_sha256) and the source once more. Every open is non-blocking and refuses what is not
// a regular file. Throws Error: "read source: %w", the creation failure with the source's close
// failure, "copy snapshot: %w", "PPTX exceeds 256 MiB limit", fileHash's failures, or "source
// changed while snapshot was copied; recheck required".
void takeSnapshot(Report& report);

}  // namespace tessel::pptxcheck
