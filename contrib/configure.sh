#!/usr/bin/env bash
# Configures the g++ tree (default build/) with the one set of options that
# ./run.sh and ./test.sh share, so that either finds the other's build up to
# date. Extra arguments go to cmake.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-build}
shift || true
configure() {
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORN_WERROR=ON "$@"
}
# The first configure of a tree places libzmq's "-isystem" flag (from
# pkg-config) among the include directories, every later one among the
# options: a new tree is configured twice, so that the next configure changes
# no compile line and rebuilds nothing.
if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
  configure "$@" >/dev/null
fi
configure "$@"
