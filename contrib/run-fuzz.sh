#!/usr/bin/env bash
# Builds the fuzz targets of src/test/fuzz in the one clang tree with
# libFuzzer, ASan and UBSan that also holds the sanitized unit tests
# (contrib/build-san.sh: build-san/, or SAN_BUILD_DIR), then runs every target
# in parallel: first over its seed corpus, then fuzzing for FUZZ_SECONDS
# (default 5) from a fixed seed (FUZZ_SEED, default 1). New inputs go to a
# temporary directory, never into the tree. Each target counts as one test;
# the last line is "fuzz: N passed, N failed".
#
#   contrib/run-fuzz.sh                  # build and run all targets
#   contrib/run-fuzz.sh tinyformat psbt  # only these targets
#   SAN_SKIP_BUILD=1 contrib/run-fuzz.sh # the tree is already built
set -uo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${SAN_BUILD_DIR:-build-san}
SECONDS_PER_TARGET=${FUZZ_SECONDS:-5}
SEED=${FUZZ_SEED:-1}
CORPUS_DIR=src/test/fuzz/corpus

if [ -z "${SAN_SKIP_BUILD:-}" ]; then
  build_targets=()
  for t in "$@"; do build_targets+=("fuzz_$t"); done
  if ! SAN_BUILD_DIR="$BUILD_DIR" ./contrib/build-san.sh "${build_targets[@]}"; then
    echo "fuzz: 0 passed, 1 failed"; exit 1
  fi
fi

if [ $# -gt 0 ]; then
  targets=("$@")
else
  mapfile -t targets < <(find "$BUILD_DIR/src/test/fuzz" -maxdepth 1 -type f -name 'fuzz_*' -perm -u+x -printf '%f\n' | sed 's/^fuzz_//' | sort)
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=contrib/san-env.sh
source contrib/san-env.sh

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
