#pragma once

#include <string>
#include <vector>

namespace tessel::pptxcheck {

// The flags of a check's command line.
struct CheckFlags {
  // --output-dir: the folder in which the batch folder is made.
  std::string outputDir;
  // --pages: the comma-separated pages to capture.
  std::string pages;
  // Whether --pages appeared at all (an empty value differs from none).
  bool pagesGiven = false;
  // The arguments after the flags.
  std::vector<std::string> rest;

  bool operator==(const CheckFlags&) const = default;
};

// Parses `arguments` as flags: each written with one or two dashes, its value after "=" or as
// the next argument (even one that begins with "-"); a repeated flag's last value wins. Parsing
// stops at the first argument that is not a flag ("-" alone is none) and after "--", which is
// consumed. Throws Error for a help request (-h, -help), an undefined flag, a flag without a
// value, or a malformed one ("---x", "-=x"); no usage text is printed.
CheckFlags parseCheckFlags(const std::vector<std::string>& arguments);

}  // namespace tessel::pptxcheck
