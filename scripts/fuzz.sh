#!/usr/bin/env bash
# Builds the engine fuzzer (clang, libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) and runs it for a bounded time from a seed
# corpus of generated documents and the saved regressions, with a dictionary
# of the claims files make (fuzz/pdf.dict). Fails on any
# crash, leak, timeout or excess memory; the input that caused it is left in
# the artifacts folder: copy it to tests/regressions/ so the tests keep it.
#   bash scripts/fuzz.sh            # about two minutes
#   FUZZ_SECONDS=600 bash scripts/fuzz.sh
# The engine library is prebuilt without instrumentation: the coverage that
# guides the fuzzer is our own code's, while the sanitizers watch both sides.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${FUZZ_SECONDS:-120}

bash "$root/scripts/deps.sh"
. "$root/scripts/ccache.sh"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" \
  -DTESK_BUILD_FUZZ=ON -DTESK_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target fuzz_engine fuzz_seeds fuzz_protocol -j"$(nproc)"

seeds=$build/seeds
rm -rf "$seeds"
QT_QPA_PLATFORM=offscreen "$build/fuzz/fuzz_seeds" "$seeds"
mkdir -p "$build/corpus" "$build/artifacts"

# Full stacks for the leak suppressions (MuPDF's library has no frame
# pointers); they are shared with scripts/sanitize.sh.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1:fast_unwind_on_malloc=0}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/scripts/sanitizers/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
"$build/fuzz/fuzz_engine" \
  -dict="$root/fuzz/pdf.dict" -max_total_time="$seconds" -rss_limit_mb=2560 -malloc_limit_mb=2048 -timeout=25 -max_len=262144 \
  -print_final_stats=1 -artifact_prefix="$build/artifacts/" \
  "$build/corpus" "$seeds" "$root/tests/regressions"
echo "fuzz.sh: no crash, leak or timeout in ${seconds}s"

# What the widget reads from its engine helpers, for a quarter of the time.
rm -rf "$build/protocol-seeds"
"$build/fuzz/fuzz_protocol" -seeds "$build/protocol-seeds"
mkdir -p "$build/protocol-corpus"
"$build/fuzz/fuzz_protocol" \
  -max_total_time="$((seconds / 4))" -rss_limit_mb=2560 -timeout=10 -max_len=65536 \
  -print_final_stats=1 -artifact_prefix="$build/artifacts/protocol-" \
  "$build/protocol-corpus" "$build/protocol-seeds"
echo "fuzz.sh: the protocol decoder took $((seconds / 4))s of frames without fault"
