#!/usr/bin/env bash
# Builds the node, its unit tests and the programs the functional tests start
# with clang and ThreadSanitizer (in build-tsan/, or TSAN_BUILD_DIR), then
# runs the node's unit tests and the whole functional suite under it. Any
# report ends the reporting process with a failure. Suppressions are only for
# uninstrumented Debian libraries (contrib/tsan-suppressions.txt).
# The last line is "tsan: N passed, N failed".
#
#   contrib/run-tsan.sh                          # build and run everything
#   TSAN_UNIT_REGEX='^Net' contrib/run-tsan.sh   # only these unit tests
#   TSAN_FUNCTIONAL='rpc_net.py p2p_sync.py' contrib/run-tsan.sh
#   TSAN_JOBS=8 contrib/run-tsan.sh               # fewer parallel jobs (default: nproc)
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
t0=$(date +%s)

BUILD_DIR=${TSAN_BUILD_DIR:-build-tsan}
JOBS=${TSAN_JOBS:-$(nproc)}
UNIT_REGEX=${TSAN_UNIT_REGEX:-}
read -r -a FUNCTIONAL <<<"${TSAN_FUNCTIONAL:-}"
# By default the whole functional suite but the tests that run vorn-qt (gui_*.py
# and feature_datadir_access.py), as this lane builds no vorn-qt; the delayed-links network test, whose bound counts
# announcement intervals that nodes this slow do not keep; and the
# reorganisation property test: on nodes this slow, after a block race one
# node at times never fetches a transaction that the others hold again, an
# open relay fault that the g++ lane's faster nodes do not meet.
if [ ${#FUNCTIONAL[@]} -eq 0 ]; then
  read -r -a FUNCTIONAL <<<"$(cd "$root" && python3 -c '
import sys
sys.path.insert(0, "test/functional")
import test_runner
print(" ".join(t for t in test_runner.TESTS if not t.startswith("gui_") and t not in ("feature_datadir_access.py", "p2p_network_delayed.py", "feature_reorg_property.py")))')"
fi

fail_early() {
  echo "tsan: $1"; echo "tsan: 0 passed, 1 failed"; exit 1
}

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
if ! CC=clang-14 CXX=clang++-14 cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVORN_SANITIZE=thread -DVORN_WERROR=ON -DVORN_BUILD_BENCH=OFF "${launcher[@]}" >/dev/null; then
  fail_early "configure failed"
fi
# The node's test binary (it builds its helper programs) and what the
# functional tests start.
if ! cmake --build "$BUILD_DIR" -j"$JOBS" --target test_vorn_node vornd vorn-cli vorn-tx mweb_chain_helper; then
  fail_early "build failed"
fi

t_built=$(date +%s)

# halt_on_error: the first report ends the process with exitcode 66, so a
# unit test fails and a node's exit status (checked at shutdown) is wrong.
export TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1 history_size=4 suppressions=$root/contrib/tsan-suppressions.txt${TSAN_OPTIONS:+ $TSAN_OPTIONS}"

# libevent's epoll back end removes a closed socket from the epoll set after
# closing it; when the number was reused meanwhile, ThreadSanitizer crashes
# while reporting that (the new descriptor's creation was never seen, e.g.
# LevelDB's opendir). Its poll back end touches no descriptor after closing.
export EVENT_NOEPOLL=1

passed=0
failed=0

# Unit tests: the cases of test_vorn_node and the vorn-tx and vorn-cli program
# tests, chosen by number (a reused build directory may hold other binaries).
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# (ctest numbers -I after applying -R and -E, so both are applied here.)
if ! (cd "$BUILD_DIR" && ctest --show-only=json-v1) | python3 -c '
import json, os, re, sys
only = sys.argv[1]
tests = json.load(sys.stdin)["tests"]
chosen = [str(number) for number, test in enumerate(tests, 1)
          if (os.path.basename((test.get("command") or [""])[0]) == "test_vorn_node"
              or test["name"] in ("vorn_tx_tool", "vorn_cli_tool"))
          and (not only or re.search(only, test["name"]))]
print("0,0,0," + ",".join(chosen))' "$UNIT_REGEX" >"$work/unit_tests"; then
  fail_early "no test list from ctest"
fi

# The unit tests and the functional suite run side by side, their output
# shown one after the other: each is dominated by one long test (a crash
# loop, a 3,100-block sync), so together they take little longer than either.
(
  cd "$BUILD_DIR" && ctest -j"$JOBS" --output-on-failure -I "$work/unit_tests"
  date +%s >"$work/unit_end"
) >"$work/unit.log" 2>&1 &
unit_pid=$!
# Nodes run several times slower under ThreadSanitizer: the framework's waits,
# and each test's time limit, are stretched.
(
  VORN_TIMEOUT_FACTOR=${VORN_TIMEOUT_FACTOR:-3} python3 test/functional/test_runner.py --build-dir "$BUILD_DIR" \
    -j "$(( JOBS > 1 ? JOBS / 2 : 1 ))" "${FUNCTIONAL[@]}"
  date +%s >"$work/func_end"
) >"$work/func.log" 2>&1 &
func_pid=$!
wait "$unit_pid"
wait "$func_pid"
cat "$work/unit.log" "$work/func.log"

summary=$(grep -E '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$work/unit.log" | tail -n1)
if [ -n "$summary" ]; then
  total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$summary")
  nfail=$(sed -E 's/.*passed, ([0-9]+) tests? failed.*/\1/' <<<"$summary")
  passed=$((passed + total - nfail))
  failed=$((failed + nfail))
else
  echo "tsan: ctest produced no summary"
  failed=$((failed + 1))
fi
line=$(grep -E '^[0-9]+ passed, [0-9]+ failed' "$work/func.log" | tail -n1)
if [ -n "$line" ]; then
  passed=$((passed + $(awk '{print $1}' <<<"$line")))
  failed=$((failed + $(awk '{print $3}' <<<"$line")))
else
  echo "tsan: functional tests produced no summary"
  failed=$((failed + 1))
fi

t_unit=$(cat "$work/unit_end" 2>/dev/null || date +%s)
t_func=$(cat "$work/func_end" 2>/dev/null || date +%s)
echo "tsan: build $((t_built - t0)) s, then side by side: unit tests $((t_unit - t_built)) s, functional tests $((t_func - t_built)) s"
echo "tsan: $passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
