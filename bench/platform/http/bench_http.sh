#!/usr/bin/env bash
# Load test of the HTTP server: wrk at 1, 8 and 64 connections against a static route (answered
# on the I/O threads) and a blocking route (a thread per request), printing requests/s, p99
# latency, and the server's resident memory idle and under load.
#
# usage: bench_http.sh [path/to/http_bench_server] [seconds per run]
set -euo pipefail

server_bin=${1:-build/http/bench/platform/http/http_bench_server}
secs=${2:-3}
command -v wrk >/dev/null || { echo "wrk is not installed" >&2; exit 1; }

out=$(mktemp -d)
"$server_bin" 127.0.0.1:0 >"$out/port" 2>"$out/stderr" &
pid=$!
trap 'kill -TERM $pid 2>/dev/null; wait $pid 2>/dev/null; rm -rf "$out"' EXIT
for _ in $(seq 50); do [ -s "$out/port" ] && break; sleep 0.1; done
port=$(cat "$out/port")
rss() { awk '/^VmRSS/ {print $2}' /proc/$pid/status; }

echo "server pid $pid on 127.0.0.1:$port; idle RSS $(rss) kB"
printf '%-10s %6s %12s %10s %14s\n' route conns requests/s p99 "RSS load (kB)"
for route in static blocking; do
  for conns in 1 8 64; do
    threads=$(( conns < 2 ? 1 : 2 ))
    wrk -t"$threads" -c"$conns" -d"${secs}s" --latency "http://127.0.0.1:$port/$route" >"$out/wrk" &
    wrk_pid=$!
    sleep $(( secs / 2 ))
    load_rss=$(rss)
    wait $wrk_pid
    rps=$(awk '/^Requests\/sec:/ {print $2}' "$out/wrk")
    p99=$(awk '$1 == "99%" {print $2}' "$out/wrk")
    printf '%-10s %6s %12s %10s %14s\n' "$route" "$conns" "$rps" "$p99" "$load_rss"
  done
done
sleep 1
echo "idle RSS after load $(rss) kB; peak RSS $(awk '/^VmHWM/ {print $2}' /proc/$pid/status) kB"
