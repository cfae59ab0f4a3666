#!/bin/bash
# The station's own cost while it reads meters: CPU time and resident memory of the brellan-station
# process alone (the simulator and the broker are measured apart and not counted), read from
# /proc/PID/stat and /proc/PID/status.
#
# A simulator with N serial meters on pseudo-terminals, a mosquitto on a loopback port of its own and
# one brellan-station reading every meter at the interval, writing daily files and publishing, all in
# a private folder. After a warm-up (every meter reading), CPU and memory are taken every
# SAMPLE_S seconds for SECONDS seconds; the table shows each sample, and the last lines the whole
# run's CPU % of one core and the resident memory at its first and last sample and its peak.
#
# Usage: bench/station/station_cpu.sh [--build DIR] [--seconds S] [--meters N] [--interval-ms MS]
#                                      [--sample-s S] [--no-mqtt] [--no-files]
# Defaults: build, 60 s, 8 meters, 200 ms, a sample every 10 s. The station's goal is held over 10
# minutes: --seconds 600. STATION_PREFIX="strace -f -c -o FILE" (or another wrapper) runs the station
# under it; the figures are then the wrapper's.
set -euo pipefail

build=build
seconds=60
meters=8
interval=200
sample_s=10
mqtt=yes
files=yes
while [[ $# -gt 0 ]]; do
    case "$1" in
    --build) build=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --meters) meters=$2; shift 2 ;;
    --interval-ms) interval=$2; shift 2 ;;
    --sample-s) sample_s=$2; shift 2 ;;
    --no-mqtt) mqtt=no; shift ;;
    --no-files) files=no; shift ;;
    -h | --help) awk 'NR > 1 && !/^#/ { exit } NR > 1 { sub(/^# ?/, ""); print }' "$0"; exit 0 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
    esac
done

station=$build/station/brellan-station
sim=$build/simulator/zorvik-sim
for program in "$station" "$sim"; do
    if [[ ! -x $program ]]; then
        echo "$program is not built (cmake --build $build)" >&2
        exit 1
    fi
done

