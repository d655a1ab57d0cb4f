#!/usr/bin/env bash
# Configures and builds the one clang-14 tree that serves both the sanitized
# tests and fuzzing (build-san/, or SAN_BUILD_DIR): every library, program,
# unit test and fuzz target under ASan and UBSan (-fno-sanitize-recover) with
# libFuzzer coverage, warnings as errors. The benchmarks are built too (not
# run), so that clang also holds them to no warnings. contrib/run-sanitized.sh and
# contrib/run-fuzz.sh call it; extra arguments are build targets.
# Prints "build-san: configure failed" or "build-san: build failed" and exits
# non-zero on failure.
set -uo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${SAN_BUILD_DIR:-build-san}
JOBS=${SAN_JOBS:-$(nproc)}

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
if ! CC=clang-14 CXX=clang++-14 cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVORN_FUZZ=ON -DVORN_SANITIZE=address,undefined -DVORN_WERROR=ON \
    -DVORN_BUILD_TESTS=ON -DVORN_BUILD_BENCH=ON "${launcher[@]}" >/dev/null; then
  echo "build-san: configure failed"; exit 1
fi
targets=()
[ $# -gt 0 ] && targets=(--target "$@")
if ! cmake --build "$BUILD_DIR" -j"$JOBS" "${targets[@]}"; then
  echo "build-san: build failed"; exit 1
fi
