#!/usr/bin/env bash
# Builds the benchmarks and runs every measurement of bench/README.md in one
# go, so that all figures and ratios come from the same run on the same
# machine. Takes about half an hour (the scroll bench alone scrolls the whole
# 1321-page manual at 3,000 px/s).
#   bash bench/run.sh [RESULTS_DIR]
# BUILD_DIR chooses the build directory (build-bench/ by default); QUICK=1
# limits the throughput and scroll runs to the first 200 pages, SCROLL_PAGES=N
# the scroll run alone to the first N pages.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
results=${1:-$build/results}
shared=$root/../shared
pgf=/usr/share/doc/texlive-doc/generic/pgf/pgfmanual.pdf

# Only the benchmarks need these: the peers, the reference document and X.
bash "$root/scripts/deps.sh"
bench_packages=(libbenchmark-dev mupdf mupdf-tools zathura zathura-pdf-poppler texlive-pictures-doc
                xvfb openbox x11-utils)
missing=()
for package in "${bench_packages[@]}"; do
  [ "$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)" = installed ] || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  as_root=(); [ "$(id -u)" -ne 0 ] && as_root=(sudo)
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
[ -f "$pgf" ] || pgf=$(dpkg -L texlive-pictures-doc | grep '/pgfmanual.pdf$' | head -1)

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTESK_BUILD_BENCH=ON -DTESK_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target teskpdfviewer qpdfwidget-helper enginebench scrollbench reloadbench textbench bombbench makepdf parallelbench pauseprobe
mkdir -p "$results"
pages=0
[ "${QUICK:-0}" = 1 ] && pages=200
export TESK_BENCH_PDF=$pgf
[ "$pages" -gt 0 ] && export TESK_BENCH_PAGES=$pages

echo "== machine" | tee "$results/machine.txt"
{ date -u; nproc; uptime; } | tee -a "$results/machine.txt"

echo "== engine and scheduler (Google Benchmark)"
"$build/bench/enginebench" --benchmark_out="$results/enginebench.json" --benchmark_out_format=json \
  | tee "$results/enginebench.txt"

echo "== find: first match, counting every match against mutool draw -F txt, GUI stall (Google Benchmark)"
"$build/bench/textbench" --benchmark_out="$results/textbench.json" --benchmark_out_format=json \
  | tee "$results/textbench.txt"

echo "== mutool draw -r 150 over the same pages, one thread"
range=1-N; [ "$pages" -gt 0 ] && range=1-$pages
{ /usr/bin/time -f 'mutool_draw_seconds %e' mutool draw -q -r 150 "$pgf" "$range" 2>&1 >/dev/null \
    | grep mutool_draw_seconds; } | tee "$results/mutool.txt"

echo "== the engine alone on two cores: one thread, shared, independent engines, two processes"
all_pages=$pages; [ "$all_pages" -gt 0 ] || all_pages=100000
"$build/bench/parallelbench" --rounds 3 --pages "$all_pages" "$pgf" | tee "$results/parallelbench.txt"

echo "== first page visually complete (ttvc)"
cd "$root"
viewer=${build#"$root"/}/teskpdfviewer
"$shared/tools/ttvc" -n 7 -- "$viewer $pgf" "mupdf $pgf" "zathura $pgf" FLOOR \
  | tee "$results/ttvc-pgfmanual.txt"
"$build/bench/makepdf" 1 "$build/one-page.pdf"
"$build/bench/makepdf" 20000 "$build/20000-pages.pdf"
"$shared/tools/ttvc" -n 7 -- "$viewer ${build#"$root"/}/one-page.pdf" "$viewer ${build#"$root"/}/20000-pages.pdf" \
  | tee "$results/ttvc-20000.txt"

echo "== scroll bench: 1920x1080, fit width, 3000 px/s"
display=77; while [ -e /tmp/.X11-unix/X$display ] || [ -e /tmp/.X$display-lock ]; do display=$((display+1)); done
Xvfb :$display -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 & xvfb=$!
trap 'kill $xvfb 2>/dev/null || true' EXIT
sleep 1
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}
scroll_pages=${SCROLL_PAGES:-$pages}
scroll_args=(); [ "$scroll_pages" -gt 0 ] && scroll_args=(--pages "$scroll_pages")
# Beside it, a probe of the cores themselves: every stall of the GUI thread is
# matched with the longest pause of a core the probe saw during it.
"$build/bench/pauseprobe" >"$results/pauseprobe.txt" & probe=$!
DISPLAY=:$display "$build/bench/scrollbench" "${scroll_args[@]}" "$pgf" | tee "$results/scrollbench.txt"
kill -INT $probe; wait $probe || true
head -1 "$results/pauseprobe.txt"; tail -1 "$results/pauseprobe.txt"
awk 'FNR == NR { if ($1 == "gap") { n++; cpu[n] = $2; from[n] = $4; to[n] = $4 + $5 / 1000 } next }
     $1 == "stall" { start = $3; end = $3 + $4 / 1000; best = 0; which = "-"
       for (i = 1; i <= n; i++) {
         overlap = (to[i] < end ? to[i] : end) - (from[i] > start ? from[i] : start)
         if (overlap > best) { best = overlap; which = cpu[i] } }
       printf "stall at %.3f %5.1f ms: a core was away for %5.1f ms of it (%s)\n", start, $4, best * 1000, which }' \
  "$results/pauseprobe.txt" "$results/scrollbench.txt" | tee "$results/stalls.txt"

echo "== live reload of the manual: longest GUI-thread stall"
DISPLAY=:$display "$build/bench/reloadbench" "$pgf" | tee "$results/reloadbench.txt"

echo "== find and copy on a text bomb: the window's peak memory, the longest GUI-thread stall"
DISPLAY=:$display "$build/bench/bombbench" | tee "$results/bombbench.txt"
echo "results in $results"
