#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace tessel::pptxcheck {

// SHA-256 over bytes given in pieces (OpenSSL), so a file is hashed as it streams by.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view bytes);

  // The digest of everything given so far, as 64 lower-case hexadecimal digits; ends the hash.
  std::string hexDigest();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

}  // namespace tessel::pptxcheck
