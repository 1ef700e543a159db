#!/bin/bash
# Runs check_layers.sh on one-file trees: each case is a file, one include line in it, and
# whether the check must pass or name that file and line.
set -uo pipefail

check="$(dirname "$0")/check_layers.sh"
tree="$(mktemp -d)"
trap 'rm -rf "$tree"' EXIT
failures=0

# file | included header | pass or fail
cases='
base/text.cpp|base/json.h|pass
base/text.cpp|platform/home_folder.h|fail
base/tests/text_test.cpp|config/l10n.h|pass
net/curl_transfer.cpp|base/url.h|pass
net/curl_transfer.cpp|platform/process_runner.h|fail
platform/main_bundle.cpp|net/http_client.h|pass
platform/main_bundle.cpp|config/app_paths.h|fail
config/l10n.cpp|platform/main_bundle.h|pass
config/service/reader.cpp|coding-agents/records/profile_configuration.h|pass
config/service/reader.cpp|coding-agents/adapter_finder.h|fail
config/service/reader.cpp|services/service_controller.h|fail
config/app_paths.cpp|config/service/reader.h|fail
coding-agents/records/preset.cpp|config/l10n.h|pass
coding-agents/records/preset.cpp|config/service/reader.h|fail
coding-agents/records/preset.cpp|coding-agents/adapter_finder.h|fail
coding-agents/adapter_finder.cpp|config/service/reader.h|pass
services/registration.cpp|install/installer_runner.h|pass
services/registration.cpp|app/app_model.h|fail
install/core_setup.cpp|views/window.h|fail
launchers/login-helper/main.cpp|standins/common/standin_state.h|fail
app/app_model.cpp|views/window.h|fail
views/window.cpp|app/app_model.h|pass
services/tests/flows_e2e_test.cpp|standins/testing/live_service_world.h|pass
services/tests/flows_e2e_test.cpp|app/app_model.h|pass
services/testing/fake_world.cpp|standins/kestrel/testing/standin_process.h|fail
services/testing/fake_world.cpp|install/installer_runner.h|pass
standins/kestrel/tunnel_launch.cpp|install/installer_files.h|pass
bundle/bundle_assembler.cpp|standins/common/standin_state.h|pass
bench/status_cycle.cpp|standins/testing/live_service_world.h|pass
base/text.cpp|tessel_build_config.h|pass
'

while IFS='|' read -r file header expected; do
  [[ -z "$file" ]] && continue
  rm -rf "${tree:?}"/*
  mkdir -p "$tree/$(dirname "$file")"
  printf '#pragma once\n\n#include <string>\n#include "%s"\n' "$header" >"$tree/$file"
  output="$(bash "$check" "$tree" 2>&1)"
  status=$?
  if [[ "$expected" == pass && $status -ne 0 ]]; then
    echo "FAIL: $file including $header was refused: $output"
    failures=$((failures + 1))
  elif [[ "$expected" == fail && ( $status -eq 0 || "$output" != "$file:4: "* ) ]]; then
    echo "FAIL: $file including $header was not refused at $file:4 (status $status): $output"
    failures=$((failures + 1))
  fi
done <<<"$cases"

# Only quoted includes count, and a file with several faults names each of its lines.
rm -rf "${tree:?}"/*
mkdir -p "$tree/base"
printf '#include <app/app_model.h>\n#include "views/a.h"\n  #  include "standins/b.h"\n' >"$tree/base/x.cpp"
output="$(bash "$check" "$tree" 2>&1)"
if [[ "$(grep -c '' <<<"$output")" -ne 2 || "$output" != *"base/x.cpp:2: "* ||
      "$output" != *"base/x.cpp:3: "* ]]; then
  echo "FAIL: expected base/x.cpp lines 2 and 3 to be named, got: $output"
  failures=$((failures + 1))
fi

if [[ $failures -ne 0 ]]; then
  echo "$failures layer check case(s) failed"
  exit 1
fi
echo "every layer check case behaved"
