#!/usr/bin/env bash
# The launch step of ./tessel run: the built app for a home of its own.
#   tools/run_app.sh <build folder> <run home>
# Starts that home's tessel-launchd (its log is the daemon's own file in its state folder), sets
# the Core up there in local mode the first time (tessel-local-setup, through the real installer),
# starts Xvfb on a free display when there is no display, and runs the bundle's app in the
# foreground with its log on the terminal. Ctrl-C (or SIGTERM) ends the app, that Xvfb and the
# home's tessel-launchd with its jobs, each by pid; so does the app's own Quit.
set -uo pipefail

if [ $# -ne 2 ]; then
  echo "usage: tools/run_app.sh <build folder> <run home>" >&2
  exit 64
fi
build=$(cd "$1" && pwd) || exit 1
mkdir -p "$2" && home=$(cd "$2" && pwd) || exit 1
bundle="$build/bundle/Tessel.app"
tools="$build/standins/bin"
export HOME="$home"

app_pid=""
xvfb_pid=""
launchd_pid=""
job_pids=""

say() {
  echo "tessel run: $*"
}

alive() {
  kill -0 "$1" 2>/dev/null
}

# stop_pid PID: SIGTERM, then SIGKILL after 10 s; waits until the process is gone.
stop_pid() {
  local pid=$1 tries=0
  alive "$pid" || return 0
  kill -TERM "$pid" 2>/dev/null
  while alive "$pid"; do
    # A child of this script stays a zombie until waited for.
    if ! grep -q '^State:[[:space:]]*[^Z]' "/proc/$pid/status" 2>/dev/null; then break; fi
    tries=$((tries + 1))
    if [ "$tries" -eq 100 ]; then kill -KILL "$pid" 2>/dev/null; fi
    sleep 0.1
  done
  wait "$pid" 2>/dev/null
  return 0
}

stop_everything() {
  trap - INT TERM
  [ -n "$app_pid" ] && stop_pid "$app_pid"
  [ -n "$xvfb_pid" ] && stop_pid "$xvfb_pid"
  if [ -n "$launchd_pid" ]; then
    # The daemon stops its jobs and ends; it names the jobs it stopped.
    job_pids=$("$tools/launchctl" x-shutdown 2>/dev/null)
    for pid in $job_pids $launchd_pid; do stop_pid "$pid"; done
  fi
  say "stopped"
}

on_signal() {
  stop_everything
  exit "$1"
}
trap 'on_signal 130' INT
trap 'on_signal 143' TERM

if ! "$tools/tessel-launchd" daemon; then
  say "tessel-launchd could not be started for $home"
  exit 1
fi
setup=$("$tools/tessel-local-setup" "$bundle")
status=$?
echo "$setup" | grep -v '^tessel-launchd pid '
launchd_pid=$(echo "$setup" | sed -n 's/^tessel-launchd pid \([0-9][0-9]*\)$/\1/p')
if [ "$status" -ne 0 ]; then
  stop_everything
  exit "$status"
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  display_file="$home/xvfb.display"
  rm -f "$display_file"
  Xvfb -displayfd 3 -nolisten tcp 3>"$display_file" >"$home/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do
    [ -s "$display_file" ] && break
    sleep 0.1
  done
  if [ ! -s "$display_file" ]; then
    say "Xvfb did not start (its log: $home/xvfb.log)"
    stop_everything
    exit 1
  fi
  export DISPLAY=":$(tr -d '[:space:]' <"$display_file")"
  say "no display: the app runs under Xvfb on $DISPLAY (pid $xvfb_pid)"
fi

say "starting $bundle for the home $home"
"$bundle/Contents/MacOS/Tessel" &
app_pid=$!
wait "$app_pid"
status=$?
app_pid=""
stop_everything
exit "$status"
