/*
 * Runs the tool's screenshot command once per requested page and inspects the image it wrote. Each
 * run and each accepted image goes into the report as it comes, so a throw leaves the earlier
 * pages' entries in place.
 */
#include "pptxcheck/page_capture.h"

#include "pptxcheck/filled.h"
#include "pptxcheck/png_check.h"
#include "pptxcheck/tool_messages.h"

namespace tessel::pptxcheck {
namespace {

constexpr std::chrono::seconds kPageTimeLimit{120};

// Pages count from 1 and slides from 0; at() throws for a page outside the slide list.
const Slide& slideAt(const Report& report, std::int64_t page) {
  return report.slides.at(static_cast<std::size_t>(page - 1));
}

}  // namespace

void capturePages(const NativeRunner& runner, Clock::time_point toolDeadline, Report& report) {
  for (std::int64_t page : report.requested_pages) {
    std::string name = filled("page-%d", page);
    std::string image = runner.batch + "/" + name + ".png";
    report.commands.push_back(runner.command(
        toolDeadline, name,
        {"view", report.snapshot, "screenshot", "--page", std::to_string(page), "-o", image},
        kPageTimeLimit));
    // The run is judged after it was appended, so a failed one still shows in the report.
    if (report.commands.back().status != kPass) throw Error(filled(kScreenshotIncomplete, page));
    PngFacts facts;
    if (auto failure = failureOf([&] { facts = inspectPNG(image); })) {
      throw wrap(filled(kPagePng, page), *failure);
    }
    report.images.push_back(
        {page, slideAt(report, page).part, facts.path, facts.sha256, facts.width, facts.height});
  }
}

}  // namespace tessel::pptxcheck
