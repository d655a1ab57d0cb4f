#!/usr/bin/env bash
# Configures the g++ tree (default build/) with the one set of options that
# ./run.sh and ./test.sh share, so that either finds the other's build up to
# date. Extra arguments go to cmake.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-build}
shift || true
exec cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORN_WERROR=ON "$@"
