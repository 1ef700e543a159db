/*
 * Makes the private copy of the presentation and fills both hashes in the Report. The source is
 * hashed before and after the copy, so the three hashes agree only if the same bytes were seen
 * each time.
 */
#include "pptxcheck/snapshot.h"

#include <optional>

#include "pptxcheck/file_hash.h"
#include "pptxcheck/output_file.h"
#include "pptxcheck/regular_file.h"
#include "pptxcheck/tool_messages.h"

namespace tessel::pptxcheck {
namespace {

constexpr unsigned kSnapshotMode = 0400;

void copySnapshot(const std::string& source, const std::string& snapshot) {
  ReadableFile in = openRegularFile(source);
  std::optional<OutputFile> out;
  if (auto failure = failureOf([&] { out.emplace(snapshot, kSnapshotMode); })) {
    throwJoined({failure, in.close()});
  }
  std::uint64_t copied = 0;
  auto copyFailure = failureOf([&] {
    // Asks for one byte past the limit, so a file of exactly the limit passes and a longer one is
    // detected without reading it all.
    copied = readAtMost(in, kPresentationLimit + 1, [&](std::string_view block) {
      throwJoined({writeAll(out->fd(), out->path(), block)});
    });
  });
  // Both files are closed before any failure is thrown, so close errors are reported together with
  // the copy error.
  std::optional<Error> outClose = out->close();
  std::optional<Error> inClose = in.close();
  if (auto failure = join({copyFailure, outClose, inClose})) throw wrap(kCopySnapshot, *failure);
  if (copied > kPresentationLimit) throw Error(kPptxTooLarge);
}

}  // namespace

void takeSnapshot(Report& report) {
  if (auto failure = failureOf([&] { report.source_sha256 = fileHash(report.source); })) {
    throw wrap(kReadSource, *failure);
  }
  copySnapshot(report.source, report.snapshot);
  report.snapshot_sha256 = fileHash(report.snapshot);
  if (fileHash(report.source) != report.source_sha256 ||
      report.snapshot_sha256 != report.source_sha256) {
    throw Error(kSourceChangedDuringCopy);
  }
}

}  // namespace tessel::pptxcheck
