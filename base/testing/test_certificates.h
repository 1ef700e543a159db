#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tessel::testing {

struct X509Deleter {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
struct PKeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

// A CA made for one test and a server certificate it signed, in memory (as cpp-httplib's
// SSLServer takes them).
struct TestCertificates {
  std::unique_ptr<EVP_PKEY, PKeyDeleter> caKey;
  std::unique_ptr<X509, X509Deleter> caCertificate;
  std::unique_ptr<EVP_PKEY, PKeyDeleter> serverKey;
  std::unique_ptr<X509, X509Deleter> serverCertificate;
};

// The PEM files of such a CA and server certificate.
struct TestCertificateFiles {
  // The CA certificate: what a client trusts instead of the system's roots.
  std::filesystem::path caFile;
  // The server's certificate and its key (0600).
  std::filesystem::path certificateFile;
  std::filesystem::path keyFile;

  bool operator==(const TestCertificateFiles&) const = default;
};

// Makes a fresh CA (P-256, valid one day) and a server certificate it signs for `dnsNames` (its
// subject alternative names; the first is also the common name). Throws std::runtime_error when
// OpenSSL fails or no name is given.
TestCertificates makeTestCertificates(const std::vector<std::string>& dnsNames);

// Writes ca.pem, server.pem and server-key.pem into `folder`, creating it when missing.
TestCertificateFiles writeTestCertificates(const TestCertificates& certificates,
                                           const std::filesystem::path& folder);

// makeTestCertificates, then writeTestCertificates: for a server that reads PEM files.
TestCertificateFiles makeTestCertificateFiles(const std::filesystem::path& folder,
                                              const std::vector<std::string>& dnsNames);

}  // namespace tessel::testing
