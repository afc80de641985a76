#!/usr/bin/env bash
# Grows the kept corpora: each named target fuzzes for SECONDS in JOBS
# processes at once (from fuzz/corpus/TARGET into build-fuzz/grow/TARGET),
# then what they found and the kept corpus are merged by libFuzzer into the
# smallest set with the same coverage, which replaces fuzz/corpus/TARGET.
# Crashing inputs land in build-fuzz/crashes/ as with fuzz/run.sh.
#   fuzz/grow_corpus.sh SECONDS JOBS TARGET...   e.g. fuzz/grow_corpus.sh 1800 2 decode chunks
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=$1 jobs=$2
shift 2
fuzz/run.sh 0 "$@" >/dev/null  # builds the targets
mkdir -p build-fuzz/crashes
for t in "$@"; do
    rm -rf build-fuzz/grow/"$t" && mkdir -p build-fuzz/grow/"$t"/logs build-fuzz/grow/"$t"/found
    (cd build-fuzz/grow/"$t"/logs &&
     ../../../fuzz/"${t}"_fuzz ../found ../../../../fuzz/corpus/"$t" -jobs="$jobs" \
         -workers="$jobs" -max_total_time="$seconds" -max_len=65536 -timeout=10 \
         -rss_limit_mb=4096 -artifact_prefix=../../../crashes/"$t"- -print_final_stats=1 \
         >/dev/null 2>&1) &
done
wait
for t in "$@"; do
    runs=$(cat build-fuzz/grow/"$t"/logs/fuzz-*.log |
           awk '/^stat::number_of_executed_units/ {n += $2} END {print n + 0}')
    rate=$(cat build-fuzz/grow/"$t"/logs/fuzz-*.log |
           awk '/^stat::average_exec_per_sec/ {r += $2; k++} END {print k ? int(r / k) : 0}')
    mkdir -p build-fuzz/grow/"$t"/merged
    ./build-fuzz/fuzz/"${t}"_fuzz -merge=1 -max_len=65536 -rss_limit_mb=4096 \
        build-fuzz/grow/"$t"/merged fuzz/corpus/"$t" build-fuzz/grow/"$t"/found \
        >build-fuzz/grow/"$t"/merge.log 2>&1
    rm -rf fuzz/corpus/"$t"
    mv build-fuzz/grow/"$t"/merged fuzz/corpus/"$t"
    echo "$t: $runs executions, $rate per second per process;" \
         "$(grep -E '^MERGE-OUTER: [0-9]+ new files' build-fuzz/grow/"$t"/merge.log | tail -1 || true)"
done
ls build-fuzz/crashes
