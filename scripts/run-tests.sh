#!/usr/bin/env bash
# Runs every test of a configured build: unit and integration tests, real peers included.
set -euo pipefail
build_dir=${1:-build/release}
cd "$build_dir"
ctest --output-on-failure -j2 --timeout 600
