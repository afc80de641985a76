#!/usr/bin/env bash
# The per-stage profile: bench/stage_profile (from build-bench, or PROGRAM) encoding, then
# decoding, the given images on one pinned CPU under perf's cpu-clock sampling (no hardware
# counters needed), with the samples summed per stage of the codec.
#
#   TOVRA_SIMD=avx2 TOVRA_LAYOUT=1 bench/stage_profile.sh [--cpu N] [--seconds S] FILE ...
# (FILE a PNM or a PNG; TOVRA_LAYOUT the layout the files are coded in, the library's
# default when unset)
#
# Needs perf (Debian's linux-perf). Prints the throughput and a table of stages.
set -euo pipefail
bench_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
program="${PROGRAM:-$(dirname "$bench_dir")/build-bench/bench/stage_profile}"
cpu=$(( $(nproc) - 1 )); seconds=5
while [ $# -gt 0 ]; do
    case "$1" in
        --cpu) cpu="$2"; shift 2 ;;
        --seconds) seconds="$2"; shift 2 ;;
        *) break ;;
    esac
done
[ $# -gt 0 ] || { echo "usage: stage_profile.sh [--cpu N] [--seconds S] FILE ..." >&2; exit 2; }
data=$(mktemp)
trap 'rm -f "$data"' EXIT
for mode in encode decode; do
    taskset -c "$cpu" perf record -q -e cpu-clock -F 4000 -o "$data" -- \
        "$program" "$mode" "$seconds" "$@"
    perf report -i "$data" --stdio --sort symbol 2>/dev/null | awk -v mode="$mode" '
        /^#/ || NF < 3 { next }
        {
            p = $1; sub("%", "", p); s = $0
            if (s ~ /\[k\]/) st = "kernel (page faults, ...)"
            else if (s ~ /shorten_with_zero_runs|make_tokens|expand_zero_run|worth_trying|zero_run/) st = "zero runs (tokens, trial)"
            else if (s ~ /find_copies|hash_row_pieces|copy_block|apply_copies|fill_copied|copy_samples|with_copies/) st = "copies (search, fill)"
            else if (s ~ /palette/) st = "palette tiles"
            else if (s ~ /adler32/) st = "checksum"
            else if (s ~ /tans_decode_streams|finish_stream|decode_windowed|take_groups|decode_word_runs/) st = "tANS decode loops"
            else if (s ~ /encode_(bytes|words|byte_pair|byte_triple|word_pair|word_triple|streams|quads|side_by_side|pair_quads|triple_quads)/) st = "tANS encode loops"
            else if (s ~ /count_byte_symbols|count_into_lanes|count_word_symbols|summarise_counts/) st = "histogram"
            else if (s ~ /build_(en|de)coding_table|spread_symbols|normalise_counts|count_header/) st = "table build, count header"
            else if (s ~ /residual_symbols|make_residual/) st = "residuals"
            else if (s ~ /gather_trial|activities|estimate_entropy|select_predictor/) st = "predictor choice"
            else if (s ~ /wavefront|rebuild_plane|reconstruct|store_row/) st = "plane rebuild"
            else if (s ~ /split_rgb|derive_colour|join_rgb|widen_gray|narrow_gray|colour_pixels|colour_tile/) st = "colour transform, tile split/join"
            else if (s ~ /__mem(set|move|cpy)/) st = "memset/memcpy"
            else st = "other"
            share[st] += p
        }
        END {
            printf "  %s stages (%% of samples)\n", mode
            n = 0; for (k in share) keys[++n] = k
            for (i = 1; i <= n; ++i) for (j = i + 1; j <= n; ++j)
                if (share[keys[j]] > share[keys[i]]) { t = keys[i]; keys[i] = keys[j]; keys[j] = t }
            for (i = 1; i <= n; ++i) printf "    %-36s %5.1f\n", keys[i], share[keys[i]]
        }'
done
