#!/usr/bin/env bash
# The sharp benchmark: real opaque PNG files of screenshots, plots and
# diagrams, collected from Debian packages' documentation, coded by TOVRA
# (layout 1 and layout 2) and QOI in-process on one thread (alpha_bench
# --opaque), beside the PNG files as found, optipng -o2 and cwebp -lossless
# -z 6 (sizes, and cwebp's encode time as a process).
#
#   bench/sharp/run.sh [--reps N]
#
# Sets (each sorted by path, then every k-th file taken, so that the same
# packages give the same set; files with the same bytes counted once):
#   screenshots  gimp-help-en: dialog, menu and preference screenshots of
#                /usr/share/gimp/2.0/help/en/images/{dialogs,menus,preferences}, up to 120
#   plots        octave-doc: the manual's plots, /usr/share/doc/octave/octave.html
#   text         gimp-help-en: /usr/share/gimp/2.0/help/en/images/{glossary,tutorials,using},
#                up to 80 (text, diagrams and annotated screenshots)
# Only PNGs without transparency and with at most 8 bits a sample are kept.
# Writes bench/sharp/set.tsv (the files), peers.tsv (optipng and cwebp),
# results_layout{1,2}_{avx2,best}.tsv (one line a file, at the AVX2 kernels and
# the machine's best), results.md (the tables) and packages.txt (the packages' versions).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(dirname "$(dirname "$here")")
build="$repo/build-bench"
reps=5
[ "${1:-}" = "--reps" ] && reps=$2

packages=(gimp-help-en octave-doc optipng webp)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
dpkg-query -W -f='${Package} ${Version}\n' "${packages[@]}" > "$here/packages.txt"

cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTOVRA_WERROR=ON -DTOVRA_BUILD_BENCH=ON \
      -DTOVRA_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j 4 --target alpha_bench >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Every k-th opaque PNG of some directories, at most `limit`, new bytes only.
pick() {
    local set=$1 limit=$2
    shift 2
    find "$@" -name '*.png' -type f | LC_ALL=C sort | sed "s|^|$set\t|" > "$work/$set.all"
    "$build/bench/alpha_bench" --opaque --filter "$work/$set.all" > "$work/$set.opaque"
    local count step
    count=$(wc -l < "$work/$set.opaque")
    step=$(( (count + limit - 1) / limit ))
    [ "$step" -ge 1 ] || step=1
    awk -v step="$step" 'NR % step == 1 || step == 1' "$work/$set.opaque" | while IFS=$'\t' read -r s path; do
        sum=$(sha256sum "$path" | cut -c1-64)
        grep -q "$sum" "$work/seen" 2>/dev/null && continue
        echo "$sum" >> "$work/seen"
        printf '%s\t%s\n' "$s" "$path"
    done
}
gimp=/usr/share/gimp/2.0/help/en/images
pick screenshots 120 "$gimp/dialogs" "$gimp/menus" "$gimp/preferences" > "$work/set"
pick plots 60 /usr/share/doc/octave/octave.html >> "$work/set"
pick text 80 "$gimp/glossary" "$gimp/tutorials" "$gimp/using" >> "$work/set"
cp "$work/set" "$here/set.tsv"

cpu=${TOVRA_BENCH_CPU:-2}
# The peers that run as programs, on the same pinned CPU: optipng at -o2, and
# lossless WebP at method 6 with -exact as the alpha benchmark gives it;
# cwebp's time is the process's, from start to exit.
: > "$work/peers"
while IFS=$'\t' read -r s path; do
    taskset -c "$cpu" optipng -quiet -o2 -out "$work/out.png" "$path"
    start=$(date +%s%N)
    taskset -c "$cpu" cwebp -quiet -lossless -z 6 -exact "$path" -o "$work/out.webp"
    end=$(date +%s%N)
    printf '%s\t%s\t%s\t%s\n' "$path" "$(stat -c %s "$work/out.png")" \
        "$(stat -c %s "$work/out.webp")" "$(awk -v ns=$((end - start)) 'BEGIN { print ns / 1e9 }')" \
        >> "$work/peers"
    rm -f "$work/out.png"
done < "$work/set"
cp "$work/peers" "$here/peers.tsv"

# Both layouts at the AVX2 level and at the machine's best (TOVRA_SIMD unset).
{
    for level in avx2 best; do
        for layout in 1 2; do
            echo "TOVRA layout $layout, kernels: $level"
            echo
            TOVRA_SIMD=$([ "$level" = best ] || echo "$level") taskset -c "$cpu" \
                "$build/bench/alpha_bench" --opaque "$work/set" "$work/peers" --reps "$reps" \
                --layout "$layout" --tsv "$here/results_layout${layout}_$level.tsv"
            echo
        done
    done
} | tee "$here/results.md"
