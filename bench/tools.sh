#!/usr/bin/env bash
# The authoring tools at scale: zodedu-check, zodedu-dump and zodedu-pack on
# generated full-index scenarios (6,800 scenes) of 1, 16 and 64 MB, and the
# walks of zodedu-check on the sample. Prints one table: wall time and peak
# memory of each tool at each size, the peak as a multiple of the story's
# size, the factor by which the time grows per doubling of the story from
# one size to the next (2.00 is linear, 4.00 quadratic; start-up makes small
# sizes grow less), and walks per second of processor time on the sample,
# pinned to one processor, the median over rounds as for the reader's
# transitions (wall time on a shared machine swings with the neighbours'
# work). The generated
# stories pad their scenes with lines no label points at, so zodedu-dump
# says that its source will not pack back to the same files; zodedu-pack
# then packs that source.
#
# Environment: ZODEDU_BENCH_BUILD (build directory, default build-bench,
# shared with bench/run.sh), ZODEDU_TOOLS_SIZES_MB (default "1 16 64"),
# ZODEDU_TOOLS_WALKS (default 20000), ZODEDU_TOOLS_WALK_ROUNDS (default 5),
# ZODEDU_BENCH_CPU (the processor the walks are pinned to, default the last
# one this process may use), TMPDIR (where the scenarios are made).
set -euo pipefail
export LC_ALL=C

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${ZODEDU_BENCH_BUILD:-$root/build-bench}
sizes_mb=${ZODEDU_TOOLS_SIZES_MB:-"1 16 64"}
walks=${ZODEDU_TOOLS_WALKS:-20000}
walk_rounds=${ZODEDU_TOOLS_WALK_ROUNDS:-5}
pin_cpu=${ZODEDU_BENCH_CPU:-$(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status | tr ',-' '\n\n' | tail -1)}
name=BENCH

[ -x /usr/bin/time ] || { echo "tools.sh: GNU time (/usr/bin/time, Debian package time) is needed" >&2; exit 1; }

echo "Building the tools and the generator in $(basename "$build") ..." >&2
generator=()
[ -f "$build/CMakeCache.txt" ] || ! command -v ninja >/dev/null 2>&1 || generator=(-G Ninja)
cmake -S "$here" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target zodedu-pack zodedu-dump zodedu-check zodedu_bench_gen >/dev/null
gen=$build/bench/zodedu_bench_gen

work=$(mktemp -d "${TMPDIR:-/tmp}/zodedu-tools-XXXXXX")
trap 'rm -rf "$work"' EXIT

# timed FORMAT OUT PROGRAM ARGS...: what GNU time's FORMAT says of one run,
# which must end with 0 or 1 (findings).
timed() {
  local format=$1 out=$2
  shift 2
  local code=0
  /usr/bin/time -f "$format" -o "$out.time" "$@" >"$out.stdout" 2>"$out.stderr" || code=$?
  if [ "$code" -gt 1 ]; then
    echo "tools.sh: $* ended with $code" >&2
    cat "$out.stderr" >&2
    exit 1
  fi
  tail -n 1 "$out.time"
}
# measure OUT PROGRAM ARGS...: seconds and peak resident kilobytes of one
# run, as "SECONDS KB".
measure() { timed '%e %M' "$@"; }
calc() { awk "BEGIN { printf \"$1\", $2 }"; }

declare -A seconds kb story_bytes
for mb in $sizes_mb; do
  dir=$work/$mb
  mkdir "$dir"
  "$gen" story --dir "$dir" --name "$name" --size $((mb * 1024 * 1024)) >/dev/null
  story_bytes[$mb]=$(stat -c %s "$dir/$name.KTB")
  read -r seconds[check,$mb] kb[check,$mb] < <(measure "$dir/check" "$build/zodedu-check" "$dir/$name")
  read -r seconds[dump,$mb] kb[dump,$mb] < <(measure "$dir/dump" "$build/zodedu-dump" "$dir/$name" -o "$dir/$name.src")
  read -r seconds[pack,$mb] kb[pack,$mb] < <(measure "$dir/pack" "$build/zodedu-pack" "$dir/$name.src" -o "$dir/again/$name")
  rm -rf "$dir/again" "$dir/$name.src"
done

printf '| Tool | Story | Time (s) | Peak memory (MB) | Peak / story | Time growth per doubling |\n'
printf '|---|---|---|---|---|---|\n'
for tool in check dump pack; do
  previous=
  for mb in $sizes_mb; do
    peak=$(calc '%.1f' "${kb[$tool,$mb]} / 1024")
    ratio=$(calc '%.2f' "${kb[$tool,$mb]} * 1024 / ${story_bytes[$mb]}")
    growth=-
    if [ -n "$previous" ]; then
      # (t2 / t1) ^ (1 / log2(s2 / s1)); a time too short to measure gives -.
      growth=$(awk -v t1="${seconds[$tool,$previous]}" -v t2="${seconds[$tool,$mb]}" \
        -v s1="${story_bytes[$previous]}" -v s2="${story_bytes[$mb]}" \
        'BEGIN { if (t1 < 0.02) print "-"; else printf "%.2f", exp(log(t2 / t1) / (log(s2 / s1) / log(2))) }')
    fi
    printf '| zodedu-%s | %s MB | %s | %s | %s | %s |\n' "$tool" "$mb" "${seconds[$tool,$mb]}" "$peak" "$ratio" "$growth"
    previous=$mb
  done
done

# Walks on the sample: the processor time of N walks less that of one, so
# that start-up cancels out, in each round.
sample=$root/samples/toudai.src
# cpu_seconds OUT PROGRAM ARGS...: user and system seconds of one run
# pinned to the benchmark's processor.
cpu_seconds() {
  local out=$1
  shift
  timed '%U %S' "$out" taskset -c "$pin_cpu" "$@" | awk '{ print $1 + $2 }'
}
rates=()
for round in $(seq "$walk_rounds"); do
  one=$(cpu_seconds "$work/walk1" "$build/zodedu-check" --walk 1 --seed 1 "$sample")
  many=$(cpu_seconds "$work/walkN" "$build/zodedu-check" --walk "$walks" --seed 1 "$sample")
  rates+=("$(awk -v n="$walks" -v a="$one" -v b="$many" 'BEGIN { d = b - a; if (d <= 0) d = 0.01; printf "%.0f", (n - 1) / d }')")
done
read -r median lowest highest < <(printf '%s\n' "${rates[@]}" | sort -n |
  awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)], v[1], v[NR] }')
printf '\nWalks on the sample (3 readings each), %s walks a round: %s walks per second of processor time, the median of %s rounds (%s–%s), pinned to processor %s.\n' \
  "$walks" "$median" "$walk_rounds" "$lowest" "$highest" "$pin_cpu"
