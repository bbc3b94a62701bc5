#!/usr/bin/env bash
# Installs what is missing, builds, and opens the viewer on the given PDF file,
# or on a sample document the project writes itself when no file is given.
#   bash scripts/run.sh [FILE.pdf]
# BUILD_DIR chooses the build directory (build/ by default).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}

bash "$root/scripts/deps.sh"
. "$root/scripts/ccache.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTESK_BUILD_TESTS=ON "${launcher[@]}"  # the sample is written by a test tool
cmake --build "$build" -j"$(nproc)" --target teskpdfviewer mkpdf

if [ $# -eq 0 ]; then
  sample=$build/sample.pdf
  if [ ! -s "$sample" ] || [ "$build/tests/mkpdf" -nt "$sample" ]; then
    QT_QPA_PLATFORM=offscreen "$build/tests/mkpdf" --sample "$sample"
  fi
  set -- "$sample"
fi
exec "$build/teskpdfviewer" "$@"
