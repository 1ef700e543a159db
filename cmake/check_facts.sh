#!/bin/bash
# Fails, naming file and line, when product or stand-in code spells one of the Core's facts
# outside the file that defines it: a Core port, a kestrel.env or cloudflared.env key, or an agent
# label suffix. Tests and comments may name them.
set -uo pipefail

root="${1:?usage: check_facts.sh <source folder>}"
cd "$root" || exit 2

mapfile -t files < <(find services install config coding-agents standins bundle launchers -type f \
  \( -name '*.h' -o -name '*.cpp' \) -not -path '*/tests/*' -not -path '*/testing/*' | sort)
failed=0

# check PATTERN OWNER...: every file but the owners spelling PATTERN outside a comment.
check() {
  local pattern=$1 file hits; shift
  for file in "${files[@]}"; do
    case " $* " in *" $file "*) continue ;; esac
    # Comments (a whole line, or after code) are documentation, not a second spelling.
    hits=$(sed -E 's#(^|[[:space:]])//([[:space:]].*)?$##' "$file" | grep -nE -- "$pattern")
    if [ -n "$hits" ]; then
      printf '%s\n' "$hits" | sed "s|^|$file:|; s|\$|  (spelled only in $*)|"
      failed=1
    fi
  done
}

check '\b(42371|42372|8765)\b' config/service/core_port.h
check '"(KESTREL_[A-Z_]+|TUNNEL_TOKEN|TESSEL_SERVER_API_BASE_URL|TESSEL_PUBLIC_MCP_ENDPOINT)"' \
  config/service/environment_keys.h config/app_paths.h
check '"\.(core-v2|tunnel|menu-login|core)"|core-v2|menu-login' config/agent_labels.cpp
exit "$failed"
