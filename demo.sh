#!/usr/bin/env bash
# Installs what is missing, builds, starts three simulated ZORVIK meters (two serial on
# pseudo-terminals, one wireless on loopback UDP) in a private documents folder, and opens Brellan
# against them.
#
# With a display, Brellan runs until you close it. Without one ($DISPLAY unset), everything runs on a
# virtual X server: the window is photographed a few seconds after start-up, then brellan-demo-tour
# opens the window once more, clicks through Flash Capture, Flash Profile and Repeating Profile with
# every meter checked and pictures each page, and the demo ends. The pictures go into
# build/demo-pictures/; `./demo.sh --update-docs` also copies them over README's pictures in docs/.
set -euo pipefail
cd "$(dirname "$0")"
repo=$(pwd)
build_dir="$repo/build"
pictures="$build_dir/demo-pictures"
screenshot="$pictures/screenshot.png"

on_virtual_display=0
update_docs=0
for arg in "$@"; do
    case "$arg" in
        --on-virtual-display) on_virtual_display=1 ;;
        --update-docs) update_docs=1 ;;
        -h|--help) echo "usage: $0 [--update-docs]"; exit 0 ;;
        *) echo "$0: unknown option '$arg'" >&2; echo "usage: $0 [--update-docs]" >&2; exit 2 ;;
    esac
done

if [ "$on_virtual_display" -eq 0 ]; then
    ./scripts/ensure-deps.sh
    cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$build_dir" -j "$(nproc)" --target brellan zorvik-sim brellan-screen-grab brellan-demo-tour
    if [ -z "${DISPLAY:-}" ]; then
        echo "No display: running on a virtual X server."
        exec xvfb-run -a -s "-screen 0 1280x900x24" "$0" --on-virtual-display "$@"
    fi
fi

# A private home: the meters' inventory lists and Brellan's settings live in
# $HOME/Documents/TVR/Inventory, never in the user's own documents folder.
demo_home=$(mktemp -d "${TMPDIR:-/tmp}/brellan-demo.XXXXXX")
sim_pid=""
app_pid=""
cleanup() {
    local status=$?
    if [ -n "$app_pid" ]; then kill "$app_pid" 2>/dev/null || true; wait "$app_pid" 2>/dev/null || true; fi
    if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
    rm -rf "$demo_home"
    exit "$status"
}
trap cleanup EXIT
trap "exit 130" INT TERM
export HOME="$demo_home"
export XDG_CONFIG_HOME="$demo_home/.config"
export XDG_RUNTIME_DIR="$demo_home/runtime"
inventory="$HOME/Documents/TVR/Inventory"
mkdir -p "$inventory" "$XDG_CONFIG_HOME"
mkdir -m 700 "$XDG_RUNTIME_DIR"

# Meter 1 (serial, COM1): all four ranges. Meter 2 (serial, COM2): the friendly name "Bench-B",
# three ranges. Meter 3 (wireless): the first generation, one range. Each has a calibration factor in
# use, so that it shows a light level and its flash captures succeed; a Manual-trigger capture sees a
# flash of 0.5 mA peak, half of the 1 mA range every meter starts on.
# Every meter's light pulses about once a second (10 ms pulses, well above five times the steady
# level on meters 1 and 2, within the 1 mA range), so that Start on the Repeating Profile page shows
# a growing run at once.
"$build_dir/simulator/zorvik-sim" --serial 2 --wireless 1 --inventory "$inventory" --first-ip 127.0.77.2 \
    --meter 1 generation=3 --meter 1 "factors=Visible:1.0e+03:1000,UV-A:5.0e+02:500" --meter 1 factor=1 \
    --meter 1 current=2.4e-6 --meter 1 noise=0.002 \
    --meter 1 pulse-hz=1 --meter 1 pulse=6.0e-5 --meter 1 pulse-ms=10 \
    --meter 2 name=Bench-B --meter 2 generation=2 --meter 2 current=8.0e-7 --meter 2 factor=1 \
    --meter 2 pulse-hz=1.1 --meter 2 pulse=2.0e-5 --meter 2 pulse-ms=10 \
    --meter 3 generation=1 --meter 3 current=3.1e-4 --meter 3 factor=1 \
    --meter 3 pulse-hz=0.9 --meter 3 pulse=6.0e-4 --meter 3 pulse-ms=10 \
    >"$demo_home/zorvik-sim.log" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do
    grep -q "ready" "$demo_home/zorvik-sim.log" 2>/dev/null && break
    kill -0 "$sim_pid" 2>/dev/null || { cat "$demo_home/zorvik-sim.log"; exit 1; }
    sleep 0.1
done
grep "ready" "$demo_home/zorvik-sim.log"

"$build_dir/app/brellan" &
app_pid=$!

if [ "$on_virtual_display" -eq 1 ]; then
    mkdir -p "$pictures"
    # Start-up takes about three seconds (discovery, the start range of every meter, the factor of
    # the selected one); the picture is taken once the live reading runs.
    "$build_dir/app/brellan-screen-grab" "$screenshot" 6000
    echo "Screenshot of the window: $screenshot"
    kill -0 "$app_pid" 2>/dev/null || { echo "Brellan ended early"; exit 1; }
    # The meters' ports are opened exclusively: the tour's window can reach them once this one is gone.
    kill "$app_pid" 2>/dev/null || true
    wait "$app_pid" 2>/dev/null || true
    app_pid=""
    "$build_dir/app/brellan-demo-tour" "$pictures"
    echo "Pictures of the demo:"
    ls -1 "$pictures"/*.png
    if [ "$update_docs" -eq 1 ]; then
        cp "$pictures"/*.png "$repo/docs/"
        echo "Copied into $repo/docs/."
    fi
else
    wait "$app_pid" || true
    app_pid=""
fi
