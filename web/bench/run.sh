#!/usr/bin/env bash
# Decode speed of the WebAssembly module in headless Chromium, against the
# native library on one thread and against Chromium's own PNG decode of the
# same pictures, on the PPM or PGM files given (converted by the tovra command).
#
#   web/bench/run.sh NATIVE_BUILD WEB_BUILD[,WEB_BUILD...] IMAGE.ppm...
#
# NATIVE_BUILD is a default build with the web tests (it has tovra and
# web_native_decode), WEB_BUILD one or more `make web` folders measured side
# by side. Prints one markdown table. ROUNDS (default 15) and CPUS (default
# 8-11; the native decoder runs on the first) set the medians and the pinning.
set -euo pipefail
native_build=$1 web_builds=$2
shift 2
rounds=${ROUNDS:-15}
cpus=${CPUS:-8-11}
here=$(cd "$(dirname "$0")" && pwd)
images=$(mktemp -d)
trap 'rm -rf "$images"' EXIT

names=() tvr_files=()
declare -A digests
for picture in "$@"; do
    name=$(basename "${picture%.*}")
    "$native_build/tovra" encode -q -f -o "$images/$name.tvr" "$picture"
    "$native_build/tovra" decode -q -f -o "$images/$name.png" "$images/$name.tvr"
    names+=("$name")
    tvr_files+=("$images/$name.tvr")
    # The samples are the PNM's last width x height x channels bytes.
    "$native_build/tovra" decode -q -f --format pnm -o "$images/$name.pnm" "$images/$name.tvr"
    read -r width height channels < <("$native_build/tovra" info --json "$images/$name.tvr" |
        python3 -c 'import json, sys; h = json.load(sys.stdin)["files"][0]["header"]
print(h["width"], h["height"], h["channels"])')
    digests[$name]=$(tail -c $((width * height * channels)) "$images/$name.pnm" | sha256sum | cut -d' ' -f1)
done

declare -A native
while IFS=$'\t' read -r file ms; do
    native[$(basename "${file%.tvr}")]=$ms
done < <(taskset -c "${cpus%%[-,]*}" "$native_build/web/tests/web_native_decode" "$rounds" \
             "${tvr_files[@]}")

IFS=, read -r -a builds <<< "$web_builds"
declare -A browser
for build in "${builds[@]}"; do
    while IFS=$'\t' read -r name first tvr tvr_image_data png digest; do
        [ "$digest" = "${digests[$name]}" ] ||
            { echo "run.sh: $build decodes $name wrongly" >&2; exit 1; }
        browser[$build,$name]="$first	$tvr	$tvr_image_data	$png"
    done < <(taskset -c "$cpus" node "$here/decode_speed.mjs" "$build" "$images" "$rounds" \
                 "${names[@]}")
done

header="| image | size | .tvr bytes | .png bytes | native ms |"
rule="|---|---|---:|---:|---:|"
for build in "${builds[@]}"; do
    label=$(basename "$build")
    header+=" $label first decode ms | $label decode ms | $label + ImageData ms |"
    rule+="---:|---:|---:|"
done
echo "$header Chromium PNG ms |"
echo "$rule---:|"
for name in "${names[@]}"; do
    size=$(head -c 64 "$images/$name.png" | od -An -tu1 -j16 -N8 |
           awk '{print $3*256+$4 " x " $7*256+$8}')
    row="| $name | $size | $(stat -c %s "$images/$name.tvr") | $(stat -c %s "$images/$name.png")"
    row+=" | ${native[$name]} |"
    png=""
    for build in "${builds[@]}"; do
        IFS=$'\t' read -r first tvr tvr_image_data png <<< "${browser[$build,$name]}"
        row+=" $first | $tvr | $tvr_image_data |"
    done
    echo "$row $png |"
done
