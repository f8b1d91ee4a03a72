#!/usr/bin/env bash
# Installs what building and running hullwatch needs on Debian 12, and with no argument also what
# its tests, benchmarks and fuzzing need.
#   install-deps.sh               everything (make test)
#   install-deps.sh --build-only  only what builds and runs the program (make run, make install,
#                                 the container image): no daemons, browser or test libraries
# Idempotent: packages already installed are skipped, and nothing runs when all are there.
set -euo pipefail

# Compiler and the program's libraries: all that building and running the binary needs.
BUILD_PKGS=(
  build-essential cmake pkg-config
  libboost1.81-dev
  libcurl4-openssl-dev libssl-dev
  libfyaml-dev
  libsimdjson-dev
  zlib1g-dev libzstd-dev
  libprotobuf-dev protobuf-compiler
  libexpected-dev
)

# Test libraries, the fuzzing compiler, and the peers and tools the tests and benchmarks drive.
TEST_PKGS=(
  git clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  curl openssl ca-certificates procps iproute2 util-linux
  wrk prometheus
  docker.io busybox-static podman
  imagemagick chromium
  groff man-db bash-completion systemd python3-yaml
  gnuplot-nox
)

want=("${BUILD_PKGS[@]}")
case "${1:-}" in
  --build-only) ;;
  "") want+=("${TEST_PKGS[@]}") ;;
  *)
    echo "usage: $0 [--build-only]" >&2
    exit 2
    ;;
esac

missing=()
for p in "${want[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing packages: ${missing[*]}; run as root to install them" >&2
  exit 1
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
APT=(apt-get -o DPkg::Lock::Timeout=600 -q)
"${APT[@]}" update
"${APT[@]}" install -y --no-install-recommends "${missing[@]}"
