/*
 * Writes the report as indented JSON to a new file. toJson builds the tree from the per-item
 * helpers, reportJson prints it and escapes markup characters, and writeReport stores the text.
 * The text is complete before the file is created, and a failure to write, sync or close is
 * thrown.
 */
#include "pptxcheck/report.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>
#include <string_view>

#include "pptxcheck/error.h"

namespace tessel::pptxcheck {
namespace {

using Json = nlohmann::ordered_json;

Json commandJson(const CommandResult& command) {
  Json json;
  json["name"] = command.name;
  json["status"] = command.status;
  json["exit_code"] = command.exit_code;
  // The key is left out when there is no value, which readers can tell from false.
  if (command.native_success) json["native_success"] = *command.native_success;
  json["stdout_path"] = command.stdout_path;
  json["stderr_path"] = command.stderr_path;
  json["truncated"] = command.truncated;
  json["timed_out"] = command.timed_out;
  if (!command.error.empty()) json["error"] = command.error;
  json["warnings_count"] = command.warnings_count;
  return json;
}

Json imageJson(const PageImage& image) {
  // A brace list whose entries are all pairs starting with a string becomes a JSON object, not an
  // array.
  return Json{{"page", image.page},     {"part", image.part},   {"path", image.path},
              {"sha256", image.sha256}, {"width", image.width}, {"height", image.height}};
}

Json riskJson(const Risk& risk) {
  return Json{{"page", risk.page},
              {"chart_part", risk.chart_part},
              {"code", risk.code},
              {"xml_facts", risk.xml_facts},
              {"message", risk.message}};
}

template <class Item, class ToJson>
Json listJson(const std::vector<Item>& items, ToJson toJson) {
  // A default Json value is null; starting from an array makes an empty list print as [].
  Json list = Json::array();
  for (const Item& item : items) list.push_back(toJson(item));
  return list;
}

Json toJson(const Report& report) {
  Json json;
  // ordered_json keeps insertion order, so the order of these statements is the key order in the
  // file.
  json["helper_version"] = report.helper_version;
  json["cli_version"] = report.cli_version;
  json["source"] = report.source;
  json["snapshot"] = report.snapshot;
  json["source_sha256"] = report.source_sha256;
  json["snapshot_sha256"] = report.snapshot_sha256;
  json["source_unchanged"] = report.source_unchanged;
  json["snapshot_unchanged"] = report.snapshot_unchanged;
  json["completed"] = report.completed;
  // Assigned before the loop so that a report without errors still has the key, with [].
  json["errors"] = Json::array();
  for (const auto& error : report.errors) json["errors"].push_back(error);
  json["canvas"] = Json{{"width_emu", report.canvas.width_emu},
                        {"height_emu", report.canvas.height_emu}};
  json["slides"] = listJson(report.slides, [](const Slide& slide) {
    return Json{{"page", slide.page}, {"id", slide.id}, {"part", slide.part}};
  });
  json["requested_pages"] = Json::array();
  for (auto page : report.requested_pages) json["requested_pages"].push_back(page);
  json["commands"] = listJson(report.commands, commandJson);
  json["images"] = listJson(report.images, imageJson);
  json["limitations"] = Json::array();
  for (const auto& limitation : report.limitations) json["limitations"].push_back(limitation);
  json["risks"] = listJson(report.risks, riskJson);
  return json;
}

// The characters a page or a script might take for markup, as \u escapes. They occur only inside
// strings in the writer's output, which is valid UTF-8 by then.
std::string escapeMarkup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (text.substr(i, 3) == "\xE2\x80\xA8" || text.substr(i, 3) == "\xE2\x80\xA9") {
      // U+2028 and U+2029 are E2 80 A8 and E2 80 A9 in UTF-8, so the third byte decides.
      // JavaScript has treated both as line ends.
      out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      // Two bytes here and one from the loop step past the sequence.
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string reportJson(const Report& report) {
  // Indents by two and leaves non-ASCII text unescaped. The replace handler puts U+FFFD for
  // invalid UTF-8, where the default would throw and lose the report.
  std::string text = toJson(report).dump(2, ' ', false, Json::error_handler_t::replace);
  // Escaping must follow dump, which would double the backslashes of escapes already in the
  // strings.
  return escapeMarkup(text) + "\n";
}

void writeReport(const std::string& path, const Report& report) {
  std::string text = reportJson(report);
  // O_EXCL makes the open fail when the path exists, even as a symbolic link, so no earlier file
  // is overwritten. Mode 0600 gives access to the owner only.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throw systemError("open", path, errno);
  std::optional<Error> failure;
  std::size_t written = 0;
  while (!failure && written < text.size()) {
    // A write may take only part of the text; the next round continues from `written`.
    ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failure = systemError("write", path, errno);
    else written += static_cast<std::size_t>(n);
  }
  // The sync is tried only after a full write, so the first failure is the one kept.
  if (!failure && ::fsync(fd) != 0) failure = systemError("sync", path, errno);
  std::optional<Error> closeFailure;
  // The descriptor is closed whether or not writing failed, and a failure here is joined to the
  // earlier one instead of replacing it.
  if (::close(fd) != 0) closeFailure = systemError("close", path, errno);
  throwJoined({failure, closeFailure});
}

}  // namespace tessel::pptxcheck
