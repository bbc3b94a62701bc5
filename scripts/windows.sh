#!/usr/bin/env bash
# The Windows program: cross-built with the Windows SDK (Qt 5 and MuPDF for
# Windows x86-64, built from Debian's sources; see its README) and tested
# under wine.
#   bash scripts/windows.sh [ctest options]
# Installs what is missing (scripts/deps.sh windows), unpacks the SDK into
# build-windows/sdk, builds the viewer and the tests into build-windows/,
# lays out build-windows/teskpdfviewer-win64/, the folder a Windows user
# unpacks and runs (and a .zip of it once the tests pass), builds the
# installer of the same files, build-windows/teskpdfviewer-<version>-win64.msi
# (with wixl), and runs the tests of the Windows build under wine, the
# installer's among them (tests/windows/check_msi.sh). The SDK is looked for in
# $TESK_WINSDK, then in ../shared/winsdk beside this tree, then in
# /work/shared/winsdk; without one this says so and exits 0.
# BUILD_DIR chooses the build directory (build-windows/ by default).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-windows}

has_sdk() { compgen -G "$1/qt5-*-mingw64.tar.xz" >/dev/null && compgen -G "$1/mupdf-*-mingw64.tar.xz" >/dev/null; }
if [ -n "${TESK_WINSDK:-}" ]; then
  has_sdk "$TESK_WINSDK" || { echo "windows.sh: TESK_WINSDK=$TESK_WINSDK holds no Windows SDK" >&2; exit 1; }
  sdk=$TESK_WINSDK
else
  sdk=
  for dir in "$root/../shared/winsdk" /work/shared/winsdk; do
    if has_sdk "$dir"; then sdk=$dir; break; fi
  done
  if [ -z "$sdk" ]; then
    echo "windows.sh: no Windows SDK (TESK_WINSDK, ../shared/winsdk, /work/shared/winsdk), so no Windows build"
    exit 0
  fi
fi
sdk=$(cd "$sdk" && pwd)

bash "$root/scripts/deps.sh" windows

# Unpacked once per SDK: its checksums say which one is there.
unpacked=$build/sdk
if ! cmp -s "$sdk/SHA256SUMS" "$unpacked/SHA256SUMS"; then
  (cd "$sdk" && sha256sum --quiet --check SHA256SUMS) || { echo "windows.sh: the SDK in $sdk does not match its SHA256SUMS" >&2; exit 1; }
  rm -rf "$unpacked"
  mkdir -p "$unpacked"
  for archive in "$sdk"/*.tar.xz; do tar -xJf "$archive" -C "$unpacked"; done
  cp "$sdk/SHA256SUMS" "$unpacked/"
fi

. "$root/scripts/ccache.sh"
cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$unpacked/toolchain-mingw64.cmake" "${launcher[@]}" \
  -DCMAKE_BUILD_TYPE=Release -DTESK_BUILD_TESTS=ON
cmake --build "$build" -j"$(nproc)"

folder=$build/teskpdfviewer-win64
cmake -DBUILD_DIR="$build" -DFOLDER="$folder" -P "$root/tests/windows/layout.cmake"
rm -f "$folder.zip" "$build"/teskpdfviewer-*-win64.msi

# A fresh wine prefix for each run (10-20 s), shared by all the tests.
wine_run=(bash "$root/tests/windows/wine-run.sh" --prefix="$build/wineprefix")
"${wine_run[@]}" --stop
rm -rf "$build/wineprefix" "$build/wineprefix.lock"
"${wine_run[@]}" --boot

runtime=$(mktemp -d)
trap 'rm -rf "$runtime"' EXIT
export XDG_RUNTIME_DIR=$runtime
status=0
(cd "$build" && ctest --output-on-failure --no-tests=error -j"$(nproc)" "$@") || status=$?
# Wine's services end a few seconds after the last program.
"${wine_run[@]}" --stop
[ "$status" -eq 0 ] || exit "$status"

(cd "$build" && cmake -E tar cf "$folder.zip" --format=zip "$(basename "$folder")")
# The tests built and tried the installer; a run of some tests only may not have.
compgen -G "$build/teskpdfviewer-*-win64.msi" >/dev/null || cmake --build "$build" --target msi
echo "windows.sh: $folder/ (and .zip) is the program for Windows x86-64;" "$build"/teskpdfviewer-*-win64.msi "its installer"
