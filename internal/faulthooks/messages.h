#pragma once

namespace tessel::faulthooks {

// The text of an injected failure, followed by a blank and where it was injected.
inline constexpr const char* kInjectedFault = "injected fault at";
// Where the Nth atomic write fails, followed by a blank and N.
inline constexpr const char* kAtomicWritePoint = "atomic write";

}  // namespace tessel::faulthooks
