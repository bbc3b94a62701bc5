#!/bin/bash
# What a user and a developer get from the built tree: `cmake --install` into
# a temporary prefix and the files there, the desktop entry, the embedding
# example built against the installed CMake package, and the Debian packages
# from cpack with their file lists and dependencies. Under CI (root on a
# throwaway machine) the packages also go through dpkg -i / dpkg -r.
# Builds nothing of the project itself: run it after the build.
# Usage: check_install.sh BUILD_DIR SOURCE_DIR
set -euo pipefail

build=$(realpath "$1")
src=$(realpath "$2")
work=$(mktemp -d)
prefix=$work/prefix
installed_pkgs=()

# cmake --install and cpack rewrite the build tree's install manifests: keep
# the ones of the developer's own installation for uninstalling it.
mkdir "$work/manifests"
cp -p "$build"/install_manifest*.txt "$work/manifests/" 2>/dev/null || true

cleanup() {
    if [ ${#installed_pkgs[@]} -gt 0 ]; then
        dpkg -r "${installed_pkgs[@]}" >/dev/null 2>&1 || true
    fi
    rm -f "$build"/install_manifest*.txt
    cp -p "$work"/manifests/* "$build/" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }
step() { echo "-- $*"; }
run_logged() {  # run_logged LOG COMMAND...: quiet unless it fails
    local log=$1; shift
    "$@" >"$log" 2>&1 || { cat "$log" >&2; fail "$*"; }
}
png_size() {  # width x height from the IHDR chunk
    od -An -tu1 -j16 -N8 "$1" | awk '{ printf "%dx%d", (($1*256+$2)*256+$3)*256+$4, (($5*256+$6)*256+$7)*256+$8 }'
}

sizes="16 22 24 32 48 64 128 256"

step "cmake --install into a temporary prefix"
run_logged "$work/install.log" cmake --install "$build" --prefix "$prefix"

[ -x "$prefix/bin/teskpdfviewer" ] || fail "bin/teskpdfviewer is missing or not executable"
[ -x "$prefix/libexec/qpdfwidget/qpdfwidget-helper" ] || fail "libexec/qpdfwidget/qpdfwidget-helper is missing or not executable"
[ -f "$prefix/include/qpdf/qpdfwidget.h" ] || fail "include/qpdf/qpdfwidget.h is missing"
cfgdir=$(echo "$prefix"/lib*/cmake/QPdfWidget)
[ -d "$cfgdir" ] || fail "no lib*/cmake/QPdfWidget package directory"
libdir=$(dirname "$(dirname "$cfgdir")")
[ -f "$libdir/libqpdfwidget.a" ] || fail "libqpdfwidget.a is not beside the CMake package"
for f in QPdfWidgetConfig.cmake QPdfWidgetConfigVersion.cmake QPdfWidgetTargets.cmake FindMuPDF.cmake; do
    [ -f "$cfgdir/$f" ] || fail "CMake package file $f is missing"
done
# The package must be relocatable: nothing in it may point back here.
if grep -rlF -e "$build" -e "$src" "$cfgdir"; then
    fail "the CMake package refers to the build or source tree"
fi

hicolor=$prefix/share/icons/hicolor
[ -f "$hicolor/scalable/apps/teskpdfviewer.svg" ] || fail "scalable icon is missing"
for s in $sizes; do
    png=$hicolor/${s}x${s}/apps/teskpdfviewer.png
    [ -f "$png" ] || fail "icon ${s}x${s} is missing"
    [ "$(png_size "$png")" = "${s}x${s}" ] || fail "icon ${s}x${s} is $(png_size "$png")"
done

step "desktop entry"
desktop=$prefix/share/applications/teskpdfviewer.desktop
[ -f "$desktop" ] || fail "share/applications/teskpdfviewer.desktop is missing"
desktop-file-validate "$desktop" || fail "desktop-file-validate rejects the entry"
grep -qx 'Exec=teskpdfviewer %f' "$desktop" || fail "Exec is not 'teskpdfviewer %f'"
grep -qx 'MimeType=application/pdf;' "$desktop" || fail "MimeType does not declare application/pdf"
icon=$(sed -n 's/^Icon=//p' "$desktop")
[ -f "$hicolor/scalable/apps/$icon.svg" ] || fail "Icon=$icon names no installed icon"

step "manual page and desktop metadata"
manpage=$prefix/share/man/man1/teskpdfviewer.1.gz
[ -f "$manpage" ] || fail "share/man/man1/teskpdfviewer.1.gz is missing"
gzip -dc "$manpage" | cmp -s - "$src/doc/teskpdfviewer.1" || fail "the installed manual page is not doc/teskpdfviewer.1"
metainfo=$prefix/share/metainfo/io.github.teskpdfviewer.metainfo.xml
[ -f "$metainfo" ] || fail "share/metainfo/io.github.teskpdfviewer.metainfo.xml is missing"
launchable=$(sed -n 's:.*<launchable type="desktop-id">\(.*\)</launchable>.*:\1:p' "$metainfo")
[ -f "$prefix/share/applications/$launchable" ] || fail "the metadata launches $launchable, which is not installed"

step "embedding example against the installed package"
run_logged "$work/embed-configure.log" cmake -S "$src/examples/embed" -B "$work/embed" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_FIND_PACKAGE_NO_PACKAGE_REGISTRY=ON
grep -qx "QPdfWidget_DIR:PATH=$cfgdir" "$work/embed/CMakeCache.txt" \
    || fail "the example did not use the installed package: $(grep QPdfWidget_DIR "$work/embed/CMakeCache.txt")"
run_logged "$work/embed-build.log" cmake --build "$work/embed"
[ -x "$work/embed/embed" ] || fail "the example did not link"

step "the library built with a host project (add_subdirectory), as the README shows"
mkdir -p "$work/host/third_party"
ln -s "$src" "$work/host/third_party/teskpdfviewer"
cp "$src/examples/embed/main.cpp" "$work/host/main.cpp"
# The README's recipe, word for word between its markers.
sed -n '/^cmake_minimum_required/,/^target_link_libraries(app PRIVATE qpdf)/p' "$src/README.md" >"$work/host/CMakeLists.txt"
grep -q 'add_subdirectory(third_party/teskpdfviewer/qpdf qpdf)' "$work/host/CMakeLists.txt" \
    || fail "the README has no add_subdirectory recipe to try"
# The whole library again: through ccache when it is there, with paths taken
# relative to the host project, so that the next run's temporary folder
# reuses this one's work.
launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
run_logged "$work/host-configure.log" cmake -S "$work/host" -B "$work/host/build" -DCMAKE_BUILD_TYPE=Release \
    "${launcher[@]}"
run_logged "$work/host-build.log" env CCACHE_BASEDIR="$work/host" CCACHE_NOHASHDIR=1 \
    cmake --build "$work/host/build" --target app -j"$(nproc)"
[ -x "$work/host/build/app" ] || fail "the host project did not link"

step "cpack -G DEB"
run_logged "$work/cpack.log" cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/deb"
viewer_deb=$(echo "$work"/deb/teskpdfviewer_*.deb)
dev_deb=$(echo "$work"/deb/libqpdfwidget-dev_*.deb)
[ -f "$viewer_deb" ] || fail "no teskpdfviewer .deb"
[ -f "$dev_deb" ] || fail "no libqpdfwidget-dev .deb"
arch=$(dpkg --print-architecture)

check_deb() {  # check_deb DEB NAME SECTION EXPECTED_PATH...
    local deb=$1 name=$2 section=$3; shift 3
    dpkg-deb -c "$deb" >"$work/$name.contents"
    awk '{ print $6 }' "$work/$name.contents" >"$work/$name.list"
    for p in "$@"; do
        grep -qx -- "$p" "$work/$name.list" || fail "$name lacks $p"
    done
    if grep -v '^\./usr/' "$work/$name.list" | grep -vqx '\./'; then
        fail "$name installs outside /usr: $(grep -v '^\./usr/' "$work/$name.list" | tr '\n' ' ')"
    fi
    if awk '$2 != "root/root"' "$work/$name.contents" | grep -q .; then
        fail "$name has files not owned by root"
    fi
    [ "$(dpkg-deb -f "$deb" Package)" = "$name" ] || fail "$name: wrong Package field"
    [ "$(dpkg-deb -f "$deb" Section)" = "$section" ] || fail "$name: Section is not $section"
    [ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || fail "$name: Architecture is not $arch"
    [ -n "$(dpkg-deb -f "$deb" Maintainer)" ] || fail "$name: no Maintainer"
    [ -n "$(dpkg-deb -f "$deb" Description)" ] || fail "$name: no Description"
}

viewer_paths=(./usr/bin/teskpdfviewer ./usr/libexec/qpdfwidget/qpdfwidget-helper ./usr/share/applications/teskpdfviewer.desktop
    ./usr/share/icons/hicolor/scalable/apps/teskpdfviewer.svg
    ./usr/share/doc/teskpdfviewer/copyright ./usr/share/man/man1/teskpdfviewer.1.gz
    ./usr/share/metainfo/io.github.teskpdfviewer.metainfo.xml)
for s in $sizes; do
    viewer_paths+=("./usr/share/icons/hicolor/${s}x${s}/apps/teskpdfviewer.png")
done
check_deb "$viewer_deb" teskpdfviewer graphics "${viewer_paths[@]}"
if grep -Eq '\.a$|/include/|/cmake/' "$work/teskpdfviewer.list"; then
    fail "teskpdfviewer carries development files"
fi
devlib=$(dpkg-deb -c "$dev_deb" | awk '{ print $6 }' | grep -Ex '\./usr/lib[^/]*(/[^/]+)?/libqpdfwidget\.a') \
    || fail "libqpdfwidget-dev lacks libqpdfwidget.a"
devcfg=$(dirname "$devlib")/cmake/QPdfWidget
check_deb "$dev_deb" libqpdfwidget-dev libdevel ./usr/include/qpdf/qpdfwidget.h \
    "$devcfg/QPdfWidgetConfig.cmake" "$devcfg/QPdfWidgetTargets.cmake" "$devcfg/FindMuPDF.cmake"

depends=$(dpkg-deb -f "$viewer_deb" Depends)
for lib in libqt5core5a libqt5gui5 libqt5widgets5; do
    [[ ",$depends" == *[,\ ]$lib\ * ]] || fail "teskpdfviewer does not depend on $lib: $depends"
done
[[ "$depends" != *mupdf* ]] || fail "teskpdfviewer depends on MuPDF, which is linked in: $depends"
dev_depends=$(dpkg-deb -f "$dev_deb" Depends)
for pkg in qtbase5-dev libmupdf-dev; do
    [[ "$dev_depends" == *"$pkg"* ]] || fail "libqpdfwidget-dev does not depend on $pkg"
done

if [ "${CI:-}" = true ] && [ "$(id -u)" = 0 ]; then
    step "dpkg -i, use, dpkg -r"
    for pkg in teskpdfviewer libqpdfwidget-dev; do
        if dpkg-query -W -f='${db:Status-Status}' "$pkg" 2>/dev/null | grep -qx installed; then
            fail "$pkg is already installed on this machine; not touching it"
        fi
    done
    installed_pkgs=(teskpdfviewer libqpdfwidget-dev)
    run_logged "$work/dpkg-i.log" dpkg -i "$viewer_deb" "$dev_deb"
    [ -x /usr/bin/teskpdfviewer ] || fail "dpkg -i did not install /usr/bin/teskpdfviewer"
    run_logged "$work/embed-sys-configure.log" cmake -S "$src/examples/embed" -B "$work/embed-sys" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_FIND_PACKAGE_NO_PACKAGE_REGISTRY=ON
    grep -q "^QPdfWidget_DIR:PATH=/usr/lib" "$work/embed-sys/CMakeCache.txt" \
        || fail "the example did not find the package installed by dpkg"
    run_logged "$work/embed-sys-build.log" cmake --build "$work/embed-sys"
    run_logged "$work/dpkg-r.log" dpkg -r teskpdfviewer libqpdfwidget-dev
    installed_pkgs=()
    for name in teskpdfviewer libqpdfwidget-dev; do
        status=$(dpkg-query -W -f='${db:Status-Status}' "$name" 2>/dev/null || true)
        [ -z "$status" ] || [ "$status" = not-installed ] || fail "$name is '$status' after dpkg -r"
        while read -r p; do
            p=${p#.}
            [ -d "$p" ] || [ ! -e "$p" ] || fail "$p is left after dpkg -r"
        done <"$work/$name.list"
    done
fi

echo "install checks passed"
