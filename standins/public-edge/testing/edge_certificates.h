#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tessel::standins::edge::testing {

// The PEM files of a CA made for one test and of a server certificate it signed.
struct EdgeCertificates {
  // The CA certificate: what a client trusts instead of the system's roots.
  std::filesystem::path caFile;
  // The server's certificate (subject alternative names: the DNS names given) and its key.
  std::filesystem::path certificateFile;
  std::filesystem::path keyFile;

  bool operator==(const EdgeCertificates&) const = default;
};

// Makes a fresh CA (P-256, valid one day) and a server certificate it signs for `dnsNames`
// (the first is also the common name), and writes ca.pem, server.pem and server-key.pem (0600)
// into `folder`. Throws std::runtime_error when OpenSSL fails.
EdgeCertificates makeEdgeCertificates(const std::filesystem::path& folder, const std::vector<std::string>& dnsNames);

}  // namespace tessel::standins::edge::testing
