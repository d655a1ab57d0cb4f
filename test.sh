#!/usr/bin/env bash
# Installs what is missing, checks the include layering, then runs the
# stages, each printing its wall time and adding its "N passed, N failed":
#   gcc       g++ build (warnings as errors), every unit and functional test,
#             the README's commands (test/readme_test.py)
#   san       clang build with ASan+UBSan and libFuzzer (build-san/,
#             warnings as errors), every unit and functional test under it
#             (contrib/run-sanitized.sh)
#   tsan      clang build with ThreadSanitizer (contrib/run-tsan.sh)
#   valgrind  memcheck over the JSON-driving tests of the g++ build
#             (contrib/run-valgrind.sh)
#   fuzz      every fuzz target of build-san/ briefly (contrib/run-fuzz.sh)
#   win       the Windows layer cross-built with mingw-w64 (build-win/), its
#             tests under wine64 (contrib/run-win.sh); beside the other lanes
#   pkg       the Debian packages vornd and vorn-qt of the g++ tree, the
#             operator files and manual in them, installed and removed on
#             this machine as root (test/packaging_test.py), once the g++
#             tree is built
# The san build starts beside the g++ build; the san tests and fuzzing follow
# it. Once the g++ tree is built, its tests then valgrind run beside the tsan
# stage. Each stage's output is printed when all are done. Ends with one line
# "N passed, N failed". STAGES (default "gcc san tsan valgrind fuzz win") picks
# stages, e.g. STAGES="gcc valgrind" ./test.sh.
set -uo pipefail
cd "$(dirname "$0")"

./contrib/install-deps.sh test || { echo "dependency installation failed"; echo "0 passed, 1 failed"; exit 1; }

JOBS=$(nproc)
BUILD_DIR=${BUILD_DIR:-build}
read -r -a STAGE_LIST <<<"${STAGES:-gcc san tsan valgrind fuzz win pkg}"
logs=$(mktemp -d)
# Every test's temporary files go under one directory, removed at the end even
# when a test was killed before it could clean up.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/vorn-tests.XXXXXX")
export TMPDIR=$scratch
trap 'rm -rf "$logs" "$scratch"' EXIT

wanted() {
  local s
  for s in "${STAGE_LIST[@]}"; do [ "$s" = "$1" ] && return 0; done
  return 1
}

# Runs stage $1 (command $2...) with its output in $logs/$1.log and its wall
# time in $logs/$1.time.
run_stage() {
  local name=$1 start=$SECONDS
  shift
  echo "stage $name: started"
  "$@" >"$logs/$name.log" 2>&1
  echo $((SECONDS - start)) >"$logs/$name.time"
  echo "stage $name: done in $((SECONDS - start)) s"
}

