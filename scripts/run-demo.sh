#!/usr/bin/env bash
# Runs the demo game on the built orvex program, with its app0 tree and a user directory in the
# build folder.
set -euo pipefail
build=${1:-build}
cd "$(dirname "$0")/.."
exec "$build/orvex" "$build/guests/demo.bin" --cpu-only --app0 demo/app0 --user "$build/demo-user"
