#!/usr/bin/env bash
# Installs what building, testing and running hullwatch needs on Debian 12.
# Idempotent: packages already installed are skipped, and nothing runs when all are there.
set -euo pipefail

# Build and library stack.
BUILD_PKGS=(
  build-essential cmake pkg-config git
  clang libclang-rt-14-dev
  libboost1.81-dev
  libcurl4-openssl-dev libssl-dev
  libfyaml-dev
  libsimdjson-dev
  zlib1g-dev libzstd-dev
  libprotobuf-dev protobuf-compiler
  libexpected-dev
  libgtest-dev libgmock-dev libbenchmark-dev
)

# Peers and tools the tests and benchmarks drive.
TEST_PKGS=(
  curl openssl ca-certificates procps iproute2 util-linux
  wrk prometheus
  docker.io busybox-static podman
  imagemagick chromium
  groff man-db bash-completion systemd python3-yaml
  gnuplot-nox
)

want=("${BUILD_PKGS[@]}")
if [ "${1:-}" != "--build-only" ]; then
  want+=("${TEST_PKGS[@]}")
fi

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
