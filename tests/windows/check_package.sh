#!/usr/bin/env bash
# The CMake package of the Windows build: installed into a temporary prefix,
# it builds the embedding example for Windows with the same toolchain, and
# the example is a GUI program linking QPdfWidget, MuPDF and Qt's DLLs.
#   check_package.sh BUILD_DIR SOURCE_DIR TOOLCHAIN_FILE
set -euo pipefail

build=$(realpath "$1")
src=$(realpath "$2")
toolchain=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
run_logged() {  # run_logged LOG COMMAND...: quiet unless it fails
  local log=$1; shift
  "$@" >"$log" 2>&1 || { cat "$log"; fail "$*"; }
}

prefix=$work/prefix
run_logged "$work/install.log" cmake --install "$build" --prefix "$prefix"
[ -f "$prefix/bin/teskpdfviewer.exe" ] || fail "bin/teskpdfviewer.exe is not installed"
[ ! -e "$prefix/Qt5Core.dll" ] && [ ! -e "$prefix/bin/Qt5Core.dll" ] \
  || fail "a full install carries Qt's DLLs, which belong to the folder alone"
package=$(echo "$prefix"/lib*/cmake/QPdfWidget)
for f in QPdfWidgetConfig.cmake QPdfWidgetTargets.cmake FindMuPDF.cmake; do
  [ -f "$package/$f" ] || fail "the package lacks $f"
done

# The toolchain file sets the search path to the SDK, so the package is named directly.
run_logged "$work/configure.log" cmake -S "$src/examples/embed" -B "$work/embed" \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release -DQPdfWidget_DIR="$package"
run_logged "$work/build.log" cmake --build "$work/embed" -j2
objdump=$(sed -n 's/^CMAKE_OBJDUMP:FILEPATH=//p' "$work/embed/CMakeCache.txt")
imports=$("$objdump" -p "$work/embed/embed.exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr '\n' ' ')
[[ $imports == *Qt5Widgets.dll* ]] || fail "embed.exe does not link Qt5Widgets.dll: $imports"
echo "PASS: embed.exe built against the installed package (imports: $imports)"
