#!/usr/bin/env bash
# Builds the clang tree of contrib/build-san.sh (ASan, UBSan, LeakSanitizer;
# build-san/, or SAN_BUILD_DIR) and runs the whole CTest suite and the whole
# functional suite (its vornd, vorn-cli, vorn-tx and vorn-qt, the GUI tests
# gui_*.py on their own displays) under it. Any sanitizer
# report ends the reporting process with a failure: a unit test fails, and
# the functional framework fails a test whose node wrote a report to its
# stderr. The last line is "san: N passed, N failed".
#
#   contrib/run-sanitized.sh                        # build and run everything
#   SAN_UNIT_REGEX='^RpcRawTx' contrib/run-sanitized.sh     # only these unit tests
#   SAN_FUNCTIONAL='rpc_rawtransaction.py' contrib/run-sanitized.sh
#   SAN_SKIP_BUILD=1 contrib/run-sanitized.sh       # the tree is already built
set -uo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${SAN_BUILD_DIR:-build-san}
JOBS=$(nproc)
UNIT_REGEX=${SAN_UNIT_REGEX:-}
read -r -a FUNCTIONAL <<<"${SAN_FUNCTIONAL:-}"
# By default the whole functional suite but the many-node network tests: ten
# sanitized nodes beside the ThreadSanitizer and valgrind stages crowd the
# machine's memory; the g++ lane runs them.
if [ ${#FUNCTIONAL[@]} -eq 0 ]; then
  read -r -a FUNCTIONAL <<<"$(cd "$(dirname "$0")/.." && python3 -c '
import sys
sys.path.insert(0, "test/functional")
import test_runner
print(" ".join(t for t in test_runner.TESTS if not t.startswith("p2p_network")))')"
fi

if [ -z "${SAN_SKIP_BUILD:-}" ]; then
  if ! SAN_BUILD_DIR="$BUILD_DIR" ./contrib/build-san.sh; then
    echo "san: 0 passed, 1 failed"; exit 1
  fi
fi

# shellcheck source=contrib/san-env.sh
source contrib/san-env.sh

passed=0
failed=0
unit_log=$(mktemp)
func_log=$(mktemp)
trap 'rm -f "$unit_log" "$func_log"' EXIT

(cd "$BUILD_DIR" && VORN_TIMEOUT_FACTOR=${VORN_TIMEOUT_FACTOR:-3} ctest -j"$JOBS" --output-on-failure ${UNIT_REGEX:+-R "$UNIT_REGEX"}) 2>&1 | tee "$unit_log"
summary=$(grep -E '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$unit_log" | tail -n1)
if [ -n "$summary" ]; then
  total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$summary")
  nfail=$(sed -E 's/.*passed, ([0-9]+) tests? failed.*/\1/' <<<"$summary")
  passed=$((passed + total - nfail))
  failed=$((failed + nfail))
else
  echo "san: ctest produced no summary"
  failed=$((failed + 1))
fi

# Sanitized nodes run several times slower, beside the other stages: the
# framework's waits stretch by VORN_TIMEOUT_FACTOR as under ThreadSanitizer.
VORN_TIMEOUT_FACTOR=${VORN_TIMEOUT_FACTOR:-3} python3 test/functional/test_runner.py --build-dir "$BUILD_DIR" -j "$JOBS" --timeout 600 "${FUNCTIONAL[@]}" 2>&1 | tee "$func_log"
line=$(grep -E '^[0-9]+ passed, [0-9]+ failed' "$func_log" | tail -n1)
if [ -n "$line" ]; then
  passed=$((passed + $(awk '{print $1}' <<<"$line")))
  failed=$((failed + $(awk '{print $3}' <<<"$line")))
else
  echo "san: functional tests produced no summary"
  failed=$((failed + 1))
fi

echo "san: $passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
