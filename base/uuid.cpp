/*
 * Takes random UUIDs from libuuid and returns them as upper-case text.
 */
#include "base/uuid.h"

#include <uuid/uuid.h>

namespace tessel::base {

std::string makeUuid() {
  uuid_t value;
  uuid_generate_random(value);
  char text[37];
  uuid_unparse_upper(value, text);
  return text;
}

}  // namespace tessel::base
