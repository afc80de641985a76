#!/usr/bin/env bash
# The alpha benchmark: a set of real PNG files with transparency, collected
# from Debian packages, coded by TOVRA and QOI in-process on one thread
# (alpha_bench) and by cwebp -z 0 and cjxl -e 1 (sizes only), against the
# PNG files as found.
#
#   bench/alpha/run.sh [--reps N]
#
# Sets (each sorted by path, then every k-th file taken, so that the same
# packages give the same set; files with the same bytes counted once):
#   icons     adwaita-icon-theme: /usr/share/icons/Adwaita, up to 300 files
#   clipart   openclipart-png: /usr/share/openclipart/png, up to 150 files
#   sprites   frozen-bubble-data: /usr/share/games/frozen-bubble, up to 200 files
# Only PNGs with an alpha channel or a tRNS chunk and at most 8 bits a sample
# are kept. Writes bench/alpha/set.tsv (the files), results.tsv (one line a
# file), results.md (the table) and packages.txt (the packages' versions).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(dirname "$(dirname "$here")")
build="$repo/build-bench"
reps=5
[ "${1:-}" = "--reps" ] && reps=$2

packages=(adwaita-icon-theme openclipart-png frozen-bubble-data webp libjxl-tools)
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
# Every k-th PNG with transparency of a directory, at most `limit`, new bytes only.
pick() {
    local set=$1 dir=$2 limit=$3
    find "$dir" -name '*.png' -type f | LC_ALL=C sort | sed "s|^|$set\t|" > "$work/$set.all"
    "$build/bench/alpha_bench" --filter "$work/$set.all" > "$work/$set.alpha"
    local count step
    count=$(wc -l < "$work/$set.alpha")
    step=$(( (count + limit - 1) / limit ))
    [ "$step" -ge 1 ] || step=1
    awk -v step="$step" 'NR % step == 1 || step == 1' "$work/$set.alpha" | while IFS=$'\t' read -r s path; do
        sum=$(sha256sum "$path" | cut -c1-64)
        grep -q "$sum" "$work/seen" 2>/dev/null && continue
        echo "$sum" >> "$work/seen"
        printf '%s\t%s\n' "$s" "$path"
    done
}
pick icons /usr/share/icons/Adwaita 300 > "$work/set"
pick clipart /usr/share/openclipart/png 150 >> "$work/set"
pick sprites /usr/share/games/frozen-bubble 200 >> "$work/set"
cp "$work/set" "$here/set.tsv"

# The peers that run as programs: lossless WebP at its fastest method, with
# -exact so that it keeps the colours under transparent pixels as TOVRA and
# PNG do, and lossless JPEG XL at effort 1 (it keeps them by default).
: > "$work/peers"
while IFS=$'\t' read -r s path; do
    cwebp -quiet -lossless -z 0 -exact "$path" -o "$work/out.webp"
    cjxl -d 0 -e 1 --num_threads=0 "$path" "$work/out.jxl" >/dev/null 2>&1
    printf '%s\t%s\t%s\n' "$path" "$(stat -c %s "$work/out.webp")" "$(stat -c %s "$work/out.jxl")" \
        >> "$work/peers"
done < "$work/set"

cpu=${TOVRA_BENCH_CPU:-2}
taskset -c "$cpu" "$build/bench/alpha_bench" "$work/set" "$work/peers" --reps "$reps" \
    --tsv "$here/results.tsv" | tee "$here/results.md"
cp "$work/peers" "$here/peers.tsv"
