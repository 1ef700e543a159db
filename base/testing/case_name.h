#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace tessel::testing {

// `text` as a part of a test name: ASCII letters and digits kept, every other run of bytes one
// '_' (none at either end), cut to 48 characters, so a case's name never carries raw bytes.
inline std::string sanitisedCaseText(std::string_view text) {
  constexpr std::size_t kLongest = 48;
  std::string name;
  bool gap = false;
  for (char c : text) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!plain) {
      gap = !name.empty();
      continue;
    }
    if (gap) name.push_back('_');
    gap = false;
    name.push_back(c);
    if (name.size() >= kLongest) break;
  }
  return name;
}

// A case's index followed by its sanitised text: unique however alike two texts are.
inline std::string caseName(std::size_t index, std::string_view text) {
  std::string name = std::to_string(index);
  std::string rest = sanitisedCaseText(text);
  return rest.empty() ? name : name + "_" + rest;
}

// The name generator for cases with a `name` member: that name, sanitised.
struct NamedCase {
  template <class Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
    std::string name = sanitisedCaseText(info.param.name);
    return name.empty() ? std::to_string(info.index) : name;
  }
};

}  // namespace tessel::testing
