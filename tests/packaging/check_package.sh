#!/usr/bin/env bash
# Makes the Debian packages of a built tree with CPack (brellan, and brellan-sim with the simulator),
# judges them with lintian, unpacks them with dpkg -x into a scratch root and checks them the way a
# desktop, a shell and man would find them there. Arguments: the build directory, the application
# id, the program's version.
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
    echo "FAIL: cpack could not make the packages" >&2
    exit 1
fi
arch=$(dpkg --print-architecture)
deb="$scratch/out/brellan_${version}_$arch.deb"
sim_deb="$scratch/out/brellan-sim_${version}_$arch.deb"
for f in "$deb" "$sim_deb"; do
    if [ ! -f "$f" ]; then
        echo "FAIL: no $(basename "$f"); cpack made: $(ls "$scratch/out")" >&2
        exit 1
    fi
done

for f in "$deb" "$sim_deb"; do
    package=$(basename "$f" "_${version}_$arch.deb")
    [ "$(dpkg-deb -f "$f" Package)" = "$package" ] || fail "package name: $(dpkg-deb -f "$f" Package)"
    [ "$(dpkg-deb -f "$f" Version)" = "$version" ] || fail "$package version: $(dpkg-deb -f "$f" Version)"
    # Debian's own check of a package: no error, no warning, and every hardening feature in the
    # programs (lintian reports a missing one only as information).
    status=0
    lintian --fail-on error,warning --display-info --tag-display-limit 0 --color never "$f" \
        >"$scratch/lintian.log" 2>&1 || status=$?
    if [ "$status" -ne 0 ] || grep -q '^I: [^ ]* hardening-' "$scratch/lintian.log"; then
        grep -v '^running with root privileges' "$scratch/lintian.log" >&2 || true
        fail "lintian on $package (exit status $status)"
    fi
done
# Computed by dpkg-shlibdeps from the programs: the C library with its minimum version, and Qt's
# widget library, which only the window links. The simulator needs no Qt at all.
depends=$(dpkg-deb -f "$deb" Depends)
[[ $depends == *"libc6 (>= "* ]] || fail "Depends lacks a versioned libc6: $depends"
[[ $depends == *libqt6widgets6* ]] || fail "Depends lacks libqt6widgets6: $depends"
sim_depends=$(dpkg-deb -f "$sim_deb" Depends)
[[ $sim_depends == *"libc6 (>= "* ]] || fail "brellan-sim's Depends lacks a versioned libc6: $sim_depends"
[[ $sim_depends != *libqt6* ]] || fail "brellan-sim depends on Qt: $sim_depends"

root="$scratch/root"
dpkg -x "$deb" "$root"
sim_root="$scratch/sim-root"
dpkg -x "$sim_deb" "$sim_root"
# The installed metainfo with the desktop entry it launches, as software centres read them.
appstreamcli validate-tree --no-net "$root" >"$scratch/tree.log" 2>&1 || {
    cat "$scratch/tree.log" >&2
    fail "appstreamcli validate-tree"
}

# package root, path in the package, and what it must be
expected=(
    "$root usr/bin/brellan executable"
    "$root usr/bin/brellan-cli executable"
    "$root usr/share/applications/$app_id.desktop file"
    "$root usr/share/metainfo/$app_id.metainfo.xml file"
    "$root usr/share/icons/hicolor/scalable/apps/$app_id.svg file"
    "$root usr/share/icons/hicolor/256x256/apps/$app_id.png file"
    "$root usr/share/man/man1/brellan.1.gz man"
    "$root usr/share/man/man1/brellan-cli.1.gz man"
    "$root usr/bin/brellan-station executable"
    "$root usr/share/man/man8/brellan-station.8.gz man"
    "$root usr/share/man/man5/brellan-station.conf.5.gz file"
    "$root usr/lib/systemd/system/brellan-station.service file"
    "$root etc/brellan/station.conf file"
    "$root usr/share/doc/brellan/copyright copyright"
    "$root usr/share/doc/brellan/changelog.gz changelog"
    "$sim_root usr/bin/zorvik-sim executable"
    "$sim_root usr/share/man/man1/zorvik-sim.1.gz man"
    "$sim_root usr/share/doc/brellan-sim/copyright copyright"
    "$sim_root usr/share/doc/brellan-sim/changelog.gz changelog"
)
for entry in "${expected[@]}"; do
    read -r package_root path kind <<<"$entry"
    f="$package_root/$path"
    if [ ! -s "$f" ]; then
        fail "missing or empty: /$path"
        continue
    fi
    case $kind in
    executable) [ -x "$f" ] || fail "not executable: /$path" ;;
    man)
        section=${path##*/man}
        section=${section%%/*}
        program=$(basename "$path" ".$section.gz")
        # help2man's title line carries the version the program itself printed.
        title=$(gzip -dc "$f" | grep -m1 '^\.TH ' || true)
        [[ $title == ".TH ${program^^} \"$section\" "*" \"$program $version\" "* ]] ||
            fail "man page title of $program: $title"
        ;;
    copyright)
        grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' "$f" ||
            fail "/$path is not in the machine-readable format"
        ;;
    changelog)
        # The newest entry is the packaged version.
        top=$(gzip -dc "$f" | dpkg-parsechangelog -l - -S Version)
        [ "$top" = "$version" ] || fail "/$path begins with version $top, not $version"
        ;;
    esac
done
[ ! -e "$root/usr/bin/zorvik-sim" ] || fail "the simulator is in brellan, not only in brellan-sim"
# The station's configuration file is a conffile: an upgrade keeps a lab's edits.
conffiles=$(dpkg-deb --info "$deb" conffiles 2>/dev/null || true)
[ "$conffiles" = "/etc/brellan/station.conf" ] || fail "conffiles: $conffiles"

# The software centre's newest release is the packaged version.
metainfo="$root/usr/share/metainfo/$app_id.metainfo.xml"
if [ -s "$metainfo" ]; then
    release=$(sed -n 's/.*<release version="\([^"]*\)".*/\1/p' "$metainfo" | head -n 1)
    [ "$release" = "$version" ] || fail "the metainfo's newest release is \"$release\", not $version"
fi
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
out=$(run "$sim_root/usr/bin/zorvik-sim" --version) || fail "zorvik-sim --version exits $?"
[ "$out" = "zorvik-sim $version" ] || fail "zorvik-sim --version printed: $out"
run "$root/usr/bin/brellan-cli" --help >/dev/null || fail "brellan-cli --help exits $?"
out=$(run "$root/usr/bin/brellan-station" --version) || fail "brellan-station --version exits $?"
[ "$out" = "brellan-station $version" ] || fail "brellan-station --version printed: $out"
# The configuration file as shipped is one the station takes.
out=$(run "$root/usr/bin/brellan-station" --check-config --config "$root/etc/brellan/station.conf" 2>&1) ||
    fail "the shipped station.conf does not check: $out"
leftovers=$(find "$home" -mindepth 1)
[ -z "$leftovers" ] || fail "the programs wrote into the home folder: $leftovers"

if [ "$failures" -ne 0 ]; then
    exit 1
fi
echo "$(basename "$deb"), $(basename "$sim_deb"): lintian-clean, every file where the desktop expects it"
