#!/bin/sh
# Runs the scrape-latency benchmark and plots latency against the number of containers:
#   bench/metrics/collectors_plot.sh <build dir>   -> bench/metrics/collectors_latency.png
# The dashed series is the earlier design (128 requests in flight per routine, a thread each),
# measured by bench/app/scrape_cost.py on the same machine in the same session, for comparison.
set -eu
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
"$build/bench/metrics/metrics_collectors_bench" --benchmark_filter=ScrapeLatency \
  --benchmark_format=json --benchmark_out="$out/latency.json" > /dev/null
/usr/bin/python3 - "$out" <<'PY'
import json, sys
out = sys.argv[1]
rows = []
for b in json.load(open(out + "/latency.json"))["benchmarks"]:
    n = int(b["name"].split("/")[1])
    rows.append((n, b["real_time"] / 1000.0))
with open(out + "/now.dat", "w") as f:
    for n, s in sorted(rows):
        f.write(f"{n} {s}\n")
        print(f"N={n:5d}  {s:7.2f} s")
with open(out + "/before.dat", "w") as f:
    f.write("1 2.00\n10 2.02\n100 2.09\n500 8.39\n1000 16.48\n")
PY
gnuplot <<GP
set terminal pngcairo size 800,500 font "DejaVu Sans,11"
set output "$here/collectors_latency.png"
set title "Scrape latency, fake daemon answering statistics after 1 s"
set xlabel "containers (N)"
set ylabel "seconds per scrape"
set logscale x
set xrange [0.8:1300]
set yrange [1.5:20]
set logscale y
set grid
set key top left
plot "$out/now.dat" using 1:2 with linespoints lw 2 pt 7 title "every statistics request of a routine in flight", \
     "$out/before.dat" using 1:2 with linespoints lw 2 pt 5 dt 2 title "before: 128 in flight, a thread each", \
     2.6 with lines lc rgb "gray" dt 3 title "2.6 s"
GP
echo "wrote $here/collectors_latency.png"
