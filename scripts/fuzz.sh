#!/usr/bin/env bash
# Builds the fuzz targets of fuzz/ with clang and libFuzzer (in build-fuzz) and runs each one for
# SECONDS (default 60), starting from its seed corpus in fuzz/corpus/<target>/.
#  - The inputs a run finds that reach new code stay in build-fuzz/fuzz/work/<target>/, so the next
#    run goes on from there; the seed corpora in the repository stay small.
#  - An input that crashes a target, trips a sanitizer, breaks one of the target's checks, runs
#    over 5 s or holds too much memory is copied into fuzz/corpus/<target>/ as found-<kind>-<hash>:
#    the corpus replay of the ordinary builds (ctest -L fuzz) then fails until the parser is mended.
# Exits non-zero when any target found something.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
[[ "$seconds" =~ ^[1-9][0-9]*$ ]] || { echo "usage: $0 [SECONDS]" >&2; exit 2; }

./scripts/ensure-deps.sh # clang and the libFuzzer runtime among them

build=build-fuzz
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14 \
      -DBRELLAN_FUZZ=ON -DBRELLAN_WITH_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target brellan_fuzz

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
failed=()
for exe in "$build"/fuzz/fuzz_*; do
    [ -x "$exe" ] || continue
    name=${exe##*/fuzz_}
    seeds=fuzz/corpus/$name
    work=$build/fuzz/work/$name
    findings=$build/fuzz/findings/$name
    log=$build/fuzz/$name.log
    mkdir -p "$work" "$findings"
    rm -f "$findings"/*
    echo "== $name: ${seconds} s"
    status=0
    "$exe" -max_total_time="$seconds" -timeout=5 -rss_limit_mb=1024 -max_len=4096 -print_final_stats=1 \
           -artifact_prefix="$findings/" "$work" "$seeds" >"$log" 2>&1 || status=$?
    grep -E '^(stat::number_of_executed_units|stat::average_exec_per_sec|stat::new_units_added|stat::peak_rss_mb)' "$log" || true
    found=0
    for artifact in "$findings"/*; do
        [ -f "$artifact" ] || continue
        kind=${artifact##*/}
        kind=${kind%%-*}
        cp "$artifact" "$seeds/found-$kind-$(sha1sum "$artifact" | cut -c1-12)"
        echo "   found: $artifact (kept in $seeds)"
        found=1
    done
    if [ $status -ne 0 ] || [ $found -ne 0 ]; then
        grep -E 'ERROR|check failed|SUMMARY' "$log" | head -5 || true
        echo "   see $log"
        failed+=("$name")
    fi
done

if [ ${#failed[@]} -ne 0 ]; then
    echo "Fuzzing found faults in: ${failed[*]}"
    exit 1
fi
echo "No target found a fault in ${seconds} s each."
