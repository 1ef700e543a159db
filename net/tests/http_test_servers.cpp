#include "net/tests/http_test_servers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <system_error>

namespace tessel::net {

LoopbackServer::LoopbackServer() : LoopbackServer(std::make_unique<httplib::Server>()) {}

LoopbackServer::LoopbackServer(std::unique_ptr<httplib::Server> server) : server_(std::move(server)) {
  // After routing the body has been read, and the answer has not been sent yet.
  server_->set_post_routing_handler([this](const httplib::Request& request, httplib::Response&) {
    std::lock_guard lock(mutex_);
    seen_.push_back({request.method, request.path, request.headers, request.body});
  });
}

LoopbackServer::~LoopbackServer() {
  release();
  if (thread_.joinable()) {
    server_->stop();
    thread_.join();
  }
}

void LoopbackServer::start() {
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("test server cannot bind to 127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() only acts on a running server, so the destructor must not race the listen loop's start.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void LoopbackServer::holdUntilReleased(std::unique_lock<std::mutex>& lock) {
  ++heldWaiting_;
  changed_.notify_all();
  changed_.wait(lock, [this] { return released_; });
  --heldWaiting_;
}

void LoopbackServer::addHeldRoute(const std::string& path) {
  auto held = [this](const httplib::Request&, httplib::Response& response) {
    std::unique_lock lock(mutex_);
    holdUntilReleased(lock);
    response.set_content("released", "text/plain");
  };
  server_->Get(path, held);
  server_->Post(path, held);
}

bool LoopbackServer::waitForHeldRequest(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [this] { return heldWaiting_ > 0; });
}

void LoopbackServer::release() {
  std::lock_guard lock(mutex_);
  released_ = true;
  changed_.notify_all();
}

namespace {

// The bytes of every streamed answer from `offset` on, `length` of them.
std::string streamedPiece(std::size_t offset, std::size_t length) {
  std::string piece(length, '\0');
  for (std::size_t index = 0; index < length; ++index) piece[index] = static_cast<char>('a' + (offset + index) % 26);
  return piece;
}

}  // namespace

std::string streamedBody(std::size_t size) { return streamedPiece(0, size); }

bool LoopbackServer::sendPiece(const StreamedBody& body, std::size_t offset, httplib::DataSink& sink) {
  std::size_t index = offset / body.piece;
  if (body.holdAfterPieces && index == *body.holdAfterPieces) {
    std::unique_lock lock(mutex_);
    holdUntilReleased(lock);
    return false;
  }
  if (index > 0) std::this_thread::sleep_for(body.pause);
  std::string piece = streamedPiece(offset, std::min(body.piece, body.size - offset));
  if (!sink.write(piece.data(), piece.size())) return false;
  std::lock_guard lock(mutex_);
  streamedBytes_ += piece.size();
  return true;
}

void LoopbackServer::addStreamedRoute(const std::string& path, StreamedBody body) {
  server_->Get(path, [this, body](const httplib::Request&, httplib::Response& response) {
    {
      std::lock_guard lock(mutex_);
      ++streaming_;
    }
    auto ended = [this](bool) {
      std::lock_guard lock(mutex_);
      --streaming_;
      changed_.notify_all();
    };
    if (body.announceLength) {
      response.set_content_provider(
          body.size, "application/octet-stream",
          [this, body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            return sendPiece(body, offset, sink);
          },
          ended);
      return;
    }
    response.set_chunked_content_provider(
        "application/octet-stream",
        [this, body](std::size_t offset, httplib::DataSink& sink) {
          if (offset == body.size) {
            sink.done();
            return true;
          }
          return sendPiece(body, offset, sink);
        },
        ended);
  });
}

std::uint64_t LoopbackServer::streamedBytesOnceEnded(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [this] { return streaming_ == 0; });
  return streamedBytes_;
}

std::string LoopbackServer::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<SeenRequest> LoopbackServer::seen() const {
  std::lock_guard lock(mutex_);
  return seen_;
}

int deadLoopbackPort() {
  int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (descriptor < 0) throw std::system_error(errno, std::generic_category(), "socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bool bound = ::bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
               ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  int error = errno;
  ::close(descriptor);
  if (!bound) throw std::system_error(error, std::generic_category(), "bind");
  return ntohs(address.sin_port);
}

namespace {

void check(bool ok, const char* step) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + step + " failed");
}

std::unique_ptr<EVP_PKEY, PKeyDeleter> makeKey() {
  std::unique_ptr<EVP_PKEY, PKeyDeleter> key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key generation");
  return key;
}

void addExtension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  check(extension != nullptr, "extension");
  bool added = X509_add_ext(certificate, extension, -1) == 1;
  X509_EXTENSION_free(extension);
  check(added, "adding an extension");
}

// A certificate for `subjectKey` named `commonName`; self-signed when `issuer` is null.
std::unique_ptr<X509, X509Deleter> makeCertificate(EVP_PKEY* subjectKey, const char* commonName, long serial,
                                                   X509* issuer) {
  std::unique_ptr<X509, X509Deleter> certificate(X509_new());
  X509* cert = certificate.get();
  check(cert != nullptr, "X509_new");
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
  X509_set_pubkey(cert, subjectKey);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1,
                             0);
  X509_set_issuer_name(cert, issuer != nullptr ? X509_get_subject_name(issuer) : name);
  X509* signer = issuer != nullptr ? issuer : cert;
  addExtension(cert, signer, NID_subject_key_identifier, "hash");
  addExtension(cert, signer, NID_authority_key_identifier, "keyid:always");
  return certificate;
}

}  // namespace

TestCertificates makeTestCertificates(const std::string& dnsName, const std::filesystem::path& folder) {
  TestCertificates made;
  made.caKey = makeKey();
  made.caCertificate = makeCertificate(made.caKey.get(), "Tessel Test CA", 1, nullptr);
  addExtension(made.caCertificate.get(), made.caCertificate.get(), NID_basic_constraints, "critical,CA:TRUE");
  addExtension(made.caCertificate.get(), made.caCertificate.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  check(X509_sign(made.caCertificate.get(), made.caKey.get(), EVP_sha256()) > 0, "signing the CA");

  made.serverKey = makeKey();
  made.serverCertificate =
      makeCertificate(made.serverKey.get(), dnsName.c_str(), 2, made.caCertificate.get());
  X509* server = made.serverCertificate.get();
  addExtension(server, made.caCertificate.get(), NID_basic_constraints, "critical,CA:FALSE");
  addExtension(server, made.caCertificate.get(), NID_key_usage, "critical,digitalSignature");
  addExtension(server, made.caCertificate.get(), NID_ext_key_usage, "serverAuth");
  addExtension(server, made.caCertificate.get(), NID_subject_alt_name, ("DNS:" + dnsName).c_str());
  check(X509_sign(server, made.caKey.get(), EVP_sha256()) > 0, "signing the server certificate");

  made.caFile = folder / "test-ca.pem";
  BIO* file = BIO_new_file(made.caFile.c_str(), "we");
  check(file != nullptr, "opening the CA file");
  bool written = PEM_write_bio_X509(file, made.caCertificate.get()) == 1;
  BIO_free(file);
  check(written, "writing the CA file");
  return made;
}

}  // namespace tessel::net
