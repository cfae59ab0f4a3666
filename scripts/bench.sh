#!/usr/bin/env bash
# Builds every benchmark in bench/ (RelWithDebInfo, in build-bench) and runs each Google Benchmark
# executable in turn, passing every argument through (e.g. --benchmark_filter=Startup, or
# --load_minutes=1 for a short load run of load_bench; the other programs leave a flag they do not
# know alone).
# BENCH_BUILD_DIR chooses another build folder. Exits non-zero when any benchmark program fails.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BENCH_BUILD_DIR:-build-bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)"
export QT_QPA_PLATFORM=offscreen
status=0
while IFS= read -r program; do
    echo "== ${program#"$build"/}"
    "$program" "$@" || status=1
done < <(find "$build/bench" -type f -executable -name '*_bench' | sort)
exit "$status"
