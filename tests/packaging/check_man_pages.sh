#!/usr/bin/env bash
# Renders the man pages of a built tree as man shows them and checks their layout: brellan-cli(1)
# has a subsection per command with that command's options, zorvik-sim(1) lays out the keys of
# --all and --meter as one tagged paragraph per group, brellan-station(8) lists its options and
# brellan-station.conf(5) every key. Arguments: the folder of the built pages (NAME.SECTION.gz), the
# brellan-cli program and the brellan-station program.
set -euo pipefail
pages=$1
cli=$2
station=$3
export LC_ALL=C.UTF-8

scratch=$(mktemp -d "${TMPDIR:-/tmp}/brellan-man.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# Plain text without bold or underlining, lines long enough that no paragraph is broken or
# hyphenated. groff's warnings go to NAME.log, which check_warnings reads.
render() {
    gzip -dc "$pages/$1.${2:-1}.gz" | groff -ww -Tutf8 -man -rLL=2000n -rHY=0 -P-cbou 2>"$scratch/$1.log"
}
check_warnings() {
    [ ! -s "$scratch/$1.log" ] || fail "groff warns about $1(${2:-1}): $(cat "$scratch/$1.log")"
}

# The lines of brellan-cli(1)'s subsection of one command, up to the next subsection or section.
command_subsection() {
    awk -v heading="brellan-cli $2" '
        /^   [^ ]/ || /^[^ ]/ { inside = (index($0, "   " heading) == 1) && (substr($0, length(heading) + 4, 1) ~ /^( |)$/); next }
        inside' <<<"$1"
}

cli_page=$(render brellan-cli)
check_warnings brellan-cli
[[ $cli_page == *$'\nCOMMANDS\n'* ]] || fail "brellan-cli(1) has no COMMANDS section"

# command, and arguments or options its subsection must show
expected=(
    "list --header --json"
    "read --meter --light --count --interval-ms --decimals --csv --json"
    "range N --meter"
    "bias STATE --meter"
    "capture --trigger --edge --min-level --auto-range --repeat --csv"
    "profile --trigger --csv"
    "peaks --fall --count --preset --csv"
)
for entry in "${expected[@]}"; do
    read -r command items <<<"$entry"
    section=$(command_subsection "$cli_page" "$command")
    if [ -z "$section" ]; then
        fail "brellan-cli(1) has no subsection for $command"
        continue
    fi
    for item in $items; do
        grep -qE "^ +$item( |$)" <<<"$section" || fail "brellan-cli(1), $command: no entry for $item"
    done
done

# Every command of `brellan-cli --help`, and every option its own --help lists, whatever they are
# today.
commands=$("$cli" --help | awk '/^Subcommands:/ { s = 1; next } s && /^[^ ]/ { s = 0 } s && /^  [a-z]/ { print $1 }')
[ -n "$commands" ] || fail "brellan-cli --help lists no commands"
for command in $commands; do
    section=$(command_subsection "$cli_page" "$command")
    if [ -z "$section" ]; then
        fail "brellan-cli(1) has no subsection for $command"
        continue
    fi
    for option in $("$cli" "$command" --help | sed -nE 's/^  +(--[a-z][a-z0-9-]*).*/\1/p'); do
        grep -qE "^ +$option( |$)" <<<"$section" || fail "brellan-cli(1), $command: no entry for $option"
    done
done

# zorvik-sim(1): each group of keys is one paragraph that starts with its name, however the
# description runs on.
sim_page=$(render zorvik-sim)
check_warnings zorvik-sim
# group, a key at the start of its list, a text at its end
groups=(
    "identity|model, firmware|generation (1-3)"
    "state|factors (|udp-us (spacing of the datagrams"
    "scene|current (steady A)|pulse-ms"
    "faults|no-reply (0/1)|refuse several)"
)
for entry in "${groups[@]}"; do
    IFS='|' read -r group first last <<<"$entry"
    paragraph=$(awk -v key="$first" 'BEGIN { RS = "" } index($0, key) { print; exit }' <<<"$sim_page")
    if [ -z "$paragraph" ]; then
        fail "zorvik-sim(1): no paragraph with \"$first\""
        continue
    fi
    # From the line of the group's name on (a subsection heading may come first).
    tagged=$(awk -v group="$group" '$1 == group { found = 1 } found' <<<"$paragraph")
    [[ $tagged == *"$first"* ]] || fail "zorvik-sim(1): the paragraph of \"$first\" is not tagged $group: $paragraph"
    [[ $tagged == *"$last"* ]] || fail "zorvik-sim(1): \"$first\" and \"$last\" are not in one paragraph: $paragraph"
done

render brellan >/dev/null
check_warnings brellan

# brellan-station(8): every option of its --help; brellan-station.conf(5): every key of the file.
station_page=$(render brellan-station 8)
check_warnings brellan-station 8
for option in $("$station" --help | sed -nE 's/^  +(--[a-z][a-z0-9-]*).*/\1/p'); do
    grep -qE "^ +$option( |$)" <<<"$station_page" || fail "brellan-station(8): no entry for $option"
done
for section in SIGNALS FILES TOPICS SYSTEMD; do
    grep -qx "$section" <<<"$station_page" || fail "brellan-station(8) has no $section section"
done
conf_page=$(render brellan-station.conf 5)
check_warnings brellan-station.conf 5
for key in meters interval_ms light documents csv_folder rescan_s mqtt mqtt_prefix mqtt_qos mqtt_user \
    mqtt_cafile mqtt_password_file; do
    grep -qE "^ +$key \(" <<<"$conf_page" || fail "brellan-station.conf(5): no entry for $key"
done

if [ "$failures" -ne 0 ]; then
    exit 1
fi
echo "man pages: brellan-cli(1) lists the commands' options, zorvik-sim(1) its keys by group"
