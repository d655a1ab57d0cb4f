#!/usr/bin/env bash
# Builds the fuzz targets of src/test/fuzz with clang, libFuzzer, ASan and
# UBSan (in build-fuzz/, or FUZZ_BUILD_DIR), then runs every target in
# parallel: first over its seed corpus, then fuzzing for FUZZ_SECONDS
# (default 5) from a fixed seed (FUZZ_SEED, default 1). New inputs go to a
# temporary directory, never into the tree. Each target counts as one test;
# the last line is "fuzz: N passed, N failed".
#
#   contrib/run-fuzz.sh                  # build and run all targets
#   contrib/run-fuzz.sh tinyformat psbt  # only these targets
set -uo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${FUZZ_BUILD_DIR:-build-fuzz}
SECONDS_PER_TARGET=${FUZZ_SECONDS:-5}
SEED=${FUZZ_SEED:-1}
JOBS=$(nproc)
CORPUS_DIR=src/test/fuzz/corpus

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
if ! CC=clang-14 CXX=clang++-14 cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVORN_FUZZ=ON -DVORN_BUILD_TESTS=OFF -DVORN_BUILD_BENCH=OFF "${launcher[@]}" >/dev/null; then
  echo "fuzz: configure failed"; echo "fuzz: 0 passed, 1 failed"; exit 1
fi
if ! cmake --build "$BUILD_DIR" -j"$JOBS"; then
  echo "fuzz: build failed"; echo "fuzz: 0 passed, 1 failed"; exit 1
fi

if [ $# -gt 0 ]; then
  targets=("$@")
else
  mapfile -t targets < <(find "$BUILD_DIR/src/test/fuzz" -maxdepth 1 -type f -name 'fuzz_*' -perm -u+x -printf '%f\n' | sed 's/^fuzz_//' | sort)
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}

for t in "${targets[@]}"; do
  mkdir -p "$work/$t/new"
  seeds=()
  [ -d "$CORPUS_DIR/$t" ] && seeds=("$CORPUS_DIR/$t")
  (
    "$BUILD_DIR/src/test/fuzz/fuzz_$t" "$work/$t/new" "${seeds[@]}" \
      -seed="$SEED" -max_total_time="$SECONDS_PER_TARGET" -timeout=30 -rss_limit_mb=4096 \
      -artifact_prefix="$work/$t/" >"$work/$t.log" 2>&1
    echo $? >"$work/$t.rc"
  ) &
done
wait

passed=0
failed=0
for t in "${targets[@]}"; do
  rc=$(cat "$work/$t.rc" 2>/dev/null || echo 1)
  runs=$(grep -aoE '^#[0-9]+' "$work/$t.log" | tail -n1 | tr -d '#')
  if [ "$rc" = 0 ]; then
    echo "fuzz_$t: passed (${runs:-0} runs)"
    passed=$((passed + 1))
  else
    echo "fuzz_$t: FAILED (exit $rc); end of its log:"
    tail -n 60 "$work/$t.log" | sed 's/^/    /'
    failed=$((failed + 1))
  fi
done

echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
