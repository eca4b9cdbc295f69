#!/usr/bin/env bash
# Builds and runs every test: the normal build, then the sanitizer builds of the tests that ask for
# them, then the fuzzers for a bounded time. Stops at the first failing stage.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

# Each stage ends with a line of its wall time and the CPU time (user, system) of everything it ran,
# so a slow stage shows in every log; the last line sums the run. The CPU times are the shell's own
# and its waited-for descendants', read from /proc in clock ticks.
ticks=$(getconf CLK_TCK)
cpu_ticks() { # user system
  local s f
  s=$(</proc/$$/stat)
  read -ra f <<<"${s##*) }"
  echo $((f[11] + f[13])) $((f[12] + f[14]))
}
seconds() { awk -v t="$1" -v hz="$ticks" 'BEGIN { printf "%.1f", t / hz }'; }
read -r run_user run_system < <(cpu_ticks)
run_start=$EPOCHREALTIME
stage_name=""
stage_time() { # name, start, user ticks, system ticks at the start
  local user system
  read -r user system < <(cpu_ticks)
  printf '=== time %s: %s s wall, %s s user, %s s system\n' "$1" \
    "$(awk -v a="$2" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }')" \
    "$(seconds $((user - $3)))" "$(seconds $((system - $4)))"
}
end_stage() {
  [ -z "$stage_name" ] || stage_time "$stage_name" "$stage_start" "$stage_user" "$stage_system"
  stage_name=""
}
trap 'end_stage; stage_time "whole run" "$run_start" "$run_user" "$run_system"' EXIT
stage() {
  end_stage
  echo; echo "=== $*"
  stage_name=$*
  stage_start=$EPOCHREALTIME
  read -r stage_user stage_system < <(cpu_ticks)
}

# The builds stay for the next run, unless the disk runs short: then a sanitizer or fuzz build
# whose stage has passed is removed (ORVEX_MIN_FREE_GB, 25 by default, is what a stage may need).
free_gb() { df --output=avail -k . | awk 'NR == 2 { printf "%d", $1 / 1048576 }'; }
done_with() { # build directory of a passed stage
  echo "=== $(du -sh "$1" | cut -f1) in $1, $(free_gb) GiB free"
  if [ "$(free_gb)" -lt "${ORVEX_MIN_FREE_GB:-25}" ]; then
    rm -rf "$1"
    echo "=== removed $1 to leave room for the next stage"
  fi
}

configure() { # dir, extra flags...
  local dir=$1; shift
  [ -f "$dir/build.ninja" ] || cmake -S . -B "$dir" -G Ninja "$@"
}

stage "build"
configure build
cmake --build build -j "$jobs"
stage "tests"
(cd build && ctest -j "$jobs" --output-on-failure --label-exclude fuzz)
echo "=== $(du -sh build | cut -f1) in build, $(free_gb) GiB free"

stage "address and undefined-behaviour sanitizers"
configure build-asan -DORVEX_SANITIZE=address,undefined
cmake --build build-asan -j "$jobs" --target test_programs
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
   ctest -j "$jobs" --output-on-failure --no-tests=ignore)
done_with build-asan

stage "thread sanitizer"
configure build-tsan -DORVEX_SANITIZE=thread
cmake --build build-tsan -j "$jobs" --target test_programs
(cd build-tsan && TSAN_OPTIONS=halt_on_error=1 ctest -j "$jobs" --output-on-failure --no-tests=ignore)
done_with build-tsan

stage "fuzzers"
configure build-fuzz -DORVEX_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
cmake --build build-fuzz -j "$jobs" --target test_programs
(cd build-fuzz && ctest -j "$jobs" --output-on-failure --no-tests=ignore -L fuzz)
done_with build-fuzz

end_stage
echo; echo "=== all stages passed"
