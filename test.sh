#!/usr/bin/env bash
# Builds everything and runs every test three times: a plain build, an AddressSanitizer +
# UndefinedBehaviorSanitizer build, and a ThreadSanitizer build of the tests that drive the meter
# link from two threads. Exits non-zero on any failure or sanitizer report.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/ensure-deps.sh
jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

build() { # dir, extra cmake args...
    local dir=$1; shift
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
    cmake --build "$dir" -j "$jobs"
}

echo "== formatting (.clang-format)"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror
fi

echo "== plain build"
build build
ctest --test-dir build --output-on-failure -j "$jobs"

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
build build-asan -DBRELLAN_SANITIZE=address -DBRELLAN_WITH_BENCH=OFF
ctest --test-dir build-asan --output-on-failure -j "$jobs"

echo "== ThreadSanitizer (tests labelled threads)"
build build-tsan -DBRELLAN_SANITIZE=thread -DBRELLAN_WITH_GUI=OFF -DBRELLAN_WITH_BENCH=OFF
ctest --test-dir build-tsan --output-on-failure -j "$jobs" -L threads
echo "All tests passed."
