#!/usr/bin/env bash
# Cross-builds the Windows platform layer (win/ into build-win/) with
# mingw-w64 and runs test_vorn_win.exe under wine64, in a wine prefix of its
# own inside the build directory (created once; no network: WINEDLLOVERRIDES
# keeps wine from fetching Mono and Gecko); then compiles every one of our
# sources of vornd, vorn-cli, vorn-tx and their libraries, and every GUI
# source with what Qt's generators make of the forms, headers and bundles,
# for Windows, syntax only
# (contrib/win-syntax-check.py; a host tree for the list of sources is
# configured in $BUILD/host, never built). A failed check counts as one failed test.
# Ends with "win: N passed, N failed".
#   WIN_BUILD_DIR  build directory (default build-win)
#   WIN_JOBS       build jobs (default: all cores)
set -uo pipefail
cd "$(dirname "$0")/.."

BUILD=${WIN_BUILD_DIR:-build-win}
JOBS=${WIN_JOBS:-$(nproc)}

fail() {
  echo "win: $1"
  echo "win: 0 passed, 1 failed"
  exit 1
}

cmake -S win -B "$BUILD" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64.cmake" -DVORN_WERROR=ON >/dev/null ||
  fail "configure failed"
cmake --build "$BUILD" -j"$JOBS" || fail "build failed"

WINE64=/usr/lib/wine/wine64
[ -x "$WINE64" ] || WINE64=$(command -v wine64) || fail "wine64 is not installed"
export WINEPREFIX="$PWD/$BUILD/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i || fail "wineboot failed"
fi

log=$(mktemp)
trap 'rm -f "$log"' EXIT
# A hung test ends the run; the prefix's server and any child it left go with it.
timeout 900 "$WINE64" "$BUILD/test_vorn_win.exe" </dev/null 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
wineserver -k 2>/dev/null

passed=$(sed -nE 's/^\[  PASSED  \] ([0-9]+) tests?\..*/\1/p' "$log" | tail -n1)
failed=$(sed -nE 's/^\[  FAILED  \] ([0-9]+) tests?, listed below.*/\1/p' "$log" | tail -n1)
[ -n "$passed" ] || fail "test_vorn_win.exe ended without a summary (exit status $status)"
failed=${failed:-0}
if [ "$status" -ne 0 ] && [ "$failed" -eq 0 ]; then
  failed=1
fi

if ! python3 contrib/win-syntax-check.py --build-dir "$BUILD/host" --jobs "$JOBS" --gui; then
  echo "win: the Windows syntax check of our sources failed"
  failed=$((failed + 1))
fi
echo "win: $passed passed, $failed failed"