work=$(mktemp -d /tmp/brellan-station-cpu.XXXXXX)
sim_pid=
broker_pid=
station_pid=
finish() {
    for pid in $station_pid $sim_pid $broker_pid; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in $station_pid $sim_pid $broker_pid; do
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap finish EXIT

mkdir -p "$work/documents/Inventory" "$work/dev" "$work/readings"
ticks=$(getconf CLK_TCK)

# CPU time (user + system) of a process in clock ticks: fields 14 and 15 of /proc/PID/stat, counted
# after the command's closing parenthesis (a command may hold spaces).
cpu_ticks() {
    local stat
    stat=$(cat "/proc/$1/stat")
    stat=${stat##*) }
    set -- $stat
    echo $((${12} + ${13}))
}
# User and system ticks apart, "user system".
cpu_split() {
    local stat
    stat=$(cat "/proc/$1/stat")
    stat=${stat##*) }
    set -- $stat
    echo "${12} ${13}"
}
rss_kb() {
    awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"
}

if [[ $mqtt == yes ]]; then
    port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    {
        echo "per_listener_settings false"
        echo "listener $port 127.0.0.1"
        echo "allow_anonymous true"
        echo "persistence false"
        [[ $(id -u) == 0 ]] && echo "user root"
    } >"$work/mosquitto.conf"
    mosquitto -c "$work/mosquitto.conf" >"$work/mosquitto.log" 2>&1 &
    broker_pid=$!
    for _ in $(seq 50); do
        if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then break; fi
        sleep 0.1
    done
fi

"$sim" --serial "$meters" --wireless 0 --inventory "$work/documents/Inventory" >"$work/sim.log" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do
    [[ -s $work/sim.log ]] && break
    sleep 0.1
done

{
    echo "meters = all"
    echo "interval_ms = $interval"
    echo "documents = $work/documents"
    [[ $files == yes ]] && echo "csv_folder = $work/readings"
    [[ $mqtt == yes ]] && echo "mqtt = mqtt://127.0.0.1:$port"
    echo "rescan_s = 30"
} >"$work/station.conf"
${STATION_PREFIX:-} "$station" --config "$work/station.conf" --device-directory "$work/dev" 2>"$work/station.log" &
station_pid=$!

# Warm-up: every meter reading, then a few seconds more.
for _ in $(seq 300); do
    [[ $(grep -c "reading, serial number" "$work/station.log" || true) -ge $meters ]] && break
    kill -0 "$station_pid" 2>/dev/null || { cat "$work/station.log" >&2; exit 1; }
    sleep 0.1
done
if [[ $(grep -c "reading, serial number" "$work/station.log" || true) -lt $meters ]]; then
    echo "not every meter was read in 30 s:" >&2
    cat "$work/station.log" >&2
    exit 1
fi
sleep 3

echo "brellan-station: $meters serial meters at $interval ms, files $files, broker $mqtt;" \
    "${seconds} s (load average $(cut -d' ' -f1 /proc/loadavg))"
printf '%8s %12s %12s %12s\n' "t (s)" "CPU % here" "RSS (kB)" "sim CPU %"
start=$(date +%s.%N)
first_ticks=$(cpu_ticks "$station_pid")
read -r first_user first_system <<<"$(cpu_split "$station_pid")"
first_sim=$(cpu_ticks "$sim_pid")
first_rss=$(rss_kb "$station_pid")
peak_rss=$first_rss
last_rss=$first_rss
prev_ticks=$first_ticks
prev_sim=$first_sim
prev_t=$start
printf '%8s %12s %12s %12s\n' 0 - "$first_rss" -
elapsed=0
while (($(echo "$elapsed < $seconds" | bc))); do
    left=$(echo "$seconds - $elapsed" | bc)
    step=$(echo "if ($left < $sample_s) $left else $sample_s" | bc)
    sleep "$step"
    now=$(date +%s.%N)
    t=$(cpu_ticks "$station_pid")
    s=$(cpu_ticks "$sim_pid")
    last_rss=$(rss_kb "$station_pid")
    ((last_rss > peak_rss)) && peak_rss=$last_rss
    span=$(echo "$now - $prev_t" | bc)
    elapsed=$(echo "$now - $start" | bc)
    printf '%8.0f %12.2f %12s %12.2f\n' "$elapsed" \
        "$(echo "100 * ($t - $prev_ticks) / $ticks / $span" | bc -l)" "$last_rss" \
        "$(echo "100 * ($s - $prev_sim) / $ticks / $span" | bc -l)"
    prev_ticks=$t
    prev_sim=$s
    prev_t=$now
done
total=$(echo "$prev_t - $start" | bc)
read -r last_user last_system <<<"$(cpu_split "$station_pid")"
readings=$(cat "$work"/readings/*.csv 2>/dev/null | wc -l)
printf 'station CPU: %.2f %% of one core over %.0f s (%d ticks of 1/%d s)\n' \
    "$(echo "100 * ($prev_ticks - $first_ticks) / $ticks / $total" | bc -l)" "$total" \
    "$((prev_ticks - first_ticks))" "$ticks"
printf '  of which user %d ticks, system %d ticks\n' "$((last_user - first_user))" "$((last_system - first_system))"
printf 'station resident memory: %s kB at the start, %s kB at the end, %s kB at the peak\n' \
    "$first_rss" "$last_rss" "$peak_rss"
printf 'simulator CPU (not counted): %.2f %% of one core\n' \
    "$(echo "100 * ($prev_sim - $first_sim) / $ticks / $total" | bc -l)"
[[ $files == yes ]] && echo "lines in the daily files: $readings"
kill -TERM "$station_pid"
wait "$station_pid" && echo "station stopped with status 0" || echo "station stopped with status $?"
station_pid=
