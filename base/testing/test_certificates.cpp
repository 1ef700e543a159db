/*
 * Builds a short-lived certificate authority and a server certificate signed by it with OpenSSL,
 * and can write them out as PEM files. Both certificates start in makeCertificate, which leaves
 * them unsigned; makeTestCertificates then adds the extensions for each role and signs. The CA
 * comes first, because the server certificate takes its issuer name and authority key identifier
 * from it. A failed check throws, and the smart pointers free what was built so far.
 */
#include "base/testing/test_certificates.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace tessel::testing {
namespace {

using Certificate = std::unique_ptr<X509, X509Deleter>;
using Key = std::unique_ptr<EVP_PKEY, PKeyDeleter>;

struct BioDeleter {
  void operator()(BIO* bio) const { BIO_free(bio); }
};

void check(bool ok, const std::string& step) {
  if (!ok) throw std::runtime_error("test certificate: " + step + " failed");
}

Key makeKey() {
  Key key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key generation");
  return key;
}

// Turns OpenSSL's configuration syntax, such as "critical,CA:TRUE", into one extension. The
// context supplies the certificates from which "hash" and "keyid" values are computed, so the
// subject's public key must be set before this is called.
void addExtension(X509* certificate, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  check(extension != nullptr, "extension " + value);
  // X509_add_ext stores a copy, so the local extension is freed here, before check can throw.
  bool added = X509_add_ext(certificate, extension, -1) == 1;
  X509_EXTENSION_free(extension);
  check(added, "adding extension " + value);
}

// A certificate for `subjectKey` named `commonName`, issued by `issuer` (itself when null).
Certificate makeCertificate(EVP_PKEY* subjectKey, const std::string& commonName, long serial, X509* issuer) {
  Certificate certificate(X509_new());
  X509* cert = certificate.get();
  check(cert != nullptr, "X509_new");
  // The version field counts from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  // The period starts an hour in the past, so a peer whose clock runs slightly behind still
  // accepts the certificate.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
  X509_set_pubkey(cert, subjectKey);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName.c_str()),
                             -1, -1, 0);
  // A self-issued certificate uses its own subject as issuer, so the common name must already be
  // in place.
  X509_set_issuer_name(cert, issuer != nullptr ? X509_get_subject_name(issuer) : name);
  X509* signer = issuer != nullptr ? issuer : cert;
  // The order matters when the certificate is its own signer: the authority identifier below is
  // read from the signer's subject key identifier.
  addExtension(cert, signer, NID_subject_key_identifier, "hash");
  addExtension(cert, signer, NID_authority_key_identifier, "keyid:always");
  // Still unsigned, so the caller can add extensions that the signature will cover.
  return certificate;
}

// "DNS:a,DNS:b" for the names a and b.
std::string alternativeNames(const std::vector<std::string>& dnsNames) {
  std::string names;
  for (const std::string& name : dnsNames) names += (names.empty() ? "DNS:" : ",DNS:") + name;
  return names;
}

std::unique_ptr<BIO, BioDeleter> openForWriting(const std::filesystem::path& file) {
  // The "e" in the mode asks for close-on-exec, so a process started by a test does not inherit
  // the file.
  std::unique_ptr<BIO, BioDeleter> bio(BIO_new_file(file.c_str(), "we"));
  check(bio != nullptr, "opening " + file.string());
  return bio;
}

void writeCertificate(const std::filesystem::path& file, X509* certificate) {
  auto bio = openForWriting(file);
  check(PEM_write_bio_X509(bio.get(), certificate) == 1, "writing " + file.string());
}

}  // namespace

TestCertificates makeTestCertificates(const std::vector<std::string>& dnsNames) {
  // The first name becomes the common name below, so the list must not be empty.
  check(!dnsNames.empty(), "naming the server");
  TestCertificates made;
  made.caKey = makeKey();
  made.caCertificate = makeCertificate(made.caKey.get(), "Tessel Test CA", 1, nullptr);
  X509* ca = made.caCertificate.get();
  addExtension(ca, ca, NID_basic_constraints, "critical,CA:TRUE");
  addExtension(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign");
  // Signing comes after the last extension, since a later change would invalidate the signature.
  check(X509_sign(ca, made.caKey.get(), EVP_sha256()) > 0, "signing the CA");

  made.serverKey = makeKey();
  // Serial 2 differs from the CA's own 1, as serials must be unique within one issuer.
  made.serverCertificate = makeCertificate(made.serverKey.get(), dnsNames.front(), 2, ca);
  X509* server = made.serverCertificate.get();
  addExtension(server, ca, NID_basic_constraints, "critical,CA:FALSE");
  addExtension(server, ca, NID_key_usage, "critical,digitalSignature");
  addExtension(server, ca, NID_ext_key_usage, "serverAuth");
  addExtension(server, ca, NID_subject_alt_name, alternativeNames(dnsNames));
  check(X509_sign(server, made.caKey.get(), EVP_sha256()) > 0, "signing the server certificate");
  return made;
}

TestCertificateFiles writeTestCertificates(const TestCertificates& certificates,
                                           const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  TestCertificateFiles files{folder / "ca.pem", folder / "server.pem", folder / "server-key.pem"};
  writeCertificate(files.caFile, certificates.caCertificate.get());
  writeCertificate(files.certificateFile, certificates.serverCertificate.get());
  {
    // The null cipher writes the key without a passphrase. The block closes the file, flushing it,
    // before its permissions are set.
    auto bio = openForWriting(files.keyFile);
    check(PEM_write_bio_PrivateKey(bio.get(), certificates.serverKey.get(), nullptr, nullptr, 0, nullptr,
                                   nullptr) == 1,
          "writing the server key");
  }
  std::filesystem::permissions(files.keyFile,
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  return files;
}

TestCertificateFiles makeTestCertificateFiles(const std::filesystem::path& folder,
                                              const std::vector<std::string>& dnsNames) {
  return writeTestCertificates(makeTestCertificates(dnsNames), folder);
}

}  // namespace tessel::testing
