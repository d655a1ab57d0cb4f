#!/usr/bin/env bash
# Installs the Debian packages Vorn Core needs. Idempotent: only packages that
# are missing are installed.
#   contrib/install-deps.sh        what building and running the programs needs
#                                  (./run.sh)
#   contrib/install-deps.sh test   that and what the tests, benchmarks, fuzzing,
#                                  sanitizers and the Windows layer need (./test.sh)
set -euo pipefail

PKGS=(
  build-essential cmake ninja-build pkg-config git
  libboost-thread-dev libboost-date-time-dev libboost-system-dev
  libevent-dev libleveldb-dev libdb5.3++-dev libsqlite3-dev libzmq3-dev
  libsecp256k1-dev libunivalue-dev libssl-dev librust-blake3-dev libfmt-dev
  libminiupnpc-dev libsystemd-dev
  qtbase5-dev qttools5-dev qttools5-dev-tools libqt5svg5-dev libqrencode-dev
  fonts-dejavu-core curl openssl
)

TEST_PKGS=(
  libgtest-dev libgmock-dev libbenchmark-dev googletest
  python3 python3-zmq python3-cryptography b3sum xvfb xauth dbus-daemon trayer openbox strace
  imagemagick fonts-noto-mono zbar-tools x11-utils xdotool
  clang-14 libclang-rt-14-dev valgrind
  python3-ecdsa db5.3-util sqlite3
  g++-mingw-w64-x86-64-posix wine wine64
  help2man dpkg-dev lintian systemd bash-completion desktop-file-utils logrotate man-db
)

case "${1:-}" in
  "") ;;
  test) PKGS+=("${TEST_PKGS[@]}") ;;
  *) echo "usage: $0 [test]" >&2; exit 2 ;;
esac

missing=()
for p in "${PKGS[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

echo "Installing missing packages: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
