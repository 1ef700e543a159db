#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessel::config {

// The IPv4 loopback address: the Core's default host, and the host that local probes use for a
// Core listening on every IPv4 address.
inline constexpr std::string_view kLoopbackHost = "127.0.0.1";

// "http://<host>:<port><path>" for reaching the Core on this machine, with an IPv6 literal put
// in brackets (a host written with them keeps them); none when these components form no URL, or
// another one: an empty host, a port outside 1 to 65535, a host holding "/", "?", "@" or a blank,
// a path not starting with "/" (the empty path aside).
std::optional<std::string> loopbackURL(std::string_view host, int port, std::string_view path);

}  // namespace tessel::config
