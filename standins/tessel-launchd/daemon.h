#pragma once

#include "platform/service_management.h"

namespace tessel::standins::launchd {

// Serves one state folder in the calling process until x-shutdown or SIGTERM, SIGINT or SIGHUP:
// one thread, one epoll loop over the listening socket, the clients, and a signalfd for the
// jobs' SIGCHLD. First takes the folder's lock: when another daemon holds it, writes 'A' to
// `readyFd` and returns 0 at once; otherwise it becomes the subreaper of its jobs, listens
// (socket 0600, in a 0700 folder under /tmp when the state folder's path is too long for a
// socket address), loads the approved registrations, and writes 'R' to `readyFd`. On the way out
// every job is stopped. Returns the exit status; throws std::system_error when it cannot set up.
int serveStateFolder(const platform::LaunchdStateFolder& state, int readyFd);

// `tessel-launchd daemon`: creates the state folder (0700) and starts a detached daemon for it
// (new session, stdin /dev/null, stdout and stderr on the folder's daemon.log, never the caller's
// descriptors). Returns 0 once a daemon serves the folder (this one or one already running), 1
// with a message on standard error when none could be started. In the daemon process itself it
// returns the daemon's exit status: the caller's main returns it.
int runDaemonCommand();

}  // namespace tessel::standins::launchd
