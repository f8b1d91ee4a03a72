#!/usr/bin/env bash
# Load on the health answer and the landing page of the real program: wrk at 1, 8 and 64
# connections on /healthz and /, printing requests/s and the 99th percentile latency.
#   wrk_extras.sh [path/to/hullwatch] [seconds per run]
set -euo pipefail

bin=${1:-build/release/src/hullwatch}
secs=${2:-3}
command -v wrk >/dev/null || { echo "wrk is not installed" >&2; exit 1; }
[[ -x $bin ]] || { echo "no program at $bin" >&2; exit 1; }

dir=$(mktemp -d)
pid=
cleanup() {
  if [[ -n $pid ]]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$dir"
}
trap cleanup EXIT

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$dir/hullwatch.yaml" <<YAML
address: 127.0.0.1
port: $port
log:
  level: warn
  log_path: $dir/hullwatch.log
YAML
"$bin" --config="$dir/hullwatch.yaml" >"$dir/out.log" 2>&1 &
pid=$!
for _ in $(seq 200); do
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then break; fi
  sleep 0.05
done
curl -fsS "http://127.0.0.1:$port/healthz" >/dev/null || { cat "$dir/out.log" >&2; exit 1; }

printf '%-10s %6s %14s %12s\n' path conns requests/s p99
for path in /healthz /; do
  for conns in 1 8 64; do
    threads=$(( conns < 2 ? 1 : 2 ))
    out=$(wrk -t"$threads" -c"$conns" -d"${secs}s" --latency "http://127.0.0.1:$port$path")
    rps=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
    p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
    errors=$(awk '/Non-2xx|Socket errors/ {print}' <<<"$out")
    printf '%-10s %6d %14s %12s %s\n' "$path" "$conns" "$rps" "$p99" "$errors"
  done
done
