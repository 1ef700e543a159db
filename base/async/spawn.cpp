/*
 * Classifies a stored exception by rethrowing it and seeing which handler catches it; `error` must
 * not be null.
 */
#include "base/async/spawn.h"

namespace tessel::base::detail {

bool isCancellation(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const CancellationError&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace tessel::base::detail
