#!/usr/bin/env bash
# brellan-station.service as systemd would judge it once installed: the brellan component is
# installed into a scratch root (with what a Debian system has besides the package: systemd's own
# units and kill(1) for ExecReload=), then `systemd-analyze verify` must be silent, with the man pages
# that Documentation= names found in that root, and `systemd-analyze security --offline=true` must
# rate the unit OK or better. Needs no running systemd. Exit status 77 (skipped) where
# systemd-analyze is missing. Argument: the build directory.
set -euo pipefail
build_dir=$1
unit=brellan-station.service

analyze=$(type -P systemd-analyze) || {
    echo "systemd-analyze is not installed: skipped"
    exit 77
}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/brellan-unit.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
root="$scratch/root"
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

DESTDIR="$root" cmake --install "$build_dir" --prefix /usr --component brellan >"$scratch/install.log" 2>&1 || {
    cat "$scratch/install.log" >&2
    echo "FAIL: the brellan component could not be installed" >&2
    exit 1
}
installed="$root/usr/lib/systemd/system/$unit"
[ -s "$installed" ] || {
    echo "FAIL: $unit is not installed in /usr/lib/systemd/system" >&2
    exit 1
}
cp -an /lib/systemd/system/. "$root/usr/lib/systemd/system/"
cp -n "$(type -P kill)" "$root/usr/bin/"

status=0
out=$(MANPATH="$root/usr/share/man" "$analyze" verify --root="$root" "/usr/lib/systemd/system/$unit" 2>&1) || status=$?
[ "$status" -eq 0 ] && [ -z "$out" ] || fail "systemd-analyze verify (exit status $status): $out"

report=$("$analyze" security --offline=true --root="$root" "$unit" 2>&1) || true
overall=$(grep -o "Overall exposure level for $unit: [0-9.]* [A-Z]*" <<<"$report" || true)
level=${overall##* }
case $level in
OK | SAFE | PERFECT) echo "$overall" ;;
*)
    echo "$report" >&2
    fail "systemd-analyze security rates the unit ${level:-not at all}"
    ;;
esac
# Nothing above may have needed the real binary's absence to pass: verify checks ExecStart= in the root.
[ -x "$root/usr/bin/brellan-station" ] || fail "/usr/bin/brellan-station is not installed"

if [ "$failures" -ne 0 ]; then
    exit 1
fi
echo "$unit: systemd-analyze verify is silent"
