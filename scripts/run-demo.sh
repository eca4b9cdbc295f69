#!/usr/bin/env bash
# Runs the demo game on the built orvex program.
set -euo pipefail
build=${1:-build}
cd "$(dirname "$0")/.."
exec "$build/orvex" "$build/guests/demo.bin" --cpu-only
