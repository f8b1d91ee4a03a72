#!/usr/bin/env bash
# Runs every benchmark of a configured build and prints what each measured.
#   usage: scripts/run-bench.sh [build-dir]
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$src/build/release}" && pwd)

for b in logger/logger_bench platform/flags/platform_flags_bench platform/yaml/platform_yaml_bench \
         platform/prom/platform_prom_bench metrics/metrics_decode_bench metrics/metrics_client_bench \
         metrics/metrics_collectors_bench; do
  if [ -x "$build/bench/$b" ]; then
    echo "=== $b"
    "$build/bench/$b"
  fi
done
echo "=== HTTP server (static and blocking routes)"
bash "$src/bench/platform/http/bench_http.sh" "$build/bench/platform/http/http_bench_server" || true
echo "=== hullwatch: /healthz and /"
bash "$src/bench/server/wrk_extras.sh" "$build/src/hullwatch" || true
echo "=== hullwatch: a whole scrape, the whole process (CPU, threads, memory, latency)"
python3 "$src/bench/app/scrape_cost.py" "$build" || true
echo "=== hullwatch: / and the metrics path"
bash "$src/bench/app/wrk_app.sh" "$build" || true
