#pragma once

#include <sys/types.h>

#include <filesystem>

namespace tessel::standins {

// Writes the announcement of a stand-in server: `file` holds {"pid", "port"} of this process,
// written atomically (mode 0600, parents created) so a reader never sees half of it.
void writeAnnouncement(const std::filesystem::path& file, int port);

// The port announced in `file` by process `pid`; 0 while there is none, it is malformed or it
// names another process.
int announcedPort(const std::filesystem::path& file, pid_t pid);

}  // namespace tessel::standins
