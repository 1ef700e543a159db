/*
 * Checks the report's JSON text and the way it is written to disk. Reports are filled by hand and
 * compared as text, so key order, indentation and line ends are part of what is fixed. The write
 * test then covers the file's mode and its refusal to touch an existing name.
 */
#include "pptxcheck/report.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/testing/temporary_folder.h"
#include "pptxcheck/error.h"

namespace tessel::pptxcheck {
namespace {

std::string readAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

TEST(PptxReport, ReportOfAnEarlyFailureHasEveryKey) {
  Report report;
  report.source = "/home/u/deck.pptx";
  report.snapshot = "/out/pptx-check-1/snapshot.pptx";
  report.errors = {"read source: PPTX exceeds 256 MiB limit"};
  // The whole text is compared: a report that stopped early still has every key, with empty lists
  // as "[]" on one line and a newline at the end.
  EXPECT_EQ(reportJson(report),
            R"({
  "helper_version": "1.0.0",
  "cli_version": "",
  "source": "/home/u/deck.pptx",
  "snapshot": "/out/pptx-check-1/snapshot.pptx",
  "source_sha256": "",
  "snapshot_sha256": "",
  "source_unchanged": false,
  "snapshot_unchanged": false,
  "completed": false,
  "errors": [
    "read source: PPTX exceeds 256 MiB limit"
  ],
  "canvas": {
    "width_emu": 0,
    "height_emu": 0
  },
  "slides": [],
  "requested_pages": [],
  "commands": [],
  "images": [],
  "limitations": [],
  "risks": []
}
)");
}

TEST(PptxReport, CommandsLeaveOutOnlyAnAbsentNativeSuccessAndAnEmptyError) {
  Report report;
  // Fields left alone show their defaults: the exit code is -1, and the native success is absent,
  // which differs from false.
  CommandResult bare;
  bare.name = "version";
  bare.status = "NOT VERIFIED";
  // The values go in by position, so moving a field of CommandResult shifts them. Native success
  // is false here and must still be written; only its absence drops the key.
  CommandResult full{"page-2", "PASS", 0, false, "/b/page-2.stdout", "/b/page-2.stderr",
                     true, true, "exit status 1", 2};
  report.commands = {bare, full};
  report.slides = {{1, "256", "ppt/slides/slide1.xml"}};
  report.requested_pages = {3, 1};
  report.images = {{1, "ppt/slides/slide1.xml", "/b/page-1.png", "ab", 640, 360}};
  report.risks = {{1, "ppt/charts/chart1.xml", "code", {"f1", "f2"}, "m"}};
  report.limitations = {"L"};
  report.canvas = {12192000, 6858000};
  std::string json = reportJson(report);
  // The indentation inside the raw string belongs to the match, so it must not be reflowed with
  // the code.
  EXPECT_NE(json.find(R"({
      "name": "version",
      "status": "NOT VERIFIED",
      "exit_code": -1,
      "stdout_path": "",
      "stderr_path": "",
      "truncated": false,
      "timed_out": false,
      "warnings_count": 0
    },
    {
      "name": "page-2",
      "status": "PASS",
      "exit_code": 0,
      "native_success": false,
      "stdout_path": "/b/page-2.stdout",
      "stderr_path": "/b/page-2.stderr",
      "truncated": true,
      "timed_out": true,
      "error": "exit status 1",
      "warnings_count": 2
    })"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find(R"("slides": [
    {
      "page": 1,
      "id": "256",
      "part": "ppt/slides/slide1.xml"
    }
  ],
  "requested_pages": [
    3,
    1
  ],)"),
            std::string::npos)
      << json;
  // This piece runs to the closing brace, which also shows that the risks come last.
  EXPECT_NE(json.find(R"("images": [
    {
      "page": 1,
      "part": "ppt/slides/slide1.xml",
      "path": "/b/page-1.png",
      "sha256": "ab",
      "width": 640,
      "height": 360
    }
  ],
  "limitations": [
    "L"
  ],
  "risks": [
    {
      "page": 1,
      "chart_part": "ppt/charts/chart1.xml",
      "code": "code",
      "xml_facts": [
        "f1",
        "f2"
      ],
      "message": "m"
    }
  ]
}
)"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find(R"("width_emu": 12192000,
    "height_emu": 6858000)"),
            std::string::npos);
}

TEST(PptxReport, StringsEscapeMarkupSeparatorsAndInvalidBytes) {
  Report report;
  // The literals are split because a hex escape takes in each hex digit that follows: unsplit,
  // "\xA8d" would be read as one escape. The bytes are the line separator U+2028 and the paragraph
  // separator U+2029.
  report.source = "/a<b>&c\xE2\x80\xA8" "d\xE2\x80\xA9" "e";
  // 0xFF occurs nowhere in UTF-8 and becomes the replacement character U+FFFD, bytes EF BF BD,
  // while the valid two-byte character after it stays unescaped.
  report.snapshot = "bad\xFF" "byte \xC3\xA9";
  report.errors = {"first line\nsecond \"line\"\t"};
  std::string json = reportJson(report);
  EXPECT_NE(json.find(R"("source": "/a\u003cb\u003e\u0026c\u2028d\u2029e",)"), std::string::npos)
      << json;
  EXPECT_NE(json.find("\"snapshot\": \"bad\xEF\xBF\xBD" "byte \xC3\xA9\","), std::string::npos)
      << json;
  EXPECT_NE(json.find(R"("errors": [
    "first line\nsecond \"line\"\t"
  ],)"),
            std::string::npos)
      << json;
}

TEST(PptxReport, WriteCreatesAPrivateNewFileAndNeverReplacesOrFollows) {
  tessel::testing::TemporaryFolder folder;
  auto path = (folder.path() / "check.json").string();
  Report report;
  report.completed = true;
  writeReport(path, report);
  EXPECT_EQ(readAll(path), reportJson(report));
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The mask drops the file type and keeps the permission and special bits, so the mode must be
  // 0600 exactly.
  EXPECT_EQ(info.st_mode & 07777, 0600u);

  // The second report differs from the first, so a replaced file would show in the comparison
  // below.
  auto again = failureOf([&] { writeReport(path, Report{}); });
  ASSERT_TRUE(again);
  EXPECT_NE(again->message().find("File exists"), std::string::npos) << again->message();
  EXPECT_EQ(readAll(path), reportJson(report));

  auto target = folder.path() / "elsewhere.json";
  auto link = folder.path() / "link.json";
  // The link points at nothing: an open that followed it would create the target, which the last
  // line rules out.
  std::filesystem::create_symlink(target, link);
  EXPECT_THROW(writeReport(link.string(), report), Error);
  EXPECT_FALSE(std::filesystem::exists(target));
}

}  // namespace
}  // namespace tessel::pptxcheck
