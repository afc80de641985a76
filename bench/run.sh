#!/usr/bin/env bash
# Reruns the encode and decode benchmark from scratch: installs the peer codecs and tools
# from Debian packages, builds the project with the benchmarks (Release, the
# default flags), runs the comparison and draws the plot.
#
#   bench/run.sh [CORPUS_DIR] [--micro] [--threads-only] [compare options ...]
#
# CORPUS_DIR defaults to ../shared/corpus beside the repository; without it
# only generated images are measured. --micro also runs tovra_micro. Any other
# option goes to the compare program (e.g. --reps 3, --only photo, --cpu 2).
# Writes bench/results.tsv, bench/results.png (encode) and
# bench/results_decode.png (decode). Then the thread benchmark (bench/threads,
# on every CPU there is, or on TOVRA_BENCH_CPUS) writes
# bench/threads.tsv, bench/threads.txt and bench/threads.png; --threads-only
# runs just that one, with the options after it (e.g. --reps 9 --best).
# TOVRA_SIMD=plain|sse4.1|avx2|avx512 caps the kernel level (both programs
# print the level they ran).
set -euo pipefail

bench_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(dirname "$bench_dir")
build="$repo/build-bench"
corpus="$repo/../shared/corpus"
corpus_given=0
run_micro=0
threads_only=0
compare_args=()
while [ $# -gt 0 ]; do
    case "$1" in
        --micro) run_micro=1 ;;
        --threads-only) threads_only=1 ;;
        --*) compare_args+=("$1")
             # Options of compare that take a value.
             case "$1" in --reps|--cpu|--min-sample-ms|--work|--encoder|--decoder|--only|--tsv)
                 shift; compare_args+=("$1") ;; esac ;;
        *) corpus="$1"; corpus_given=1 ;;
    esac
    shift
done

packages=(cmake g++ make pkg-config libbenchmark-dev libqoi-dev libspng-dev libcharls-dev gnuplot-nox
          libjxl-dev libwebp-dev)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "installing: ${missing[*]}"
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi

cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTOVRA_WERROR=ON -DTOVRA_BUILD_BENCH=ON \
      -DTOVRA_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null

corpus_args=()
if [ -d "$corpus" ]; then
    corpus_args=(--corpus "$corpus")
elif [ "$corpus_given" -eq 1 ]; then
    echo "corpus $corpus not found" >&2
    exit 2
fi

run_threads() {
    local last=$(( $(nproc) - 1 ))
    local cpus="${TOVRA_BENCH_CPUS:-0-$last}"  # every core; e.g. TOVRA_BENCH_CPUS=7-14 on a busy machine
    local tsv="$bench_dir/threads.tsv"
    local extra=()
    [ "$threads_only" -eq 1 ] && extra=("${compare_args[@]}")
    taskset -c "$cpus" "$build/bench/threads" "${corpus_args[@]}" --tsv "$tsv" --memory "${extra[@]}" \
        | tee "$bench_dir/threads.txt"
    # One block per codec and generated image for the chart.
    local dat="$build/threads.dat"
    awk -F'\t' 'NR > 1 && $1 ~ /^photo_like/ && ($5 == "tovra" || $5 == "jxl-e1") {
                     key = $5 " " $1; if (!(key in seen)) { seen[key] = ++n; order[n] = key }
                     rows[key] = rows[key] $6 " " $9 " " $12 "\n" }
                 END { for (i = 1; i <= n; ++i) printf "%s\"%s\"\n%s", (i > 1 ? "\n\n" : ""),
                       order[i], rows[order[i]]; print n > "/dev/stderr" }' "$tsv" > "$dat" 2> "$dat.n"
    gnuplot -e "data='$dat'; blocks=$(cat "$dat.n"); output='$bench_dir/threads.png'" \
        "$bench_dir/threads.gp"
    echo "thread chart: $bench_dir/threads.png"
}
if [ "$threads_only" -eq 1 ]; then
    run_threads
    exit 0
fi

results="$bench_dir/results.tsv"
"$build/bench/compare" "${corpus_args[@]}" --tsv "$results" "${compare_args[@]}"

# The plot's point shapes stand for the classes, in the order of the results.
classes=$(awk -F'\t' 'NR > 1 && $2 == "(class)" && !seen[$1]++ { printf "%s ", $1 }' "$results")
gnuplot -e "results='$results'; direction='encode'; output='$bench_dir/results.png'; classes='$classes'" \
        "$bench_dir/plot.gp"
gnuplot -e "results='$results'; direction='decode'; output='$bench_dir/results_decode.png'; classes='$classes'" \
        "$bench_dir/plot.gp"
echo "plots: $bench_dir/results.png $bench_dir/results_decode.png"
run_threads

if [ "$run_micro" -eq 1 ]; then
    cpu=$(nproc --all); cpu=$((cpu - 1))
    taskset -c "$cpu" "$build/bench/tovra_micro"
fi
