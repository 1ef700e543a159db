/*
 * Makes a throwaway certificate authority and a server certificate signed by it, and writes them
 * with the server's key as PEM files. makeCertificate returns an unsigned certificate; the caller
 * adds the remaining extensions and signs last, because the signature covers them. The CA key is
 * never written, so no further certificate can be issued from these files. OpenSSL objects sit in
 * owning pointers, so they are freed when check throws.
 */
#include "standins/public-edge/testing/edge_certificates.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace tessel::standins::edge::testing {
namespace {

struct X509Deleter {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct BioDeleter {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using Certificate = std::unique_ptr<X509, X509Deleter>;
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;

void check(bool ok, const std::string& step) {
  if (!ok) throw std::runtime_error("test certificate: " + step + " failed");
}

Key makeKey() {
  Key key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key generation");
  return key;
}

// The context tells OpenSSL which certificates to take key identifiers from when the value is a
// word such as "hash" or "keyid:always". X509_add_ext stores a copy, so the extension is freed
// here, before check can throw.
void addExtension(X509* certificate, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  check(extension != nullptr, "extension " + value);
  bool added = X509_add_ext(certificate, extension, -1) == 1;
  X509_EXTENSION_free(extension);
  check(added, "adding extension " + value);
}

// A certificate for `subjectKey` named `commonName`, issued by `issuer` (itself when null).
Certificate makeCertificate(EVP_PKEY* subjectKey, const std::string& commonName, long serial, X509* issuer) {
  Certificate certificate(X509_new());
  X509* cert = certificate.get();
  check(cert != nullptr, "X509_new");
  // The version field counts from zero, so 2 means X.509 v3, which extensions need.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  // Valid from an hour ago, to tolerate clocks that differ a little, until a day from now: made at
  // 12:00, it runs from 11:00 to 12:00 the next day.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
  X509_set_pubkey(cert, subjectKey);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName.c_str()),
                             -1, -1, 0);
  X509_set_issuer_name(cert, issuer != nullptr ? X509_get_subject_name(issuer) : name);
  X509* signer = issuer != nullptr ? issuer : cert;
  // The order matters: "hash" is computed from the public key set above, and the authority
  // identifier is copied from the signer's subject identifier, which for a self-issued certificate
  // is the one added just here.
  addExtension(cert, signer, NID_subject_key_identifier, "hash");
  addExtension(cert, signer, NID_authority_key_identifier, "keyid:always");
  return certificate;
}

std::unique_ptr<BIO, BioDeleter> openForWriting(const std::filesystem::path& file) {
  std::unique_ptr<BIO, BioDeleter> bio(BIO_new_file(file.c_str(), "we"));
  check(bio != nullptr, "opening " + file.string());
  return bio;
}

void writeCertificate(const std::filesystem::path& file, X509* certificate) {
  auto bio = openForWriting(file);
  check(PEM_write_bio_X509(bio.get(), certificate) == 1, "writing " + file.string());
}

}  // namespace

EdgeCertificates makeEdgeCertificates(const std::filesystem::path& folder, const std::vector<std::string>& dnsNames) {
  check(!dnsNames.empty(), "naming the server");
  Key caKey = makeKey();
  Certificate ca = makeCertificate(caKey.get(), "Tessel Public Edge Test CA", 1, nullptr);
  addExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
  addExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  check(X509_sign(ca.get(), caKey.get(), EVP_sha256()) > 0, "signing the CA");

  Key serverKey = makeKey();
  Certificate server = makeCertificate(serverKey.get(), dnsNames.front(), 2, ca.get());
  std::string alternativeNames;
  // Names "a.test" and "b.test" give "DNS:a.test,DNS:b.test". The first is also the common name,
  // but it is listed here too because clients check the alternative names when there are any.
  for (const std::string& name : dnsNames) alternativeNames += (alternativeNames.empty() ? "DNS:" : ",DNS:") + name;
  addExtension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
  addExtension(server.get(), ca.get(), NID_key_usage, "critical,digitalSignature");
  addExtension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth");
  addExtension(server.get(), ca.get(), NID_subject_alt_name, alternativeNames);
  // X509_sign returns the signature's size, not 1, hence the test for more than zero.
  check(X509_sign(server.get(), caKey.get(), EVP_sha256()) > 0, "signing the server certificate");

  std::filesystem::create_directories(folder);
  EdgeCertificates made{folder / "ca.pem", folder / "server.pem", folder / "server-key.pem"};
  writeCertificate(made.caFile, ca.get());
  writeCertificate(made.certificateFile, server.get());
  {
    // No cipher is passed, so the key is stored without a passphrase and the server can load it
    // unattended. The block closes the file before its permissions are set.
    auto bio = openForWriting(made.keyFile);
    check(PEM_write_bio_PrivateKey(bio.get(), serverKey.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "writing the server key");
  }
  std::filesystem::permissions(made.keyFile, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  return made;
}

}  // namespace tessel::standins::edge::testing
