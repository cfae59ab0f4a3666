#!/usr/bin/env bash
# Makes the Debian package of a built tree with CPack, unpacks it with dpkg -x into a scratch root
# and checks it the way a desktop, a shell and man would find it there. Arguments: the build
# directory, the application id, the program's version.
set -euo pipefail
build_dir=$1
app_id=$2
version=$3

scratch=$(mktemp -d "${TMPDIR:-/tmp}/brellan-package.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

if ! cpack --config "$build_dir/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1; then
    cat "$scratch/cpack.log" >&2
    echo "FAIL: cpack could not make the package" >&2
    exit 1
fi
deb="$scratch/out/brellan_${version}_$(dpkg --print-architecture).deb"
if [ ! -f "$deb" ]; then
    echo "FAIL: no $(basename "$deb"); cpack made: $(ls "$scratch/out")" >&2
    exit 1
fi

[ "$(dpkg-deb -f "$deb" Package)" = brellan ] || fail "package name: $(dpkg-deb -f "$deb" Package)"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version: $(dpkg-deb -f "$deb" Version)"
# Computed by dpkg-shlibdeps from the programs: the C library with its minimum version, and Qt's
# widget library, which only the window links.
depends=$(dpkg-deb -f "$deb" Depends)
[[ $depends == *"libc6 (>= "* ]] || fail "Depends lacks a versioned libc6: $depends"
[[ $depends == *libqt6widgets6* ]] || fail "Depends lacks libqt6widgets6: $depends"

root="$scratch/root"
dpkg -x "$deb" "$root"
# The installed metainfo with the desktop entry it launches, as software centres read them.
appstreamcli validate-tree --no-net "$root" >"$scratch/tree.log" 2>&1 || {
    cat "$scratch/tree.log" >&2
    fail "appstreamcli validate-tree"
}

# path in the package, and what it must be
expected=(
    "usr/bin/brellan executable"
    "usr/bin/brellan-cli executable"
    "usr/bin/zorvik-sim executable"
    "usr/share/applications/$app_id.desktop file"
    "usr/share/metainfo/$app_id.metainfo.xml file"
    "usr/share/icons/hicolor/scalable/apps/$app_id.svg file"
    "usr/share/icons/hicolor/256x256/apps/$app_id.png file"
    "usr/share/man/man1/brellan.1.gz man"
    "usr/share/man/man1/brellan-cli.1.gz man"
    "usr/share/man/man1/zorvik-sim.1.gz man"
)
for entry in "${expected[@]}"; do
    path=${entry% *}
    kind=${entry##* }
    f="$root/$path"
    if [ ! -s "$f" ]; then
        fail "missing or empty: /$path"
        continue
    fi
    case $kind in
    executable) [ -x "$f" ] || fail "not executable: /$path" ;;
    man)
        program=$(basename "$path" .1.gz)
        # help2man's title line carries the version the program itself printed.
        title=$(gzip -dc "$f" | grep -m1 '^\.TH ' || true)
        [[ $title == ".TH ${program^^} \"1\" "*" \"$program $version\" "* ]] ||
            fail "man page title of $program: $title"
        ;;
    esac
done
# Width and height of the PNG, from its header.
png="$root/usr/share/icons/hicolor/256x256/apps/$app_id.png"
if [ -s "$png" ]; then
    size=$(od -An -tu1 -j16 -N8 "$png" | tr -s ' ' | sed 's/^ //')
    [ "$size" = "0 0 1 0 0 0 1 0" ] || fail "icon is not 256 x 256 (header bytes: $size)"
fi

# What the installed desktop entry starts and shows must be in the package.
entry="$root/usr/share/applications/$app_id.desktop"
if [ -s "$entry" ]; then
    exec_program=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
    icon=$(sed -n 's/^Icon=//p' "$entry")
    [ -x "$root/usr/bin/$exec_program" ] || fail "Exec=$exec_program is not in /usr/bin"
    [ "$icon" = "$app_id" ] || fail "Icon=$icon, expected $app_id"
fi

# The installed programs answer --help and --version with no display, no Qt platform and an empty
# home: brellan must not create its window, nor scan for meters (which makes the Inventory folder).
home="$scratch/home"
mkdir "$home"
run() { env -i HOME="$home" PATH=/usr/bin:/bin "$@"; }
out=$(run "$root/usr/bin/brellan" --help) || fail "brellan --help exits $?"
[[ $out == "Usage: brellan "* ]] || fail "brellan --help printed: $out"
out=$(run "$root/usr/bin/brellan" --version) || fail "brellan --version exits $?"
[ "$out" = "brellan $version" ] || fail "brellan --version printed: $out"
out=$(run "$root/usr/bin/zorvik-sim" --version) || fail "zorvik-sim --version exits $?"
[ "$out" = "zorvik-sim $version" ] || fail "zorvik-sim --version printed: $out"
run "$root/usr/bin/brellan-cli" --help >/dev/null || fail "brellan-cli --help exits $?"
leftovers=$(find "$home" -mindepth 1)
[ -z "$leftovers" ] || fail "the programs wrote into the home folder: $leftovers"

if [ "$failures" -ne 0 ]; then
    exit 1
fi
echo "$(basename "$deb"): installs every file where the desktop expects it"
