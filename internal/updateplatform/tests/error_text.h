#pragma once

#include <exception>
#include <string>

namespace tessel::updateplatform::scripted {

// The text of what `call` throws; empty when it returns.
template <typename Call>
std::string errorOf(Call call) {
  try {
    call();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "";
}

}  // namespace tessel::updateplatform::scripted
