#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer (plus ASan and UBSan) and
# runs each for a bounded time, starting from the seed corpus kept in the repo.
#   fuzz/run.sh [seconds per target, default 60; 0 builds only] [target ...]
# Crashing inputs land in build-fuzz/crashes/; copy them into fuzz/regressions/
# once fixed, so that the ordinary tests replay them.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(decode chunks pnm_header round_trip readers)

CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTOVRA_FUZZ=ON -DTOVRA_SANITIZE=address -DTOVRA_BUILD_TESTS=OFF >/dev/null
cmake --build build-fuzz -j "$(nproc)" --target $(printf '%s_fuzz ' "${targets[@]}") >/dev/null
[ "$seconds" -gt 0 ] || exit 0  # 0 seconds: build only

mkdir -p build-fuzz/crashes
status=0
for t in "${targets[@]}"; do
    work=build-fuzz/corpus/$t
    mkdir -p "$work"
    echo "fuzzing $t for ${seconds}s"
    if ! ./build-fuzz/fuzz/"${t}"_fuzz "$work" "fuzz/corpus/$t" -max_total_time="$seconds" \
            -max_len=65536 -timeout=10 -rss_limit_mb=4096 \
            -artifact_prefix=build-fuzz/crashes/"$t"- -print_final_stats=1 2>build-fuzz/"$t".log; then
        echo "  $t FAILED: see build-fuzz/$t.log and build-fuzz/crashes/"
        tail -30 build-fuzz/"$t".log
        status=1
    else
        grep -E '^stat::number_of_executed_units|^#[0-9]+.*DONE' build-fuzz/"$t".log | tail -1 || true
    fi
done
exit $status
