#!/usr/bin/env bash
# Runs the demo game on the built orvex program, with the app0 tree the build assembled and a user
# directory in the build folder; on a virtual X server (xvfb-run, of the package xvfb) when there is
# no display.
set -euo pipefail
build=${1:-build}
cd "$(dirname "$0")/.."
run=("$build/orvex" "$build/guests/demo.bin" --app0 "$build/demo/app0" --user "$build/demo-user")
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24" "${run[@]}"
fi
exec "${run[@]}"
