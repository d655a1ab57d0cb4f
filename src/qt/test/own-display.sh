#!/bin/sh
# Runs a command on an X server of its own: Xvfb picks a free display number
# itself (-displayfd), so tests started side by side never share or race for
# one. With --tray, trayer is started first as the display's system tray;
# with --wm, openbox manages the display's windows (they get frames and title
# bars); --screen WIDTHxHEIGHT sets the screen's size (1280x1024 otherwise).
# Without openbox installed, --wm ends the script with 77 (CTest's skip code).
# Usage: own-display.sh [--tray] [--wm] [--screen WIDTHxHEIGHT] command [args...]
set -u
tray=0
wm=0
screen=1280x1024
while :; do
    case "${1:-}" in
    --tray) tray=1; shift ;;
    --wm) wm=1; shift ;;
    --screen) screen=$2; shift 2 ;;
    *) break ;;
    esac
done

if [ "$wm" = 1 ] && ! command -v openbox >/dev/null 2>&1; then
    echo "own-display.sh: no window manager: openbox is not installed (contrib/install-deps.sh test)" >&2
    exit 77
fi

dir=$(mktemp -d "${TMPDIR:-/tmp}/own-display.XXXXXX") || exit 1
# -noreset: by default the server resets when its last client leaves, and a
# client connecting meanwhile is refused. The first client may be only the
# probe below that waits for the tray, with trayer about to connect.
Xvfb -displayfd 3 -screen 0 "${screen}x24" -nolisten tcp -noreset 3>"$dir/display" 2>"$dir/xvfb.log" &
xvfb=$!
helper=
manager=
cleanup() {
    [ -n "$helper" ] && kill "$helper" 2>/dev/null
    [ -n "$manager" ] && kill "$manager" 2>/dev/null
    kill "$xvfb" 2>/dev/null
    wait "$xvfb" 2>/dev/null
    rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

# Waits up to a minute until the command succeeds; ends the script when the
# process (pid $1, log $2, name $3) exits first or the time runs out.
wait_for() {
    pid=$1 log=$2 what=$3
    shift 3
    tries=0
    until "$@" >/dev/null 2>&1; do
        if ! kill -0 "$pid" 2>/dev/null || [ "$tries" -ge 600 ]; then
            echo "own-display.sh: $what did not start" >&2
            cat "$log" >&2
            exit 1
        fi
        tries=$((tries + 1))
        sleep 0.1
    done
}

# The server writes its display number and a newline once it takes clients.
wait_for "$xvfb" "$dir/xvfb.log" Xvfb grep -q '^[0-9][0-9]*$' "$dir/display"
DISPLAY=:$(head -n 1 "$dir/display")
export DISPLAY
unset XAUTHORITY

if [ "$wm" = 1 ]; then
    # An empty configuration: openbox's defaults, whatever the home holds.
    printf '<openbox_config xmlns="http://openbox.org/3.4/rc"/>\n' >"$dir/rc.xml"
    openbox --sm-disable --config-file "$dir/rc.xml" >"$dir/openbox.log" 2>&1 &
    manager=$!
    # The manager announces itself on the root window once it manages it.
    wait_for "$manager" "$dir/openbox.log" openbox sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"'
    # Tells the command that its windows get frames.
    VORN_WINDOW_MANAGER=openbox
    export VORN_WINDOW_MANAGER
fi

if [ "$tray" = 1 ]; then
    trayer --edge top --align right >"$dir/trayer.log" 2>&1 &
    helper=$!
    wait_for "$helper" "$dir/trayer.log" trayer xwininfo -name panel
fi

"$@"