# The counts of a stage's last "<prefix>N passed, N failed" line.
passed=0
failed=0
add_summary() {
  local log=$1 prefix=$2 name=$3 line
  line=$(grep -aE "^${prefix}[0-9]+ passed, [0-9]+ failed" "$log" | tail -n1)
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

# The g++ tree: the gcc stage's tests and the valgrind stage run from it.
gcc_build() {
  ./contrib/configure.sh "$BUILD_DIR" >/dev/null || { echo "gcc: configure failed"; return 1; }
  cmake --build "$BUILD_DIR" -j"$JOBS" || { echo "gcc: build failed"; return 1; }
}

gcc_tests() {
  local ctest_log func_log summary total nfail p=0 f=0 line home
  ctest_log=$(mktemp)
  func_log=$(mktemp)
  # Unit tests write only below their own temporary directories: an empty
  # home shows one that falls back to the default data directory.
  home=$(mktemp -d)
  (cd "$BUILD_DIR" && HOME="$home" ctest -j"$JOBS" --output-on-failure) 2>&1 | tee "$ctest_log"
  summary=$(grep -E '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$ctest_log" | tail -n1)
  if [ -n "$summary" ]; then
    total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$summary")
    nfail=$(sed -E 's/.*passed, ([0-9]+) tests? failed.*/\1/' <<<"$summary")
    p=$((total - nfail))
    f=$nfail
  else
    echo "gcc: ctest produced no summary"
    f=1
  fi
  if [ -e "$home/.vorn" ]; then
    echo "gcc: a unit test wrote to the default data directory:"
    find "$home/.vorn" -type f | head -n 5
    f=$((f + 1))
  fi
  rm -rf "$home"
  python3 test/functional/test_runner.py --build-dir "$BUILD_DIR" -j "$JOBS" 2>&1 | tee "$func_log"
  line=$(grep -E '^[0-9]+ passed, [0-9]+ failed' "$func_log" | tail -n1)
  if [ -n "$line" ]; then
    p=$((p + $(awk '{print $1}' <<<"$line")))
    f=$((f + $(awk '{print $3}' <<<"$line")))
  else
    echo "gcc: functional tests produced no summary"
    f=$((f + 1))
  fi
  # The README's commands against ./run.sh's node, after the functional
  # suite: they use the fixed regtest ports.
  python3 test/readme_test.py --build-dir "$BUILD_DIR" 2>&1 | tee "$func_log"
  line=$(grep -E '^readme: [0-9]+ passed, [0-9]+ failed' "$func_log" | tail -n1)
  if [ -n "$line" ]; then
    p=$((p + $(awk '{print $2}' <<<"$line")))
    f=$((f + $(awk '{print $4}' <<<"$line")))
  else
    echo "gcc: the README test produced no summary"
    f=$((f + 1))
  fi
  rm -f "$ctest_log" "$func_log"
  echo "gcc: $p passed, $f failed"
}

gcc_stage() {
  gcc_build || { echo "gcc: 0 passed, 1 failed"; : >"$logs/gcc.built"; return 1; }
  : >"$logs/gcc.built"
  wanted gcc && gcc_tests
  return 0
}

# Lane 2: the clang trees. The san build serves both the san and fuzz stages.
clang_lane() {
  if wanted san || wanted fuzz; then
    run_stage san-build ./contrib/build-san.sh
    if ! grep -q 'build-san: .* failed' "$logs/san-build.log"; then
      wanted san && run_stage san env SAN_SKIP_BUILD=1 ./contrib/run-sanitized.sh
      wanted fuzz && run_stage fuzz env SAN_SKIP_BUILD=1 ./contrib/run-fuzz.sh
    fi
  fi
}

# Lane 1: the g++ tree, its tests, then valgrind over it. Once the g++ build
# is done, the tsan stage (its own clang build, then its tests) starts beside
# them, so that no more than two builds share the machine.
gcc_lane() {
  local gcc_pid=""
  if wanted gcc || wanted valgrind || wanted pkg; then
    run_stage gcc gcc_stage &
    gcc_pid=$!
    until [ -f "$logs/gcc.built" ] || ! kill -0 "$gcc_pid" 2>/dev/null; do sleep 1; done
  fi
  if wanted tsan; then
    run_stage tsan ./contrib/run-tsan.sh &
  fi
  if wanted pkg && [ -f "$logs/gcc.built" ] && ! grep -q '^gcc: 0 passed, 1 failed' "$logs/gcc.log" 2>/dev/null; then
    run_stage pkg python3 test/packaging_test.py --build-dir "$BUILD_DIR" &
  fi
  if [ -n "$gcc_pid" ]; then
    wait "$gcc_pid"
    if wanted valgrind && ! grep -q '^gcc: 0 passed, 1 failed' "$logs/gcc.log"; then
      # The lanes share the machine: half the cores for memcheck's jobs.
      run_stage valgrind env VALGRIND_SKIP_BUILD=1 VALGRIND_JOBS=$(((JOBS + 1) / 2)) ./contrib/run-valgrind.sh
    fi
  fi
  wait
}

total_start=$SECONDS
gcc_lane &
gcc_pid=$!
clang_lane &
clang_pid=$!
if wanted win; then
  run_stage win env WIN_JOBS=$(((JOBS + 3) / 4)) ./contrib/run-win.sh &
fi
wait

# Whether a stage failed: a failed san build, any other stage's "N failed"
# above 0 or no such line at all.
stage_failed() {
  local line
  if [ "$1" = san-build ]; then
    grep -q 'build-san: .* failed' "$logs/$1.log"
    return
  fi
  line=$(grep -aE "^$1: [0-9]+ passed, [0-9]+ failed" "$logs/$1.log" | tail -n1)
  [ -z "$line" ] || [ "$(awk '{print $4}' <<<"$line")" != 0 ]
}

# The lines naming what failed in a stage's log: ctest's list, the functional
# and README runners' verdicts, valgrind's and the fuzzers' jobs, and the
# stages' own complaints.
failure_lines() {
  awk '
    /^The following tests FAILED:/ { inlist = 1; next }
    inlist && /^[[:space:]]+[0-9]+ - / { print; next }
    { inlist = 0 }
    /^[^[:space:]]+[[:space:]]+(failed|timeout)[[:space:]]+[0-9.]+ s$/ { print "  " $0 }
    /^FAIL / || /: FAILED \(exit/ || /produced no summary|build failed|configure failed|did not run|timed out after/ { print "  " $0 }
  ' "$1" | head -n 40
}

# What the failed tests printed, as the stage's log holds it: under each
# failed CTest test its assertion messages (a GoogleTest failure and the lines
# up to the test's end), else its last lines; under each failed functional
# test its first lines. A run's visible tail then says why, not only what.
failure_output() {
  awk '
    function flush() {
      if (name == "") return
      print "--- " name
      if (nfail > 0) {
        for (i = 1; i <= nfail && i <= 40; i++) print "  " fail[i]
      } else {
        first = n > 25 ? n - 24 : 1
        for (i = first; i <= n; i++) print "  " buf[i]
      }
      name = ""; n = 0; nfail = 0; infail = 0; isfunc = 0; shown++
    }
    /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: / {
      flush()
      if ($0 ~ /\*\*\*|Failed|Exception|Timeout|SEGFAULT|Subprocess/ && $0 !~ / Passed /) name = $0
      next
    }
    /^[^[:space:]]+[[:space:]]+(passed|failed|timeout|skipped)[[:space:]]+[0-9.]+ s$/ {
      flush()
      if ($2 != "passed" && $2 != "skipped") { name = $0; isfunc = 1 }
      next
    }
    /^ +Start +[0-9]+: / { next }
    /^[0-9]+% tests passed/ || /^[0-9]+ passed, [0-9]+ failed/ || /^The following tests FAILED:/ { flush(); next }
    name != "" && shown < 6 {
      if (isfunc) { if (n < 30) buf[++n] = $0; next }
      buf[++n] = $0
      if ($0 ~ /: Failure$|^\[  FAILED  \]|runtime error:|ERROR: AddressSanitizer|WARNING: ThreadSanitizer|Assertion .* failed/) infail = 1
      if (infail && nfail < 40) fail[++nfail] = $0
      if ($0 ~ /^\[       OK \]|^\[  FAILED  \]/) infail = 0
    }
    END { flush() }
  ' "$1" | head -n 150
}

# Stages that passed are printed first and those with failures last, so that
# the end of the output shows what went wrong.
failing_stages=()
for stage in gcc san-build san tsan valgrind fuzz win pkg; do
  [ -f "$logs/$stage.log" ] || continue
  if stage_failed "$stage"; then
    failing_stages+=("$stage")
    continue
  fi
  echo "===== stage $stage ====="
  cat "$logs/$stage.log"
done
for stage in "${failing_stages[@]}"; do
  echo "===== stage $stage ====="
  cat "$logs/$stage.log"
done
if [ "${#failing_stages[@]}" -gt 0 ]; then
  echo "===== failures ====="
  for stage in "${failing_stages[@]}"; do
    echo "$stage:"
    lines=$(failure_lines "$logs/$stage.log")
    # Nothing named: the stage's own last lines say what ended it.
    [ -n "$lines" ] || lines=$(tail -n 5 "$logs/$stage.log" | sed 's/^/  /')
    echo "$lines"
  done
  echo "===== what the failed tests printed ====="
  for stage in "${failing_stages[@]}"; do
    out=$(failure_output "$logs/$stage.log")
    [ -n "$out" ] && printf '%s:\n%s\n' "$stage" "$out"
  done
fi
echo "===== summary ====="
for stage in gcc san-build san tsan valgrind fuzz win pkg; do
  [ -f "$logs/$stage.time" ] && echo "stage $stage: $(cat "$logs/$stage.time") s"
done
echo "all stages: $((SECONDS - total_start)) s"

if grep -q 'build-san: .* failed' "$logs/san-build.log" 2>/dev/null; then
  echo "san build failed"
  failed=$((failed + 1))
fi
for stage in gcc san tsan valgrind fuzz win pkg; do
  wanted "$stage" || continue
  if [ -f "$logs/$stage.log" ]; then
    add_summary "$logs/$stage.log" "$stage: " "$stage stage"
  elif ! { [ "$stage" = san ] || [ "$stage" = fuzz ]; } || ! grep -q 'build-san: .* failed' "$logs/san-build.log" 2>/dev/null; then
    echo "$stage stage did not run"
    failed=$((failed + 1))
  fi
done

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
