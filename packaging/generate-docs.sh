#!/bin/sh
# Writes the manual page and the shell completions from the built binary into a folder. The
# page's option list is the binary's own; the prose around it comes from packaging/.
# Usage: generate-docs.sh <hullwatch binary> <output folder>
set -eu
bin=$1
out=$2
here=$(dirname "$0")
mkdir -p "$out"

# A clean environment: the output must not depend on the builder's terminal or Docker settings.
# Its start-up log lines on standard error are shown only when it fails.
run() {
  env -i PATH=/usr/bin:/bin COLUMNS=80 "$bin" "$@" 2> "$out/stderr.log" || {
    cat "$out/stderr.log" >&2
    return 1
  }
}

run --help-man > "$out/hullwatch.1.raw"
grep -q '^\.SH OPTIONS' "$out/hullwatch.1.raw"
# A one-line summary after the name (what whatis and apropos show), a description, and the
# sections the binary does not know about at the end.
awk -v desc="$here/hullwatch.1.description" -v extra="$here/hullwatch.1.sections" '
  function cat(file,  line) { while ((getline line < file) > 0) print line; close(file) }
  section == ".SH NAME" && !named { print $0 " \\- Prometheus metrics of the Docker containers on a host"; named = 1; next }
  { print }
  /^\.SH / { section = $0 }
  $0 == ".SH DESCRIPTION" { cat(desc) }
  END { cat(extra) }
' "$out/hullwatch.1.raw" > "$out/hullwatch.1"
gzip -9 -n -c "$out/hullwatch.1" > "$out/hullwatch.1.gz.tmp"
run --completion-script-bash > "$out/hullwatch.bash.tmp"
run --completion-script-zsh > "$out/_hullwatch.tmp"
for f in hullwatch.bash _hullwatch; do
  test -s "$out/$f.tmp"
done

mv "$out/hullwatch.1.gz.tmp" "$out/hullwatch.1.gz"
mv "$out/hullwatch.bash.tmp" "$out/hullwatch.bash"
mv "$out/_hullwatch.tmp" "$out/_hullwatch"
rm -f "$out/hullwatch.1.raw" "$out/stderr.log"
