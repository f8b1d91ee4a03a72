#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) in their own build folder, replays the
# kept crash inputs (fuzz/regressions/<target>/), then fuzzes each target for FUZZ_SECONDS
# seconds from its seed corpus (fuzz/corpus/<target>/). Any crash fails the run.
#   usage: scripts/run-fuzz.sh [build-dir] [seconds]
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-$src/build/fuzz}
seconds=${2:-${FUZZ_SECONDS:-15}}
jobs=${HW_JOBS:-2}
targets=(flags_fuzz yaml_fuzz units_fuzz negotiate_fuzz decode_fuzz http_path_fuzz logformat_fuzz)

CC=clang CXX=clang++ cmake -S "$src" -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" -DHW_FUZZ=ON -DHW_SANITIZE=address,undefined \
  -DHW_BUILD_TESTS=OFF -DHW_BUILD_BENCH=OFF \
  >/dev/null
cmake --build "$build_dir" -j"$jobs" --target fuzz_targets

export ASAN_OPTIONS=${ASAN_OPTIONS:-halt_on_error=1:abort_on_error=1:detect_leaks=1:print_stacktrace=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}

bin="$build_dir/fuzz"
out="$build_dir/fuzz-out"
mkdir -p "$out"
summary=()
for t in "${targets[@]}"; do
  # Every kept crash input first: each is run once and must pass.
  reg="$src/fuzz/regressions/$t"
  if compgen -G "$reg/*" >/dev/null; then
    "$bin/$t" -runs=1 "$reg"/* >"$out/$t.replay.log" 2>&1 || {
      cat "$out/$t.replay.log"
      echo "FAIL: $t regression input crashes" >&2
      exit 1
    }
  fi
  # A working corpus of the build's own, seeded from the committed one.
  corpus="$out/corpus/$t"
  mkdir -p "$corpus" "$out/crashes/$t"
  cp -n "$src/fuzz/corpus/$t"/* "$corpus"/ 2>/dev/null || true
  dict=()
  [ -f "$src/fuzz/dict/$t.dict" ] && dict=(-dict="$src/fuzz/dict/$t.dict")
  if ! "$bin/$t" -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 "${dict[@]}" -artifact_prefix="$out/crashes/$t/" "$corpus" \
      >"$out/$t.log" 2>&1; then
    tail -60 "$out/$t.log"
    echo "FAIL: $t found a crash; the input is in $out/crashes/$t/" >&2
    exit 1
  fi
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$out/$t.log" | grep -o '[0-9]*$' || echo '?')
  summary+=("$(printf '%-16s %10s executions in %ss' "$t" "$runs" "$seconds")")
done
printf '%s\n' "${summary[@]}"
