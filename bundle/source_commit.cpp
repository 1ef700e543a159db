/*
 * Asks git for the checked-out revision and falls back to a placeholder commit, so that callers
 * always get a well-formed value unless something other than a std::system_error is thrown.
 */
#include "bundle/source_commit.h"

#include <regex>
#include <system_error>

#include "base/text.h"
#include "platform/process_runner.h"

namespace tessel::bundle {

std::string checkedOutCommit(const std::filesystem::path& sourceDir, const std::string& git) {
  static const std::regex kCommit("^[0-9a-f]{40}$");
  std::string none(40, '0');
  try {
    auto result = platform::LiveProcessRunner().run(
        git, {"-C", sourceDir.string(), "rev-parse", "--verify", "HEAD"}, {}, std::nullopt);
    // Git ends its output with a line break, which the 40-digit pattern would refuse.
    std::string commit = base::trimBlanksAndLineBreaks(result.output);
    if (result.status != 0 || !std::regex_match(commit, kCommit)) return none;
    return commit;
  } catch (const std::system_error&) {
    return none;
  }
}

}  // namespace tessel::bundle
