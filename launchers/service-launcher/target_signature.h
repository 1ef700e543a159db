#pragma once

namespace tessel::service_launcher {

// True when the code read from the open descriptor fd carries one intact ad hoc signature
// (strict: nothing past the ELF image) whose identifier satisfies requirementText; false for
// every other outcome, an error while reading included. Checks in this process; runs no tool.
// The launcher checks a descriptor rather than a path so that it executes exactly what it
// checked.
bool valid_target_signature(int fd);

}  // namespace tessel::service_launcher
