/*
 * Writes one line to a single channel, the context's log or standard error, then aborts.
 */
#include "config/fatal_stop.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "config/runtime_context.h"

namespace tessel::config {

void fatalStop(std::string_view message) {
  std::string line = "Fatal error: " + std::string(message);
  auto context = currentRuntimeContext();
  if (context && context->log) {
    context->log->log(line);
  } else {
    std::fprintf(stderr, "%s\n", line.c_str());
    // abort() need not flush open streams, so the line is pushed out first.
    std::fflush(stderr);
  }
  std::abort();
}

}  // namespace tessel::config
