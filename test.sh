#!/usr/bin/env bash
# Builds everything and runs every test three times: a plain build (GCC), an AddressSanitizer +
# UndefinedBehaviorSanitizer build (clang, with the fuzz targets as libFuzzer programs replaying
# their corpora, so a clang-only break or a broken fuzz build fails here too), and a
# ThreadSanitizer build (GCC) of the tests that drive the meter link from two threads. Exits
# non-zero on any failure or sanitizer report.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/ensure-deps.sh
jobs=$(nproc)
# The tests mostly wait on the meters' mandated pauses, not on the processor: run four per core.
test_jobs=$((jobs * 4))
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

build() { # dir, extra cmake args...
    local dir=$1; shift
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
    cmake --build "$dir" -j "$jobs"
}
stage_start=$SECONDS
stage() { # name
    echo "== $1"
    stage_start=$SECONDS
}
stage_done() {
    echo "   ($((SECONDS - stage_start)) s)"
}

stage "formatting (.clang-format)"
# The tracked sources; in a copy without git's metadata (a source archive), every source outside
# the build folders.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z '*.cpp' '*.h'
else
    find . \( -name '.git' -o -name 'build*' \) -prune -o -type f \( -name '*.cpp' -o -name '*.h' \) -print0
fi | xargs -0 -r clang-format --dry-run --Werror
stage_done

stage "plain build (GCC)"
build build
ctest --test-dir build --output-on-failure -j "$test_jobs"
stage_done

stage "AddressSanitizer + UndefinedBehaviorSanitizer (clang)"
build build-asan-clang -DCMAKE_CXX_COMPILER=clang++-14 -DBRELLAN_SANITIZE=address -DBRELLAN_WITH_BENCH=OFF
ctest --test-dir build-asan-clang --output-on-failure -j "$test_jobs"
stage_done

stage "ThreadSanitizer (GCC, tests labelled threads)"
build build-tsan -DBRELLAN_SANITIZE=thread -DBRELLAN_WITH_GUI=OFF -DBRELLAN_WITH_BENCH=OFF
ctest --test-dir build-tsan --output-on-failure -j "$test_jobs" -L threads
stage_done
echo "All tests passed in $SECONDS s."
