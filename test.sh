#!/usr/bin/env bash
# Installs what is missing, builds Vorn Core, checks the include layering,
# runs every unit and functional test, then every fuzz target briefly
# (contrib/run-fuzz.sh). Ends with one line "N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")"

./contrib/install-deps.sh || { echo "dependency installation failed"; echo "0 passed, 1 failed"; exit 1; }

JOBS=$(nproc)
BUILD_DIR=${BUILD_DIR:-build}

if ! cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null; then
  echo "configure failed"; echo "0 passed, 1 failed"; exit 1
fi
if ! cmake --build "$BUILD_DIR" -j"$JOBS"; then
  echo "build failed"; echo "0 passed, 1 failed"; exit 1
fi

passed=0
failed=0

# Adds the counts of a runner's last "<prefix>N passed, N failed" line.
add_summary() {
  local log=$1 prefix=$2 name=$3 line
  line=$(grep -E "^${prefix}[0-9]+ passed, [0-9]+ failed" "$log" | tail -n1)
  if [ -n "$line" ]; then
    line=${line#"$prefix"}
    passed=$((passed + $(awk '{print $1}' <<<"$line")))
    failed=$((failed + $(awk '{print $3}' <<<"$line")))
  else
    echo "$name produced no summary"
    failed=$((failed + 1))
  fi
}

# No #include may point against the library graph (one test).
if ./contrib/check-layering.sh; then
  passed=$((passed + 1))
else
  failed=$((failed + 1))
fi

ctest_log=$(mktemp)
(cd "$BUILD_DIR" && ctest -j"$JOBS" --output-on-failure) 2>&1 | tee "$ctest_log"
summary=$(grep -E '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$ctest_log" | tail -n1)
if [ -n "$summary" ]; then
  total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$summary")
  nfail=$(sed -E 's/.*passed, ([0-9]+) tests? failed.*/\1/' <<<"$summary")
  passed=$((passed + total - nfail))
  failed=$((failed + nfail))
else
  echo "ctest produced no summary"
  failed=$((failed + 1))
fi
rm -f "$ctest_log"

if [ -x test/functional/test_runner.py ] && [ -e "$BUILD_DIR/src/vornd" ]; then
  func_log=$(mktemp)
  python3 test/functional/test_runner.py --build-dir "$BUILD_DIR" -j "$JOBS" 2>&1 | tee "$func_log"
  add_summary "$func_log" "" "functional tests"
  rm -f "$func_log"
fi

# Fuzz targets: a clang build with libFuzzer, ASan and UBSan (build-fuzz/);
# each target runs over its seed corpus and then fuzzes for a few seconds.
fuzz_log=$(mktemp)
./contrib/run-fuzz.sh 2>&1 | tee "$fuzz_log"
add_summary "$fuzz_log" "fuzz: " "fuzz targets"
rm -f "$fuzz_log"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
