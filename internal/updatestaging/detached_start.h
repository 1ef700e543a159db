#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tessel::updatestaging {

// Starts `program` (an absolute path, also its argv[0]) with `arguments`, detached from the
// caller: through an intermediate child that exits at once (so the program is nobody's child
// here), in a session of its own, with standard input, output and error on /dev/null, no other
// descriptor, default signal handling, an empty signal mask and the caller's environment. The
// program is executed by exactly that path, never through a descriptor. Returns the program's
// pid once it runs; throws std::system_error with the errno of a start that failed (nothing is
// left running then).
pid_t startDetached(const std::filesystem::path& program, const std::vector<std::string>& arguments);

}  // namespace tessel::updatestaging
