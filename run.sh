#!/usr/bin/env bash
# Installs what is missing, builds the four programs and starts vornd on
# regtest in the foreground, with its data directory under the checkout.
# Extra arguments are passed to vornd. Unless they say where to listen
# (-bind, -whitebind; -rpcbind with -rpcallowip), the node listens on the
# loopback address only.
set -euo pipefail
cd "$(dirname "$0")"

./contrib/install-deps.sh
# A tree configured before (by ./test.sh or an earlier start) regenerates
# itself when a build file changes.
[ -f build/build.ninja ] || ./contrib/configure.sh build >/dev/null
cmake --build build -j"$(nproc)" --target vornd vorn-cli vorn-tx vorn-qt

# The RPC server listens on the loopback addresses unless -rpcbind and
# -rpcallowip say otherwise; P2P is held to 127.0.0.1 here unless the
# arguments bind it themselves.
listen_args=(-bind=127.0.0.1)
for arg in "$@"; do
  case "$arg" in
    -bind=* | -whitebind=* | --bind=* | --whitebind=*) listen_args=() ;;
  esac
done

DATADIR="$PWD/.vorn-regtest"
mkdir -p "$DATADIR"
COOKIE="$DATADIR/regtest/.cookie"
echo "Starting vornd on regtest with data directory $DATADIR (listening on 127.0.0.1 only)"
echo "Talk to it from another terminal with:"
echo "  build/src/vorn-cli -regtest -datadir=\"$DATADIR\" getmininginfo"
echo "  curl --user \"\$(cat \"$COOKIE\")\" --data-binary '{\"jsonrpc\":\"1.0\",\"id\":1,\"method\":\"getmininginfo\",\"params\":[]}' -H 'content-type: text/plain;' http://127.0.0.1:19443/"
echo "Mine blocks with generatetoaddress, e.g.:"
echo "  build/src/vorn-cli -regtest -datadir=\"$DATADIR\" generatetoaddress 101 rvn1qft5p2uhsdcdc3l2ua4ap5qqfg4pjaqlp250x7us7a8qqhrxrxfsqhulet5"
echo "Stop it with Ctrl-C or with:"
echo "  build/src/vorn-cli -regtest -datadir=\"$DATADIR\" stop"
exec build/src/vornd -regtest -datadir="$DATADIR" "${listen_args[@]}" "$@"
