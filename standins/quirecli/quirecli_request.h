#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tessel::standins {

// What a quirecli command line asks for: the six requests the presentation checker makes.
enum class QuireRequestKind { version, validate, issues, text, screenshot, close };

// One parsed quirecli command line.
struct QuireRequest {
  QuireRequestKind kind = QuireRequestKind::version;
  // The presentation the request is about; empty for the version request.
  std::string presentation;
  // The page of a screenshot request (as written, at least 1); 0 otherwise.
  int page = 0;
  // The image path of a screenshot request; empty otherwise.
  std::string imagePath;

  bool operator==(const QuireRequest&) const = default;
};

// The request that `arguments` (argv without argv[0]) spell, exactly one of:
//   --version | validate S --json | view S issues --json | view S text --json |
//   view S screenshot --page P -o IMAGE | close S
// None for any other vector.
std::optional<QuireRequest> parseQuireRequest(const std::vector<std::string>& arguments);

// The name under which a request's scenario is looked up and its call recorded: "version",
// "validate", "issues", "text", "page-P" or "close".
std::string runName(const QuireRequest& request);

// The text printed with exit status 64 for a command line that parseQuireRequest refuses.
std::string quirecliUsage();

}  // namespace tessel::standins
