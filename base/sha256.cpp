/*
 * Computes SHA-256 digests through libcrypto's digest interface, keeping its types out of the
 * header. Construction starts the digest, update() may run repeatedly, and finish() ends it once;
 * the one-shot functions run that same sequence.
 */
#include "base/sha256.h"

#include <openssl/evp.h>

#include <stdexcept>

#include "base/hex.h"

namespace tessel::base {

struct Sha256::Context {
  struct Free {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> digest{EVP_MD_CTX_new()};
  bool finished = false;
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
  if (!context_->digest || EVP_DigestInit_ex(context_->digest.get(), EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256: cannot start a digest");
  }
}

// Defined here, where Context is complete, since unique_ptr needs the full type to delete it.
Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) {
  if (context_->finished) throw std::logic_error("SHA-256: update after finish");
  if (EVP_DigestUpdate(context_->digest.get(), bytes.data(), bytes.size()) != 1) {
    throw std::runtime_error("SHA-256: digest update failed");
  }
}

std::string Sha256::finish() {
  if (context_->finished) throw std::logic_error("SHA-256: finish called twice");
  // Set before the final call, so a failed finish also bars further use.
  context_->finished = true;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context_->digest.get(), digest, &length) != 1) {
    throw std::runtime_error("SHA-256: digest final failed");
  }
  return std::string(reinterpret_cast<const char*>(digest), length);
}

std::string sha256(std::string_view bytes) {
  Sha256 hasher;
  hasher.update(bytes);
  return hasher.finish();
}

std::string sha256Hex(std::string_view bytes) { return hexEncode(sha256(bytes)); }

}  // namespace tessel::base
