#!/usr/bin/env bash
# Runs valgrind's memcheck over the tests that drive JSON (UniValue comes
# from Debian uninstrumented, so the sanitizers do not see into it): the RPC
# command, REST, HTTP-RPC and core_io test suites, the settings and RPC
# client suites, the vorn-cli handlers and vorn-tx's commands, and the
# vorn-cli and vorn-tx programs over their tables of cases; and the zkp
# library's constant-time tests, where a branch or a memory index on a secret
# is a memcheck error (their own suppressions: src/test/zkp_consttime.supp),
# and their positive control, which must be reported.
# Uses the g++ tree (build/, or VALGRIND_BUILD_DIR), building only what
# it runs unless VALGRIND_SKIP_BUILD is set. One job per test suite, all jobs
# in parallel; a job fails on any memcheck error or definite leak. The last
# line is "valgrind: N passed, N failed" (one per job).
#
#   contrib/run-valgrind.sh                      # everything
#   VALGRIND_SUITES='^RpcRawTx' contrib/run-valgrind.sh   # only matching suites
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

BUILD_DIR=${VALGRIND_BUILD_DIR:-build}
JOBS=${VALGRIND_JOBS:-$(nproc)}
ONLY=${VALGRIND_SUITES:-}

if ! command -v valgrind >/dev/null; then
  echo "valgrind: not installed"; echo "valgrind: 0 passed, 1 failed"; exit 1
fi
if [ -z "${VALGRIND_SKIP_BUILD:-}" ]; then
  if ! cmake --build "$BUILD_DIR" -j"$JOBS" --target test_vorn_node test_vorn_common test_vorn_util test_vorn_cli test_vorn_tx test_vorn_zkp vorn-cli vorn-tx; then
    echo "valgrind: build failed"; echo "valgrind: 0 passed, 1 failed"; exit 1
  fi
fi

VALGRIND=(valgrind --tool=memcheck --quiet --error-exitcode=99 --exit-on-first-error=no
  --leak-check=full --show-leak-kinds=definite --errors-for-leak-kinds=definite
  --track-origins=no --num-callers=30 --suppressions="$root/contrib/valgrind.supp")

# Test binaries and the suites of each that run under valgrind (extended regex).
SELECTION=(
  "test_vorn_node:^(Rpc|Rest|HttpRpc|Utxo)"
  "test_vorn_common:^(Core(Json|Read|Write)Test|Rpc|RawTransactionUtil)"
  "test_vorn_util:^(Rpc|SettingsFileTest|ResolveSetting)"
  "test_vorn_cli:."
  "test_vorn_tx:."
  "test_vorn_zkp:^ZkpConstantTime$"
)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One line per job: "<binary> <suite>", or a program name.
jobs_file="$work/jobs"
: >"$jobs_file"
for entry in "${SELECTION[@]}"; do
  bin=${entry%%:*}
  pattern=${entry#*:}
  exe="$BUILD_DIR/src/test/$bin"
  if [ ! -x "$exe" ]; then
    echo "valgrind: $exe is missing"; echo "valgrind: 0 passed, 1 failed"; exit 1
  fi
  "$exe" --gtest_list_tests | grep -E '^[A-Za-z0-9_/]+\.$' | sed 's/\.$//' | sort -u |
    grep -E "$pattern" | { [ -n "$ONLY" ] && grep -E "$ONLY" || cat; } |
    sed "s|^|$bin |" >>"$jobs_file"
done
for program in vorn-cli vorn-tx; do
  if [ -z "$ONLY" ] || grep -qE "$ONLY" <<<"$program"; then
    echo "$program" >>"$jobs_file"
  fi
done
# The positive control of the constant-time tests: memcheck must report its
# deliberate secret-dependent branches (see run_job).
if [ -z "$ONLY" ] || grep -qE "$ONLY" <<<"ZkpConstantTimeControl"; then
  echo "test_vorn_zkp DISABLED_ZkpConstantTimeControl" >>"$jobs_file"
fi

# memcheck with our options, and vorn-cli under it for vorn-cli's own tests
# (its exit code for a memcheck error is one no case expects).
{
  echo '#!/bin/sh'
  printf 'exec'; printf ' %q' "${VALGRIND[@]}"; echo ' "$@"'
} >"$work/vg"
for program in vorn-cli vorn-tx; do
  printf '#!/bin/sh\nexec %q %q "$@"\n' "$work/vg" "$root/$BUILD_DIR/src/$program" >"$work/$program"
  chmod +x "$work/$program"
done
chmod +x "$work/vg"

run_job() {
  local bin=$1 suite=${2:-} name log
  if [ "$bin" = vorn-cli ] || [ "$bin" = vorn-tx ]; then
    name=$bin
    log="$work/$name.log"
    # A case under memcheck on a loaded machine takes many times its own minute.
    TOOL_CASE_TIMEOUT=300 python3 "test/tool/${bin//-/_}.py" "$work/$bin" >"$log" 2>&1
  else
    # Parameterized suites are listed as Prefix/Suite.
    name="$bin.${suite//\//_}"
    log="$work/$name.log"
    local extra=()
    # The library's validity checks that may look at a secret.
    [ "$bin" = test_vorn_zkp ] && extra=(--suppressions="$root/src/test/zkp_consttime.supp")
    # A suite disabled in the plain run is one only memcheck gives meaning to.
    local gtest=(--gtest_filter="$suite.*" --gtest_brief=1)
    [[ "$suite" = DISABLED_* ]] && gtest+=(--gtest_also_run_disabled_tests)
    "$work/vg" "${extra[@]}" "$BUILD_DIR/src/test/$bin" "${gtest[@]}" >"$log" 2>&1
    local rc=$?
    if [ "$suite" = DISABLED_ZkpConstantTimeControl ]; then
      # Passes only when memcheck reported errors (99) and the test saw each one.
      if [ "$rc" = 99 ] && grep -q '^\[  PASSED  \] 1 test' "$log"; then rc=0; else rc=1; fi
    fi
    echo $rc >"$work/$name.rc"
    return
  fi
  echo $? >"$work/$name.rc"
}
export -f run_job
export work BUILD_DIR root

start=$SECONDS
tr '\n' '\0' <"$jobs_file" | xargs -0 -P "$JOBS" -I{} bash -c 'run_job {}'

passed=0
failed=0
while read -r bin suite; do
  if [ -z "$suite" ]; then name=$bin; else name="$bin.${suite//\//_}"; fi
  rc=$(cat "$work/$name.rc" 2>/dev/null || echo 1)
  if [ "$rc" = 0 ]; then
    echo "valgrind $name: passed"
    passed=$((passed + 1))
  else
    echo "valgrind $name: FAILED (exit $rc); end of its log:"
    tail -n 80 "$work/$name.log" | sed 's/^/    /'
    failed=$((failed + 1))
  fi
done <"$jobs_file"
echo "valgrind: $((SECONDS - start)) s for $((passed + failed)) jobs"
echo "valgrind: $passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
