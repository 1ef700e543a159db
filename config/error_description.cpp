/*
 * Rethrows the captured exception so that catch clauses can choose its text.
 */
#include "config/error_description.h"

#include "config/l10n.h"
#include "config/messages.h"

namespace tessel::config {

std::string errorDescription(const std::exception_ptr& error) {
  try {
    // `error` must hold an exception: rethrowing a null pointer is undefined.
    std::rethrow_exception(error);
  } catch (const std::exception& exception) {
    return exception.what();
  } catch (...) {
    return L10n::text(kUnknownError);
  }
}

}  // namespace tessel::config
