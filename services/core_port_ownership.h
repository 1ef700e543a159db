#pragma once

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <stop_token>

#include "config/app_paths.h"
#include "config/service/service_configuration.h"
#include "platform/process_runner.h"
#include "services/launchctl.h"
#include "services/launchd_process_inspection.h"
#include "services/service_agents.h"
#include "services/service_platform.h"

namespace tessel::services {

// The address family of a listening socket, from lsof's file type; listed in this order.
enum class TCPAddressFamily { ipv4, ipv6 };

// One process listening on a TCP port.
struct TCPListener {
  std::int64_t pid = 0;
  TCPAddressFamily addressFamily = TCPAddressFamily::ipv4;
  // lsof's name field as printed: "127.0.0.1:8765", "*:8765", "[::1]:8765".
  std::string endpoint;

  bool operator==(const TCPListener&) const = default;
};

// Who listens on a port, or that lsof gave no usable answer.
struct TCPListenerInspection {
  enum class Kind { listeners, unavailable };

  Kind kind = Kind::unavailable;
  // The listeners found (possibly none); empty when unavailable.
  std::vector<TCPListener> listeners;

  // A usable listing.
  static TCPListenerInspection of(std::vector<TCPListener> listeners);
  // lsof did not run, failed, timed out or printed something unreadable.
  static TCPListenerInspection unavailable();

  bool operator==(const TCPListenerInspection&) const = default;
};

// Who holds the Core's port, as far as the listing and launchd tell; listed in this order.
enum class CoreListenerOwnership {
  // Every counted listener (IPv4 on 127.0.0.1, * or 0.0.0.0) is the Core agent's process.
  owned,
  // A counted listener is another process, or the Core agent has none while one exists.
  foreign,
  // No counted listener.
  notListening,
  // lsof gave no usable answer, or launchd's view of the Core changed during the listing.
  unverifiable,
};

// Lists the listeners on a TCP port with the real lsof.
class TCPListenerInspector {
 public:
  // Runs `lsofPath` through `runner`, waiting at most `timeout` for each run.
  TCPListenerInspector(std::shared_ptr<platform::ProcessRunner> runner, std::string lsofPath,
                       std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));

  // The listeners on `port`; unavailable when lsof cannot start, throws or outlives the bound,
  // and without a run when the bound is not positive.
  TCPListenerInspection inspect(int port) const;

  // The six arguments for `port`: -nP -a -iTCP:<port> -sTCP:LISTEN -Fpnt -w (-w keeps
  // lsof's warnings about other file systems out of the merged output).
  static std::vector<std::string> arguments(int port);

  // Reads a finished lsof -Fpnt run: status 1 with nothing but white space is an empty listing;
  // any other non-zero status is unavailable; status 0 is read field by field ("p" pid, "t"
  // family, "n" endpoint), unavailable when an "n" comes without a pid > 0 and a family, or when
  // no listener is found at all.
  static TCPListenerInspection parse(std::int32_t status, std::string_view text);

 private:
  std::shared_ptr<platform::ProcessRunner> runner_;
  std::string lsofPath_;
  std::chrono::milliseconds timeout_;
};

// The endpoints that count for the Core's port: "127.0.0.1:<port>", "*:<port>", "0.0.0.0:<port>".
bool isCountedCoreEndpoint(const TCPListener& listener, int port);

// Classifies the listeners on `port` against launchd's view of the Core before and after the
// listing.
CoreListenerOwnership coreListenerOwnership(const LaunchdProcessInspection& before,
                                            const LaunchdProcessInspection& after,
                                            const TCPListenerInspection& listeners, int port);

// Who holds the Core's port on this machine: lsof between two inspections of the Core agent.
class CorePortOwnership {
 public:
  CorePortOwnership(const config::AppPaths& paths, const ServicePlatform& platform,
                    const ServiceAgents& agents, const Launchctl& launchctl);

  // lsof over the platform's runner and tool path, bounded by `bound`.
  TCPListenerInspector listenerInspector(std::chrono::milliseconds bound) const;
  // listenerInspector bounded by the platform's lsofTimeout.
  TCPListenerInspector listenerInspector() const;
  // The Core agent's inspection gated by its registration, read now.
  LaunchdProcessInspection inspectCoreProcess() const;
  // Inspects the Core, lists `port`, inspects the Core again and classifies.
  CoreListenerOwnership inspect(int port) const;
  // Before a start: a foreign listener on `port` is logged with its pids and thrown as
  // ManagedRuntimeError::localConnectionInUse(false); anything else passes.
  void rejectExternalListener(int port) const;
  // Before talking to the Core: returns only when the configuration's port is owned; foreign
  // throws ManagedRuntimeError::localConnectionInUse(false), anything else the ValidationError
  // "Cannot verify ownership of the Kestrel Core local listener.". Throws
  // base::CancellationError when stopped on entry.
  void validate(const config::ServiceConfiguration& configuration, std::stop_token stop = {}) const;

 private:
  struct PortCheck;
  PortCheck check(int port) const;

  const config::AppPaths& paths_;
  const ServicePlatform& platform_;
  const ServiceAgents& agents_;
  const Launchctl& launchctl_;
};

// Readable forms for test output.
void PrintTo(const TCPListenerInspection& inspection, std::ostream* out);
void PrintTo(CoreListenerOwnership ownership, std::ostream* out);

}  // namespace tessel::services
