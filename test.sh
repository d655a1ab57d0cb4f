#!/usr/bin/env bash
# Installs what is missing, builds Vorn Core, checks the include layering and
# runs every unit and functional test. Ends with one line "N passed, N failed".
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
  fsum=$(grep -E '^[0-9]+ passed, [0-9]+ failed' "$func_log" | tail -n1)
  if [ -n "$fsum" ]; then
    passed=$((passed + $(awk '{print $1}' <<<"$fsum")))
    failed=$((failed + $(awk '{print $3}' <<<"$fsum")))
  else
    echo "functional tests produced no summary"
    failed=$((failed + 1))
  fi
  rm -f "$func_log"
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
