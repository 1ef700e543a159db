#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tessel::standins::edge {

// What a running stand-in Tunnel tells the public edge: requests for `host` go over plain HTTP
// to 127.0.0.1:`port` while the process `pid` (started at `startTime`) lives.
struct TunnelRegistration {
  // The public host name, lower case, without a port.
  std::string host;
  int port = 0;
  pid_t pid = 0;
  // The process's start time in clock ticks after boot (/proc/<pid>/stat field 22), so that a
  // pid used again by another process never counts as the Tunnel; 0 when unknown.
  unsigned long long startTime = 0;

  bool operator==(const TunnelRegistration&) const = default;
};

// "<stateFolder>/public-edge": the edge's announcement, its request log and the registrations.
std::filesystem::path edgeFolder(const std::filesystem::path& stateFolder);

// The host part of a Host header or URL authority: lower case, the port removed; none when it
// is empty or holds a character other than letters, digits, '-' and '.' (so it can name a file).
std::optional<std::string> registrationHost(std::string_view hostHeader);

// The start time of process `pid` in clock ticks after boot; none when it cannot be read.
std::optional<unsigned long long> processStartTime(pid_t pid);

// True while `registration`'s process runs: it exists, is no zombie, and (when the start time
// is known) started when the registration says.
bool registrationAlive(const TunnelRegistration& registration);

// Writes the registration of `registration.host` atomically (0600, folders created).
void writeRegistration(const std::filesystem::path& stateFolder, const TunnelRegistration& registration);

// The registration of `host`, alive or not; none when there is none or it cannot be read.
std::optional<TunnelRegistration> readRegistration(const std::filesystem::path& stateFolder,
                                                   std::string_view host);

// Removes the registration of `host` when it still names `pid` (a later Tunnel's registration
// is left alone). Never throws.
void removeRegistration(const std::filesystem::path& stateFolder, std::string_view host, pid_t pid);

}  // namespace tessel::standins::edge
