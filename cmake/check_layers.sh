#!/bin/bash
# Fails, naming file and line, when a source file includes a header of a layer above its own:
#   base -> net -> platform -> config (with coding-agents/records) -> services, install, update,
#   coding-agents, launchers -> app -> views.
# Product code never includes standins/; standins/, bundle/ and bench/ are tools and may.
# Test files (in tests/ or testing/ folders) may reach upward, but a product folder's testing/
# library still may not include standins/: live test worlds belong beside the stand-ins.
# Only #include "..." lines count; a path without a folder (a generated header) is always allowed.
set -euo pipefail

root="${1:?usage: check_layers.sh <source folder>}"
cd "$root"

find . \( -path ./.git -o -path './build*' \) -prune -o \
  -type f \( -name '*.h' -o -name '*.cpp' \) -print | sed 's|^\./||' | sort |
  xargs -r awk '
function top(path) { return substr(path, 1, index(path, "/") - 1) }
function isTest(path) { return path ~ /(^|\/)(tests|testing)\// }
function isTool(folder) { return folder == "standins" || folder == "bundle" || folder == "bench" }
function isRecords(path) { return path ~ /^coding-agents\/records\// }
function within(folder, list) { return index(" " list " ", " " folder " ") > 0 }

# The folders a product file of `path` may include from; empty when only the upper bound holds.
function allowed(path,    folder) {
  folder = top(path)
  if (folder == "base") return "base"
  if (folder == "net") return "base net"
  if (folder == "platform") return "base net platform"
  if (isRecords(path)) return "base net platform config records"
  # The records build on config/ itself, so only config/service/ may take them.
  if (path ~ /^config\/service\//) return "base net platform config records"
  if (folder == "config") return "base net platform config"
  return ""
}

# Why `source` may not include `target`, or empty when it may.
function refusal(source, target,    folder, included, list) {
  folder = top(source)
  included = top(target)
  if (included == "") return ""
  if (included == "standins" && !isTool(folder)) {
    if (!isTest(source) || source ~ /\/testing\//) return "product code includes a stand-in"
  }
  if (isTest(source) || isTool(folder)) return ""
  list = allowed(source)
  if (list != "") {
    if (isRecords(target)) included = "records"
    else if (target ~ /^config\/service\// && (isRecords(source) || folder == "config") &&
             source !~ /^config\/service\//) included = "config/service"
    if (!within(included, list)) return folder " may include only " list
    return ""
  }
  if (within(included, "app views") && !within(folder, "app views")) return "includes a layer above"
  if (folder == "app" && included == "views") return "includes a layer above"
  return ""
}

FNR == 1 { source = FILENAME }
/^[ \t]*#[ \t]*include[ \t]*"/ {
  target = $0
  sub(/^[^"]*"/, "", target)
  sub(/".*$/, "", target)
  why = refusal(source, target)
  if (why != "") {
    printf "%s:%d: includes \"%s\": %s\n", source, FNR, target, why
    failed = 1
  }
}
END { exit failed }
'
