#!/usr/bin/env bash
# Installs what is missing, builds everything with the tests, and runs them all.
#   bash scripts/test.sh [ctest options]
# The unit tests run on Qt's offscreen platform; the end-to-end tests start
# their own X server and window manager. BUILD_DIR chooses the build directory
# (build/ by default).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}

bash "$root/scripts/deps.sh"
. "$root/scripts/ccache.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTESK_BUILD_TESTS=ON "${launcher[@]}"
cmake --build "$build" -j"$(nproc)"

# Qt wants a runtime directory of the user's own, or says so on stderr.
runtime=$(mktemp -d)
trap 'rm -rf "$runtime"' EXIT
export XDG_RUNTIME_DIR=$runtime

cd "$build"
ctest --output-on-failure --no-tests=error -j"$(nproc)" "$@"
