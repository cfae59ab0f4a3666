#!/usr/bin/env bash
# Installs the Debian packages the build, the tests, the package, the demo and the fuzzing need, when
# any is missing. Every tool that test.sh, demo.sh, fuzz.sh and the package build call comes from
# this list, so that a fresh Debian 12 machine (even a minimal root) needs nothing else.
#  - qt6-svg-dev: Save Chart As and --plot write SVG pictures with Qt SVG.
#  - file: CPack's Debian generator calls it on every installed program.
#  - git: the formatting check lists the tracked sources with it.
#  - clang-14, libclang-rt-14-dev: the AddressSanitizer stage and the fuzz targets (libFuzzer).
#  - libmosquitto-dev (found through pkgconf), nlohmann-json3-dev: the MQTT feed and its JSON;
#    mosquitto: the broker its tests start on loopback; mosquitto-clients: the feed benchmark's
#    mosquitto_pub comparison; openssl: the certificates of the TLS tests; libssl-dev: the feed's own
#    TLS context (the system's CAs, why a handshake failed).
#  - lintian: the Debian package's own check, run by the packaging test; groff-base: the man
#    pages' check.
#  - libsystemd-dev: brellan-station's sd_notify (its runtime library, libsystemd0, is in every
#    Debian system); systemd: systemd-analyze, which checks the service unit offline (no running
#    systemd needed).
set -euo pipefail
packages=(cmake ninja-build g++ qt6-base-dev libqcustomplot-dev libgl-dev libgtest-dev libgmock-dev
          qt6-svg-dev libbenchmark-dev xvfb xauth locales clang-format file git clang-14 libclang-rt-14-dev
          help2man groff-base librsvg2-bin desktop-file-utils appstream dpkg-dev lintian libcli11-dev
          pkgconf libmosquitto-dev nlohmann-json3-dev mosquitto mosquitto-clients openssl
          libssl-dev libsystemd-dev systemd)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
"${sudo_cmd[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
