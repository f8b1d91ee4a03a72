#!/bin/sh
# Writes the manual page and the shell completions from the built binary into a folder.
# Usage: generate-docs.sh <hullwatch binary> <output folder>
set -eu
bin=$1
out=$2
mkdir -p "$out"

# A clean environment: the output must not depend on the builder's terminal or Docker settings.
run() {
  env -i PATH=/usr/bin:/bin COLUMNS=80 "$bin" "$@"
}

run --help-man > "$out/hullwatch.1.tmp"
grep -q '^\.SH OPTIONS' "$out/hullwatch.1.tmp"
gzip -9 -n -c "$out/hullwatch.1.tmp" > "$out/hullwatch.1.gz.tmp"
run --completion-script-bash > "$out/hullwatch.bash.tmp"
run --completion-script-zsh > "$out/_hullwatch.tmp"
for f in hullwatch.bash _hullwatch; do
  test -s "$out/$f.tmp"
done

mv "$out/hullwatch.1.gz.tmp" "$out/hullwatch.1.gz"
mv "$out/hullwatch.bash.tmp" "$out/hullwatch.bash"
mv "$out/_hullwatch.tmp" "$out/_hullwatch"
rm -f "$out/hullwatch.1.tmp"
