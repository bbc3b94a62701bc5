#!/bin/bash
# The desktop metadata: the AppStream file valid with every hint counted as
# a failure, its newest release the project's version, the desktop entry it
# launches there and valid. Skipped (77) without appstreamcli.
# Usage: check_metainfo.sh SOURCE_DIR VERSION
set -euo pipefail

src=$(realpath "$1")
version=$2
metainfo=$src/dist/io.github.teskpdfviewer.metainfo.xml
fail() { echo "FAIL: $*" >&2; exit 1; }
command -v appstreamcli >/dev/null || { echo "appstreamcli is not installed: skipped"; exit 77; }

appstreamcli validate --no-net --strict --pedantic --explain "$metainfo" \
    || fail "appstreamcli rejects $metainfo"

release=$(sed -n 's/.*<release version="\([^"]*\)".*/\1/p' "$metainfo" | head -n 1)
[ "$release" = "$version" ] || fail "the newest release is '$release', the project's version $version"

desktop=$(sed -n 's:.*<launchable type="desktop-id">\(.*\)</launchable>.*:\1:p' "$metainfo")
[ -f "$src/dist/$desktop" ] || fail "it launches '$desktop', which is not in dist/"
command -v desktop-file-validate >/dev/null && {
    desktop-file-validate "$src/dist/$desktop" || fail "desktop-file-validate rejects $desktop"
}
binary=$(sed -n 's:.*<binary>\(.*\)</binary>.*:\1:p' "$metainfo")
grep -qx "Exec=$binary %f" "$src/dist/$desktop" || fail "the entry does not start the program '$binary'"
echo "desktop metadata checks passed"
