#!/usr/bin/env bash
# Checks what `make install` and `make package` produce from a built tree: the installed layout,
# the kept configuration, the Debian package's files, control data and maintainer scripts, the
# systemd unit, the manual page and the bash completion. Installs nothing system-wide.
# Usage: package_test.sh <build folder> <source folder>
set -euo pipefail

build=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
check() {  # check <description> <command...>
  local what=$1
  shift
  if ! "$@"; then fail "$what"; fi
}

# The files every installation carries, relative to the prefix or to the root for /etc.
prefixed=(
  bin/hullwatch
  share/man/man1/hullwatch.1.gz
  share/bash-completion/completions/hullwatch
  share/zsh/vendor-completions/_hullwatch
  lib/systemd/system/hullwatch.service
  share/doc/hullwatch/copyright
)
config=etc/quill-exporter/hullwatch.yaml

exec_start() {  # the ExecStart line of a unit file
  sed -n 's/^ExecStart=//p' "$1"
}

echo "== make install: layout under DESTDIR and PREFIX"
for prefix in /usr/local /opt/hw; do
  root=$tmp/install$(echo "$prefix" | tr / _)
  DESTDIR=$root cmake --install "$build" --prefix "$prefix" > "$tmp/install.log"
  for f in "${prefixed[@]}"; do
    check "$prefix/$f installed" test -s "$root$prefix/$f"
  done
  check "binary executable" test -x "$root$prefix/bin/hullwatch"
  check "configuration at /$config" cmp -s "$src/packaging/hullwatch.yaml" "$root/$config"
  unit=$root$prefix/lib/systemd/system/hullwatch.service
  check "unit runs $prefix/bin/hullwatch" \
    grep -qx "$prefix/bin/hullwatch --config=/etc/quill-exporter/hullwatch.yaml \$HULLWATCH_ARGS" \
    <(exec_start "$unit")
  check "no template marker left in the unit" bash -c "! grep -q '@[A-Z_]*@' '$unit'"
  # Whatever the build type: the same small binary as the package's.
  check "$prefix/bin/hullwatch has no symbols or debug sections" \
    bash -c "! readelf -SW '$root$prefix/bin/hullwatch' | grep -q -e '\.symtab' -e '\.debug_'"
  check "installed binary still runs" bash -c "'$root$prefix/bin/hullwatch' --version > /dev/null 2>&1"
done

echo "== make install: an existing configuration is kept"
root=$tmp/install_usr_local
echo "port: 9999 # edited by the operator" > "$root/$config"
DESTDIR=$root cmake --install "$build" --prefix /usr/local > "$tmp/install.log"
check "edited configuration survives a second install" \
  grep -qx "port: 9999 # edited by the operator" "$root/$config"
check "install says it kept the configuration" grep -q "Keeping existing configuration" "$tmp/install.log"

echo "== make package: build the .deb into a temporary folder"
# The tree is built already: naming a generator without a preinstall step (Ninja) makes cpack
# run the install rules directly instead of first rebuilding every target of the tree.
if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/pkg" -D CPACK_CMAKE_GENERATOR=Ninja \
  > "$tmp/cpack.log" 2>&1; then
  cat "$tmp/cpack.log" >&2
  fail "cpack"
  exit 1
fi
debs=("$tmp"/pkg/*.deb)
check "one package built" test "${#debs[@]}" -eq 1
deb=${debs[0]}
echo "built $(basename "$deb")"

echo "== package contents (dpkg-deb -c)"
dpkg-deb -c "$deb" > "$tmp/contents"
for f in "${prefixed[@]}"; do
  check "package holds /usr/$f" grep -q " \./usr/$f\$" "$tmp/contents"
done
check "package holds /$config" grep -q " \./$config\$" "$tmp/contents"
check "all files owned by root" bash -c "! awk '{print \$2}' '$tmp/contents' | grep -v '^root/root\$'"
check "binary is mode 755" grep -q '^-rwxr-xr-x .* \./usr/bin/hullwatch$' "$tmp/contents"
check "configuration is mode 644" grep -q "^-rw-r--r-- .* \./$config\$" "$tmp/contents"
check "copyright is mode 644" \
  grep -q '^-rw-r--r-- .* \./usr/share/doc/hullwatch/copyright$' "$tmp/contents"
check "no staging path leaked" bash -c "! grep -q -e _CPack_Packages -e '$tmp' '$tmp/contents'"

echo "== control data (dpkg-deb -I)"
field() { dpkg-deb -f "$deb" "$1"; }
check "Package: hullwatch" test "$(field Package)" = hullwatch
version=$(sed -n "s/^HULLWATCH_VERSION:STRING=//p" "$build/CMakeCache.txt")
check "Version is the binary's, release 1" test "$(field Version)" = "$version-1"
check "Architecture is the build's" test "$(field Architecture)" = "$(dpkg --print-architecture)"
depends=$(field Depends)
echo "Depends: $depends"
for lib in libc6 libstdc++6 libcurl4 libssl3 libprotobuf32 libzstd1 zlib1g; do
  check "Depends names $lib (shlibdeps)" grep -qw "$lib" <<< "$depends"
done
# The container image installs its runtime libraries by hand: it must name every one the
# package depends on, save those that debian:bookworm already holds.
runtime=$(sed -n '/^FROM debian:bookworm$/,$p' "$src/deploy/docker/Dockerfile")
for pkg in $(tr ',' '\n' <<< "$depends" | sed 's/(.*//; s/|.*//' | tr -d ' '); do
  case $pkg in libc6 | libgcc-s1 | libstdc++6) continue ;; esac
  check "container image installs $pkg" grep -qw -- "$pkg" <<< "$runtime"
