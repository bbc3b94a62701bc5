#!/bin/bash
# The manual page: groff reads it without a warning, and it names every key
# of the README's table of keys in bold, written as the README writes it
# ("Ctrl+Page Down", "`g`" as g, "Esc"), so that neither drifts from the
# other unnoticed. Skipped (77) without groff.
# Usage: check_manpage.sh SOURCE_DIR
set -euo pipefail

src=$(realpath "$1")
man=$src/doc/teskpdfviewer.1
command -v groff >/dev/null || { echo "groff is not installed: skipped"; exit 77; }

warnings=$(groff -man -Tutf8 -ww -z "$man" 2>&1)
if [ -n "$warnings" ]; then
    echo "FAIL: groff warns about $man:" >&2
    echo "$warnings" >&2
    exit 1
fi

# The bold runs of the rendered page, one a line: lines long enough never to
# break, no hyphenation, bold as overstruck characters (c BS c).
bold=$(groff -man -Tutf8 -rLL=5000n -rHY=0 -P-c "$man" | perl -ne '
    s/(.)\x08\1/\x01$1/g;
    while (/((?:\x01.)+(?: (?:\x01.)+)*)/g) { (my $run = $1) =~ s/\x01//g; print "$run\n"; }')

# The keys the README's table names: `quoted` keys, modifier combinations,
# function keys and the named keys.
keys=$(perl -ne 'print if /^\| Keys and mouse \|/ .. /^$/' "$src/README.md" | perl -ne '
    next unless /^\|/;
    while (/`([^`]+)`/g) { print "$1\n"; }
    s/`[^`]+`//g;
    my $combo = qr/(?:(?:Ctrl|Alt|Shift)\+)+(?:Page Up|Page Down|[A-Za-z0-9=\/]+)/;
    while (/($combo)/g) { print "$1\n"; }
    s/$combo//g;
    while (/\b(Page Up|Page Down|Home|End|Space|Enter|Escape|Esc|Backspace|Menu key|F[0-9]+)\b/g) { print "$1\n"; }' \
    | sort -u)
[ -n "$keys" ] || { echo "FAIL: no keys found in the README's table" >&2; exit 1; }

missing=()
while read -r key; do
    grep -qxF -- "$key" <<<"$bold" || missing+=("$key")
done <<<"$keys"
if [ ${#missing[@]} -gt 0 ]; then
    echo "FAIL: keys of the README that the manual page does not name in bold:" >&2
    printf '  %s\n' "${missing[@]}" >&2
    exit 1
fi
echo "manual page checks passed ($(wc -l <<<"$keys") keys)"
