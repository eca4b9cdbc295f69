#!/usr/bin/env bash
# Builds and runs every test: the normal build, then the sanitizer builds of the tests that ask for
# them, then the fuzzers for a bounded time. Stops at the first failing stage.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

stage() { echo; echo "=== $*"; }

configure() { # dir, extra flags...
  local dir=$1; shift
  [ -f "$dir/build.ninja" ] || cmake -S . -B "$dir" -G Ninja "$@"
}

stage "build"
configure build
cmake --build build -j "$jobs"
stage "tests"
(cd build && ctest -j "$jobs" --output-on-failure --label-exclude fuzz)

stage "address and undefined-behaviour sanitizers"
configure build-asan -DORVEX_SANITIZE=address,undefined
cmake --build build-asan -j "$jobs" --target test_programs
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
   ctest -j "$jobs" --output-on-failure --no-tests=ignore)

stage "thread sanitizer"
configure build-tsan -DORVEX_SANITIZE=thread
cmake --build build-tsan -j "$jobs" --target test_programs
(cd build-tsan && TSAN_OPTIONS=halt_on_error=1 ctest -j "$jobs" --output-on-failure --no-tests=ignore)

stage "fuzzers"
configure build-fuzz -DORVEX_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
cmake --build build-fuzz -j "$jobs" --target test_programs
(cd build-fuzz && ctest -j "$jobs" --output-on-failure --no-tests=ignore -L fuzz)

stage "all stages passed"
