#!/bin/sh
# Runs the scrape-latency benchmark and plots latency against the number of containers:
#   bench/metrics/collectors_plot.sh <build dir>   -> bench/metrics/collectors_latency.png
set -eu
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
"$build/bench/metrics/metrics_collectors_bench" --benchmark_filter=ScrapeLatency \
  --benchmark_format=json --benchmark_out="$out/latency.json" > /dev/null
# "BM_ScrapeLatency/N/bound/..." -> one data file per bound series; N <= 128 belongs to both.
/usr/bin/python3 - "$out" <<'PY'
import json, sys
out = sys.argv[1]
rows = []
for b in json.load(open(out + "/latency.json"))["benchmarks"]:
    n, bound = (int(x) for x in b["name"].split("/")[1:3])
    rows.append((n, bound, b["real_time"] / 1000.0))
with open(out + "/bounded.dat", "w") as f:
    for n, bound, s in sorted(r for r in rows if r[1] == 128):
        f.write(f"{n} {s}\n")
with open(out + "/all.dat", "w") as f:
    for n, bound, s in sorted(r for r in rows if r[1] >= r[0] or r[0] <= 128):
        f.write(f"{n} {s}\n")
for n, bound, s in sorted(rows):
    print(f"N={n:4d} in flight={bound:4d}  {s:7.2f} s")
PY
gnuplot <<GP
set terminal pngcairo size 800,500 font "DejaVu Sans,11"
set output "$here/collectors_latency.png"
set title "Scrape latency, fake daemon answering statistics after 1 s"
set xlabel "containers (N)"
set ylabel "seconds per scrape"
set logscale x
set xrange [0.8:700]
set yrange [0:*]
set grid
set key top left
plot "$out/bounded.dat" using 1:2 with linespoints lw 2 pt 7 title "128 statistics requests in flight per routine", \
     "$out/all.dat" using 1:2 with linespoints lw 2 pt 5 dt 2 title "N in flight (no bound)", \
     3 with lines lc rgb "gray" dt 3 title "3 s"
GP
echo "wrote $here/collectors_latency.png"
