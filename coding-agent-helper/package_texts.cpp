/*
 * Two yes-or-no checks on the text of a package release: its version number and its integrity
 * value.
 */
#include "coding-agent-helper/package_texts.h"

#include "coding-agent-helper/strict_base64.h"

namespace tessel::coding_agent_helper {
namespace {

constexpr std::string_view kSha512Prefix = "sha512-";
constexpr std::size_t kSha512Bytes = 64;

// True for "0" or digits without a leading zero.
bool isPlainNumber(std::string_view digits) {
  if (digits.empty() || (digits.size() > 1 && digits.front() == '0')) return false;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

bool isPlainRelease(std::string_view version) {
  for (int part = 0; part < 3; ++part) {
    std::size_t dot = part < 2 ? version.find('.') : version.size();
    if (dot == std::string_view::npos || !isPlainNumber(version.substr(0, dot))) return false;
    version.remove_prefix(part < 2 ? dot + 1 : dot);
  }
  return version.empty();
}

bool isSha512Integrity(std::string_view integrity) {
  if (!integrity.starts_with(kSha512Prefix)) return false;
  auto bytes = decodeBase64Strict(integrity.substr(kSha512Prefix.size()));
  // 64 bytes take 88 base64 characters, the last two being "=".
  return bytes && bytes->size() == kSha512Bytes;
}

}  // namespace tessel::coding_agent_helper
