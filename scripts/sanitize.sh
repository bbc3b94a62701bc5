#!/usr/bin/env bash
# Builds the program and its tests with AddressSanitizer, LeakSanitizer and
# UndefinedBehaviorSanitizer in a build directory of their own, and runs the
# tests: any memory error, leak or undefined behaviour fails them.
#   bash scripts/sanitize.sh [ctest options]
# SANITIZE_BUILD_DIR chooses the build directory (build-asan/ by default).
# Leaks in system libraries are suppressed in scripts/sanitizers/lsan.supp,
# each with the reason it is not ours.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${SANITIZE_BUILD_DIR:-$root/build-asan}

bash "$root/scripts/deps.sh"
flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
. "$root/scripts/ccache.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESK_BUILD_TESTS=ON "${launcher[@]}" \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build "$build" -j"$(nproc)"

runtime=$(mktemp -d)
trap 'rm -rf "$runtime"' EXIT
export XDG_RUNTIME_DIR=$runtime
# Full stacks (Qt is built without frame pointers), so that a suppression can
# name the system library a leak comes from.
export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:detect_stack_use_after_return=0:fast_unwind_on_malloc=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# print_suppressions=0: the tests check that the program prints nothing.
export LSAN_OPTIONS=suppressions=$root/scripts/sanitizers/lsan.supp:print_suppressions=0

cd "$build"
# The installation check builds packages; it says nothing about memory.
ctest --output-on-failure --no-tests=error -j"$(nproc)" -E '^install$' "$@"
