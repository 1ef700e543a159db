#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

namespace tessel::standins {

// The exit status of a stand-in given a command line it does not take, or a HOME that is not
// absolute.
inline constexpr int kStandinUsageStatus = 64;

// Says "<name>: unsupported command line" and `usage` on standard error; kStandinUsageStatus.
int refuseCommandLine(std::string_view name, std::string_view usage);

// A stand-in server once started: the loopback port it listens on and how to stop it.
struct StartedServer {
  int port = 0;
  std::function<void()> stop;
};

// Where a stand-in announces itself, given its state folder.
using AnnouncementPlace = std::function<std::filesystem::path(const std::filesystem::path& stateFolder)>;

// The life of stand-in server `name` once its command line is read. With SIGTERM and SIGINT
// blocked in every thread to come, `start` gets the state folder and starts the server; its
// announcement is written (writeAnnouncement) and "<name> listening on 127.0.0.1:<port>" printed
// on standard output. On SIGTERM or SIGINT the server stops, the announcement goes, and the
// status is 0. kStandinUsageStatus when HOME is not absolute; 1, with the error on standard
// error, when starting throws.
int serveUntilTerminated(std::string_view name, const AnnouncementPlace& announcement,
                         const std::function<StartedServer(const std::filesystem::path& stateFolder)>& start);

}  // namespace tessel::standins
