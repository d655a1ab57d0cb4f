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
if [ ! -x build/src/vornd ]; then
  echo "Build finished. The node program (vornd) is not part of the tree yet;"
  echo "the libraries and their unit tests are: run ./test.sh to check them."
  exit 0
fi

mkdir -p "$DATADIR"
echo "Starting vornd on regtest with data directory $DATADIR"
echo "Talk to it from another terminal with:"
echo "  build/src/vorn-cli -regtest -datadir=$DATADIR getblockchaininfo"
exec build/src/vornd -regtest -datadir="$DATADIR" "$@"
