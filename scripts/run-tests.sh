#!/usr/bin/env bash
# Runs every test, in stages:
#   release  ctest in the configured build (real peers included)
#   asan     unit and integration tests built with AddressSanitizer + UndefinedBehaviorSanitizer
#   tsan     the concurrency tests (logger, rate limiter, Docker transport, HTTP server,
#            collectors, process tests) built with ThreadSanitizer
#   fuzz     kept crash inputs replayed, then each fuzz target for FUZZ_SECONDS (15) seconds
# Any sanitizer report fails the run. HW_TEST_STAGES picks stages (default: all four);
# HW_JOBS sets the build parallelism (default 2).
#   usage: scripts/run-tests.sh [build-dir]
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$(cd "${1:-$src/build/release}" && pwd)
stages=${HW_TEST_STAGES:-release asan tsan fuzz}
jobs=${HW_JOBS:-2}

# Reports end the process with a status no test expects; -fno-sanitize-recover=all is built in.
export ASAN_OPTIONS="halt_on_error=1:exitcode=66:detect_leaks=1:print_stacktrace=1:detect_stack_use_after_return=0:strict_string_checks=1"
export UBSAN_OPTIONS="halt_on_error=1:exitcode=66:print_stacktrace=1"
export LSAN_OPTIONS="suppressions=$src/scripts/sanitizer/lsan.supp:print_suppressions=0"
export TSAN_OPTIONS="halt_on_error=1:exitcode=66:second_deadlock_stack=1:suppressions=$src/scripts/sanitizer/tsan.supp:print_suppressions=0"

# Need no second run under sanitizers: the real peers (dockerd, podman, Prometheus, promtool,
# Chromium, packaging; every such test carries the label real_peer) and the load tests (which
# measure the release build).
skip_labels='real_peer;load'
# The concurrency tests built under ThreadSanitizer.
tsan_targets=(hullwatch fake-dockerd logger_test logger_concurrency_test ratelimit_test
  platform_docker_client_test platform_http_test metrics_collectors_test metrics_docker_client_test
  metrics_e2e_test metrics_self_test server_extras_test app_process_test)

configure_extra=()
times=()
stage() {  # stage <name> <command...>: runs and times one stage
  local name=$1 start=$SECONDS
  shift
  echo "=== stage $name"
  "$@"
  times+=("$(printf '%-8s %5ds' "$name" $((SECONDS - start)))")
}

sanitized_build() {  # sanitized_build <dir> <sanitizers> [targets...]
  local dir=$1 san=$2
  shift 2
  cmake -S "$src" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" -DHW_SANITIZE="$san" -DHW_BUILD_BENCH=OFF \
    "${configure_extra[@]}" >/dev/null
  if [ $# -eq 0 ]; then
    cmake --build "$dir" -j"$jobs"
  else
    # Only the targets that exist in this configuration.
    local have=() t targets
    # Read the list once: grep -q on a pipe would cut make off with SIGPIPE.
    targets=$(cmake --build "$dir" --target help)
    for t in "$@"; do
      if grep -qx "\.\.\. $t" <<<"$targets"; then have+=("$t"); fi
    done
    cmake --build "$dir" -j"$jobs" --target "${have[@]}"
  fi
}

run_release() { (cd "$build_dir" && ctest --output-on-failure -j2 --timeout 600); }

run_asan() {
  # The skipped tests are not configured in this tree at all, so the stage builds only what it
  # runs: every target, minus those tests.
  configure_extra=(-DHW_TEST_EXCLUDE_LABELS="$skip_labels")
  sanitized_build "$src/build/asan" address,undefined
  configure_extra=()
  (cd "$src/build/asan" && ctest --output-on-failure -j2 --timeout 900)
}

run_tsan() {
  sanitized_build "$src/build/tsan" thread "${tsan_targets[@]}"
  # Test executables not built here show up as <name>_NOT_BUILT.
  (cd "$src/build/tsan" &&
    ctest --output-on-failure -j2 --timeout 900 -LE "${skip_labels//;/|}" -E '_NOT_BUILT$')
}

run_fuzz() { bash "$src/scripts/run-fuzz.sh" "$src/build/fuzz" "${FUZZ_SECONDS:-15}"; }

for s in $stages; do
  stage "$s" "run_$s"
done
echo "=== stage times"
printf '%s\n' "${times[@]}"
