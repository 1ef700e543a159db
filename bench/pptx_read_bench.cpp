// The presentation checker's reading of a package (open, layout, content scan) against plain
// libzip decompression of the same entries, on a generated deck of 200 slides with text, charts
// and external links. Prints the ratio of the medians and the process's memory peak beside it.
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_figures.h"
#include "pptxcheck/content_scan.h"
#include "pptxcheck/layout.h"
#include "pptxcheck/ooxml_names.h"
#include "pptxcheck/package.h"
#include "pptxcheck/testing/pptx_builder.h"

namespace tessel::bench {
namespace {

namespace fs = std::filesystem;
using pptxcheck::testing::PptxBuilder;

constexpr int kSlides = 200;
// An odd count gives the median a true middle sample, the eighth of 15 in order.
constexpr int kRounds = 15;

// A slide of some size: 30 text boxes of a few runs each, and a chart on every fourth slide.
std::string textSlide(int slide, bool withChart) {
  namespace ooxml = pptxcheck::ooxml;
  std::string xml = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><p:sld xmlns:p=\"") +
                    ooxml::kPresentationNs + "\" xmlns:a=\"" + ooxml::kDrawingNs +
                    "\" xmlns:r=\"" + ooxml::kRelationshipsNs + "\"><p:cSld><p:spTree>";
  // The ids run from 2 to 31, and 30 boxes of 3 runs make 90 text runs per slide.
  for (int box = 0; box < 30; ++box) {
    xml += "<p:sp><p:nvSpPr><p:cNvPr id=\"" + std::to_string(box + 2) +
           "\" name=\"Text " + std::to_string(box) + "\"/></p:nvSpPr><p:spPr><a:xfrm>"
           "<a:off x=\"457200\" y=\"274638\"/><a:ext cx=\"8229600\" cy=\"1143000\"/></a:xfrm>"
           "</p:spPr><p:txBody><a:bodyPr/><a:p>";
    for (int run = 0; run < 3; ++run) {
      xml += "<a:r><a:rPr lang=\"en-GB\" sz=\"2400\"/><a:t>Slide " + std::to_string(slide) +
             " box " + std::to_string(box) + " run " + std::to_string(run) + "</a:t></a:r>";
    }
    xml += "</a:p></p:txBody></p:sp>";
  }
  // The rId1 here has to match the id of the chart's entry in the slide's relationships part.
  if (withChart) {
    xml += std::string("<p:graphicFrame><a:graphic><a:graphicData><c:chart xmlns:c=\"") +
           ooxml::kChartNs + "\" r:id=\"rId1\"/></a:graphicData></a:graphic></p:graphicFrame>";
  }
  return xml + "</p:spTree></p:cSld></p:sld>";
}

PptxBuilder benchDeck() {
  PptxBuilder deck(kSlides);
  deck.parts.erase("[Content_Types].xml");  // the checker never reads it
  for (int slide = 1; slide <= kSlides; ++slide) {
    bool withChart = slide % 4 == 0;
    if (withChart) deck.addChart(slide, pptxcheck::testing::doughnutChartXml({}));
    // Assigned after addChart, so this text is what the slide part holds in the end.
    deck.parts["ppt/slides/slide" + std::to_string(slide) + ".xml"] = textSlide(slide, withChart);
    if (slide % 10 == 0) {
      // The assignment replaces any relationships part under this name, so the chart's rId1 is
      // stated again beside the external image. Slide 20 points to chart 20 / 4 = 5, as slides 4,
      // 8, 12, 16 and 20 have the first five charts. Slide 10 gets chart 10 / 4 = 2, though its
      // own text holds no chart.
      deck.parts["ppt/slides/_rels/slide" + std::to_string(slide) + ".xml.rels"] =
          pptxcheck::testing::relationshipsXml(
              {{"rId1", pptxcheck::ooxml::kChartType,
                "../charts/chart" + std::to_string(slide / 4) + ".xml", ""},
               {"rId2", "http://schemas.openxmlformats.org/officeDocument/2006/relationships/image",
                "https://example.com/" + std::to_string(slide) + ".png", "External"}});
    }
  }
  return deck;
}

// One timed pass of the checker. A failure in any step throws, which ends the benchmark before a
// ratio is printed.
void checkerRead(const std::string& path) {
  pptxcheck::Package package = pptxcheck::Package::open(path);
  pptxcheck::Layout read = pptxcheck::layout(package);
  if (read.failure) throw std::runtime_error(read.failure->message());
  pptxcheck::Report report;
  report.slides = read.slides;
  pptxcheck::scan(package, report);
  // 200 / 4 = 50, as many as there are chart slides. A different count means the scan did not do
  // the expected work, and its time would not be comparable.
  if (report.risks.size() != kSlides / 4) throw std::runtime_error("unexpected risk count");
  // close() hands its failure back as a value, so it has to be looked at and thrown here.
  if (auto failure = package.close()) throw *failure;
}

// The baseline inflates each entry in full into a string of its own, in pieces of up to 64 KiB,
// and does nothing with the content.
void plainDecompression(const std::string& path) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
  if (!archive) throw std::runtime_error("zip_open failed");
  std::vector<char> buffer(65536);
  zip_int64_t entries = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < entries; ++i) {
    zip_file_t* entry = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
    if (!entry) throw std::runtime_error("zip_fopen_index failed");
    std::string content;
    zip_int64_t got = 0;
    // zip_fread returns 0 at the end of the entry and a negative value on an error. Both end the
    // loop, so the sign is tested after the entry is closed.
    while ((got = zip_fread(entry, buffer.data(), buffer.size())) > 0) {
      content.append(buffer.data(), static_cast<std::size_t>(got));
    }
    zip_fclose(entry);
    if (got < 0) throw std::runtime_error("zip_fread failed");
  }
  // Closes the archive without writing anything back.
  zip_discard(archive);
}

double peakMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // Linux reports ru_maxrss in KiB, so 51200 becomes 50.0 MiB.
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

int run() {
  // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
  char folderTemplate[] = "/tmp/pptx-read-bench-XXXXXX";
  if (!::mkdtemp(folderTemplate)) throw std::runtime_error("mkdtemp failed");
  fs::path folder(folderTemplate);
  std::string path = (folder / "deck.pptx").string();
  // Made in a child so that the memory peaks below are those of reading alone.
  pid_t maker = ::fork();
  // The child leaves through _exit, which skips exit handlers and the flushing of stdio buffers
  // copied from the parent. If write throws, the child reaches the handler in main instead and
  // ends with status 1.
  if (maker == 0) {
    benchDeck().write(path);
    ::_exit(0);
  }
  int status = 0;
  // A failed fork is tested first, as waitpid(-1) would wait for any child. A nonzero status
  // covers both an error exit and a death by signal.
  if (maker < 0 || ::waitpid(maker, &status, 0) != maker || status != 0) {
    throw std::runtime_error("making the deck failed");
  }
  std::printf("  deck: %d slides, %ju bytes\n", kSlides,
              static_cast<std::uintmax_t>(fs::file_size(path)));

  std::vector<double> plain, checker;
  for (int round = 0; round < kRounds; ++round) {
    plain.push_back(timeOnce([&] { plainDecompression(path); }));
  }
  // The peak of a process does not go down again, so the baseline rounds run first and their peak
  // is taken before the checker starts. The later figure is the higher of the two phases.
  double plainPeak = peakMiB();
  for (int round = 0; round < kRounds; ++round) {
    checker.push_back(timeOnce([&] { checkerRead(path); }));
  }
  fs::remove_all(folder);
  // A ratio of 1.50 means that the checker takes half as long again as bare decompression.
  printRatio("package read + layout + scan", median(checker) / median(plain),
             "x plain libzip decompression");
  std::printf("  memory peak: %.1f MiB (%.1f MiB after the decompression baseline alone)\n",
              peakMiB(), plainPeak);
  return 0;
}

}  // namespace
}  // namespace tessel::bench

int main() {
  try {
    return tessel::bench::run();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "pptx_read_bench: %s\n", error.what());
    return 1;
  }
}
