#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need.
# Does nothing when all of them are there; runs apt-get update once otherwise.
#   bash scripts/deps.sh [windows]
# "windows" adds what the Windows cross build and its tests need
# (scripts/windows.sh).
set -euo pipefail

packages=(
  # build
  build-essential cmake pkg-config ccache
  qtbase5-dev
  # MuPDF and what its static libraries link against
  libmupdf-dev libmujs-dev libgumbo-dev libopenjp2-7-dev libjbig2dec0-dev
  libharfbuzz-dev libjpeg-dev libfreetype-dev zlib1g-dev
  # the engine helpers lock themselves down with a system call filter
  libseccomp-dev
  # fonts for the documents the tests and the sample write
  fonts-dejavu-core
  # end-to-end tests: X server, window manager, window and screen tools
  xvfb openbox xdotool wmctrl x11-utils imagemagick procps strace
  # the screen reader test: the accessibility bus, a session bus to find it
  # on, and a client that reads the program as a screen reader does
  at-spi2-core dbus-x11 python3-pyatspi
  # icons rendered at build time; checks of the desktop entry, the desktop
  # metadata, the manual page and the Debian packages
  librsvg2-bin desktop-file-utils appstream groff-base dpkg-dev file
  # benchmarks (bench/, built with -DTESK_BUILD_BENCH=ON)
  libbenchmark-dev
  # the engine fuzzer (scripts/fuzz.sh): clang's libFuzzer and sanitizers
  clang libclang-rt-14-dev
)
windows_packages=(
  # the compiler for Windows x86-64, posix threads, as the SDK was built with
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  # running the Windows programs
  wine wine64
  # the installer: built with wixl, read with msiinfo, amended with msibuild
  wixl msitools
  # unpacking the Windows SDK
  xz-utils
)
case ${1:-} in
  windows) packages+=("${windows_packages[@]}") ;;
  "") ;;
  *) echo "usage: deps.sh [windows]" >&2; exit 2 ;;
esac

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)
  [ "$status" = installed ] || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null; then
    as_root=(sudo)
  else
    echo "deps.sh: these packages are missing and installing them needs root: ${missing[*]}" >&2
    exit 1
  fi
fi
echo "deps.sh: installing ${missing[*]}"
# Another program installing packages holds the lock for a while: wait for it.
apt=("${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -q -o DPkg::Lock::Timeout=600)
"${apt[@]}" update
"${apt[@]}" install -y --no-install-recommends "${missing[@]}"