done
check "Recommends a Docker engine" grep -q docker.io <<< "$(field Recommends)"
maintainer=$(field Maintainer)
echo "Maintainer: $maintainer"
check "Maintainer is the build's HW_MAINTAINER" \
  test "$maintainer" = "$(sed -n 's/^HW_MAINTAINER:STRING=//p' "$build/CMakeCache.txt")"
check "Maintainer is a name and a real address" \
  bash -c '[[ $1 =~ ^[^\<]+\ \<[^@\ ]+@[^@\ ]+\>$ && $1 != *@localhost* ]]' _ "$maintainer"
check "config is a conffile" test "$(dpkg-deb -I "$deb" conffiles)" = "/$config"
dpkg-deb -e "$deb" "$tmp/control"
for script in postinst prerm postrm; do
  check "$script executable" test -x "$tmp/control/$script"
  check "$script is valid sh" sh -n "$tmp/control/$script"
done
check "postinst reloads systemd" grep -q "daemon-reload" "$tmp/control/postinst"
check "postinst only when systemd runs" grep -q "/run/systemd/system" "$tmp/control/postinst"

# The maintainer scripts on a machine without a running systemd (like this one, or a container
# build) must succeed and do nothing else.
for call in "postinst configure" "postinst configure 0.9.0-1" "prerm remove" "postrm remove"; do
  check "$call succeeds" env PATH=/usr/bin:/bin sh "$tmp/control/${call%% *}" ${call#* }
done

echo "== unpacked package: unit, manual page, completion, binary"
dpkg-deb -x "$deb" "$tmp/root"
unit=$tmp/root/usr/lib/systemd/system/hullwatch.service
check "unit runs /usr/bin/hullwatch" grep -q '^ExecStart=/usr/bin/hullwatch ' "$unit"
for directive in Restart=on-failure NoNewPrivileges=yes ProtectSystem=strict PrivateTmp=yes \
  DynamicUser=yes SupplementaryGroups=docker LogsDirectory=hullwatch; do
  check "unit sets $directive" grep -qx "$directive" "$unit"
done
# The unit's writable folder is the one the example configuration logs to.
log_path=$(sed -n 's/^ *log_path: *\([^ #]*\).*/\1/p' "$tmp/root/$config")
check "example log_path in /var/log/hullwatch" test "$(dirname "$log_path")" = /var/log/hullwatch
# systemd-analyze wants the binary where ExecStart says; point it at the unpacked one.
sed "s#^ExecStart=/usr/bin/#ExecStart=$tmp/root/usr/bin/#" "$unit" > "$tmp/hullwatch.service"
if systemd-analyze verify --man=no "$tmp/hullwatch.service" > "$tmp/verify.log" 2>&1 \
  && ! grep -q . "$tmp/verify.log"; then
  :
else
  cat "$tmp/verify.log" >&2
  fail "systemd-analyze verify reports the unit"
fi
systemd-analyze security --offline=true "$tmp/hullwatch.service" 2>/dev/null | tail -1 || true

man -l -Tutf8 "$tmp/root/usr/share/man/man1/hullwatch.1.gz" 2>/dev/null | col -b > "$tmp/man.txt" || true
check "manual page renders its NAME section" grep -q '^NAME' "$tmp/man.txt"
check "manual page has a whatis line" grep -q 'hullwatch - Prometheus metrics' \
  <(lexgrog "$tmp/root/usr/share/man/man1/hullwatch.1.gz")
for option in --help --scrape_uri --insecure --config --rate_limit_interval --rate_limit_size \
  --use_ratelimit; do
  check "manual page lists $option" grep -q -- "$option" "$tmp/man.txt"
done

# Complete "hullwatch --con<TAB>" with the packaged script and binary.
reply=$(PATH="$tmp/root/usr/bin:/usr/bin:/bin" bash -c '
  source "$1"
  COMP_WORDS=(hullwatch --con); COMP_CWORD=1
  _hullwatch_complete 2>/dev/null || complete -p hullwatch >&2
  printf "%s\n" "${COMPREPLY[@]}"' _ "$tmp/root/usr/share/bash-completion/completions/hullwatch")
check "bash completion offers --config for --con" test "$reply" = "--config"

check "zsh completion is for hullwatch" grep -q '^#compdef hullwatch' \
  "$tmp/root/usr/share/zsh/vendor-completions/_hullwatch"
copyright=$tmp/root/usr/share/doc/hullwatch/copyright
check "copyright file is machine-readable" \
  grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' "$copyright"
check "copyright names the Apache-2.0 licence for all files" \
  bash -c "grep -qx 'Files: \*' '$copyright' && grep -qx 'License: Apache-2.0' '$copyright'"
if [ -r /usr/share/common-licenses/Apache-2.0 ]; then
  check "LICENSE is the Apache License 2.0" cmp -s "$src/LICENSE" /usr/share/common-licenses/Apache-2.0
fi
check "packaged binary is stripped" \
  bash -c "! readelf -SW '$tmp/root/usr/bin/hullwatch' | grep -q -e '\.symtab' -e '\.debug_'"
check "packaged binary answers --help" env -i "$tmp/root/usr/bin/hullwatch" --help \
  > /dev/null 2>&1

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all package checks passed"
