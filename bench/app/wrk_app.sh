#!/usr/bin/env bash
# Load on the real program: wrk at 1, 8 and 64 connections on a static route ("/") and on the
# metrics path, with the fake daemon serving the recorded containers; prints requests/s, the
# 99th percentile latency, and the program's resident memory idle and under load.
#   wrk_app.sh [build dir] [seconds per run]
set -euo pipefail

build=${1:-build/release}
secs=${2:-3}
bin=$build/src/hullwatch
fake=$build/tests/support/fake-dockerd
command -v wrk >/dev/null || { echo "wrk is not installed" >&2; exit 1; }
[[ -x $bin && -x $fake ]] || { echo "build $bin and $fake first" >&2; exit 1; }

dir=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$dir"
}
trap cleanup EXIT

"$fake" --dir "$dir/daemon" >"$dir/fake.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [[ -S $dir/daemon/docker.sock ]] && break; sleep 0.05; done

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$dir/hullwatch.yaml" <<YAML
address: 127.0.0.1
port: $port
log:
  level: warn
  log_path: $dir/hullwatch.log
YAML
DOCKER_HOST=unix://$dir/daemon/docker.sock "$bin" --config="$dir/hullwatch.yaml" >"$dir/out.log" 2>"$dir/err.log" &
pid=$!
pids+=($pid)
for _ in $(seq 200); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.05
done
curl -fsS "http://127.0.0.1:$port/metrics" >/dev/null || { cat "$dir/out.log" "$dir/err.log" >&2; exit 1; }

rss() { awk '/^VmRSS/ {print $2 " kB"}' "/proc/$pid/status"; }
echo "resident memory idle: $(rss)"
printf '%-10s %6s %14s %12s\n' path conns requests/s p99
peak=0
for path in / /metrics; do
  for conns in 1 8 64; do
    threads=$(( conns < 2 ? 1 : 2 ))
    wrk -t"$threads" -c"$conns" -d"${secs}s" --latency "http://127.0.0.1:$port$path" >"$dir/wrk.out" &
    w=$!
    sleep "$(( secs / 2 ))"
    now=$(awk '/^VmRSS/ {print $2}' "/proc/$pid/status")
    (( now > peak )) && peak=$now
    wait $w
    rps=$(awk '/^Requests\/sec:/ {print $2}' "$dir/wrk.out")
    p99=$(awk '$1 == "99%" {print $2}' "$dir/wrk.out")
    errors=$(awk '/Non-2xx|Socket errors/ {print}' "$dir/wrk.out")
    printf '%-10s %6d %14s %12s %s\n' "$path" "$conns" "$rps" "$p99" "$errors"
  done
done
echo "resident memory under load (peak sampled): ${peak} kB"
echo "resident memory after load: $(rss)"
