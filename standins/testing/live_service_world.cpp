/*
 * Sets up the disk and process side of a service test: an assembled test bundle, a configuration
 * file naming a free port, and a platform wired to real implementations. The configuration is
 * loaded back from the written file, so tests hold what the loader read. Platforms made from one
 * world share its log, while the clock, HTTP client and default process runner are new on each
 * call. Recorded calls and a listening socket let tests check what kestrel was asked to do and
 * occupy a port.
 */
#include "standins/testing/live_service_world.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/clock.h"
#include "base/testing/loopback_port.h"
#include "bundle/bundle_assembler.h"
#include "net/local_url_session_http_client.h"
#include "platform/main_bundle.h"
#include "platform/tool_paths.h"
#include "standins/common/standin_state.h"
#include "standins/kestrel/testing/standin_process.h"
#include "standins/testing/test_bundle.h"
#include "standins/testing/test_core_configuration.h"

namespace tessel::standins::testing {

LiveServiceWorld::LiveServiceWorld() : port_(tessel::testing::freeLoopbackPort()) {
  bundle::assembleBundle(testBundleLayout(bundle_, 'c'));
  // The file has to be written before the load below, which is what fills configuration_.
  writeCoreConfiguration(paths_, port_, std::string(64, 'e'));
  configuration_ = *config::ServiceConfiguration::load(paths_.configurationFile());
}

services::ServicePlatform LiveServiceWorld::livePlatform(
    std::shared_ptr<platform::ProcessRunner> processRunner) {
  services::ServicePlatform platform;
  platform.serviceManagement = environment_.serviceManagement(bundle_);
  platform.processRunner =
      processRunner ? std::move(processRunner) : std::make_shared<platform::LiveProcessRunner>();
  platform.clock = std::make_shared<base::SteadyClock>();
  platform.log = log_;
  platform.mainBundle = platform::makeBundleAt(bundle_);
  platform.toolPaths = platform::buildToolPaths();
  platform.uid = ::getuid();
  platform.http = std::make_shared<net::LocalURLSessionHTTPClient>();
  return platform;
}

std::vector<base::Json> LiveServiceWorld::kestrelCalls(const std::string& first) const {
  std::vector<base::Json> calls;
  for (auto& call : recordedCalls(environment_.standinStateFolder())) {
    // The type and emptiness tests come before argv[0] is read, so a record without arguments is
    // passed over. With `first` "serve", ["serve", "x"] matches and ["x", "serve"] does not.
    if (call.value("program", "") == "kestrel" && call["argv"].is_array() &&
        !call["argv"].empty() && call["argv"][0] == first) {
      calls.push_back(std::move(call));
    }
  }
  return calls;
}

platform::FileDescriptor listenOn(const std::string& address, int port) {
  bool ipv6 = address.find(':') != std::string::npos;
  platform::FileDescriptor socket(
      ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  EXPECT_TRUE(socket);
  int yes = 1;
  ::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  int bound = -1;
  // IPV6_V6ONLY keeps an IPv6 listener, even one on "::", from also claiming the IPv4 side of the
  // port.
  if (ipv6) {
    ::setsockopt(socket.get(), IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof yes);
    sockaddr_in6 socketAddress{};
    socketAddress.sin6_family = AF_INET6;
    socketAddress.sin6_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET6, address.c_str(), &socketAddress.sin6_addr);
    bound = ::bind(socket.get(), reinterpret_cast<sockaddr*>(&socketAddress), sizeof socketAddress);
  } else {
    sockaddr_in socketAddress{};
    socketAddress.sin_family = AF_INET;
    socketAddress.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, address.c_str(), &socketAddress.sin_addr);
    bound = ::bind(socket.get(), reinterpret_cast<sockaddr*>(&socketAddress), sizeof socketAddress);
  }
  EXPECT_EQ(bound, 0) << address << ":" << port;
  EXPECT_EQ(::listen(socket.get(), 4), 0);
  return socket;
}

}  // namespace tessel::standins::testing
