#!/usr/bin/env bash
# Installs what is missing, builds Vorn Core and starts vornd on regtest in
# the foreground, with its data directory under the checkout.
# Extra arguments are passed to vornd.
set -euo pipefail
cd "$(dirname "$0")"

./contrib/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"

DATADIR="$PWD/.vorn-regtest"
mkdir -p "$DATADIR"
COOKIE="$DATADIR/regtest/.cookie"
echo "Starting vornd on regtest with data directory $DATADIR"
echo "Talk to it from another terminal with:"
echo "  build/src/vorn-cli -regtest -datadir=$DATADIR getmininginfo"
echo "  curl --user \"\$(cat $COOKIE)\" --data-binary '{\"jsonrpc\":\"1.0\",\"id\":1,\"method\":\"getmininginfo\",\"params\":[]}' -H 'content-type: text/plain;' http://127.0.0.1:19443/"
echo "Mine blocks with generatetoaddress, e.g.:"
echo "  build/src/vorn-cli -regtest -datadir=$DATADIR generatetoaddress 101 rvn1qft5p2uhsdcdc3l2ua4ap5qqfg4pjaqlp250x7us7a8qqhrxrxfsqhulet5"
echo "Stop it with Ctrl-C or the \"stop\" command."
exec build/src/vornd -regtest -datadir="$DATADIR" "$@"
