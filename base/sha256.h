#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace tessel::base {

// An incremental SHA-256 (libcrypto) for data read in pieces, such as a large file.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  // Adds bytes to the digest.
  void update(std::string_view bytes);
  // The 32 raw bytes of the digest of everything added; the hasher is done afterwards.
  std::string finish();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

// The 32 raw bytes of the SHA-256 digest of `bytes`.
std::string sha256(std::string_view bytes);

// The SHA-256 digest of `bytes` as 64 lower-case hexadecimal digits.
std::string sha256Hex(std::string_view bytes);

}  // namespace tessel::base
