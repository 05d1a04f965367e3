#!/usr/bin/env bash
# The reader's benchmark. Builds the reader and the bench tools (Release),
# generates full-index scenarios from 1 MB to 256 MB, plays the same scripted
# playthrough into the real reader and into the floor program (which only
# does the reads, seeks and writes the playthrough needs), and prints one
# table: transitions per second, system calls per transition, peak memory,
# start-up, a label lookup and a save, each beside its floor. The table and
# the machine it ran on go to bench/RESULTS.md. Big files are made only when
# the disk has room for them and are deleted at the end.
#
# Environment: ZODEDU_BENCH_BUILD (build directory, default build-bench),
# ZODEDU_BENCH_SIZES_MB (default "1 16 256"), ZODEDU_BENCH_RESULTS (the
# report file), TMPDIR (where the scenarios are made).
set -euo pipefail
export LC_ALL=C

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${ZODEDU_BENCH_BUILD:-$root/build-bench}
results=${ZODEDU_BENCH_RESULTS:-$here/RESULTS.md}
sizes_mb=${ZODEDU_BENCH_SIZES_MB:-"1 16 256"}
name=BENCH

# Transition counts: the figures come from the difference of two runs, so
# start-up and the closing save cancel out.
short=20000
long=120000
trace_short=2000
trace_long=22000
saves=100
starts=40
repeat=3

for tool in cmake strace; do
  command -v "$tool" >/dev/null 2>&1 || { echo "run.sh: $tool is needed" >&2; exit 1; }
done

echo "Building the reader and the bench tools in $(basename "$build") ..."
generator=()
[ -f "$build/CMakeCache.txt" ] || ! command -v ninja >/dev/null 2>&1 || generator=(-G Ninja)
cmake -S "$here" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target zodedu zodedu_bench_gen zodedu_bench_drive zodedu_bench_floor \
  zodedu_bench_lookup -- >/dev/null
reader=$build/zodedu
tools=$build/bench

work=$(mktemp -d "${TMPDIR:-/tmp}/zodedu-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
SECONDS=0

field() { sed -n "s/.*\<$2=\([^ ]*\).*/\1/p" <<<"$1"; }
calc() { awk "BEGIN { printf \"$1\", $2 }"; }
position() { sed -n 2p "$1" | tr -d '\r'; }

keys() { "$tools/zodedu_bench_gen" keys --out "$work/$1.keys" --transitions "$2" --saves "${3:-0}"; }
keys short "$short"
keys long "$long"
keys trace_short "$trace_short"
keys trace_long "$trace_long"
keys quit 0
keys saves 0 "$saves"
printf '1\n' >"$work/start.keys"
expected=$("$tools/zodedu_bench_gen" route --keys "$work/long.keys")

# drive DIR KEYS REPEAT EXIT PROGRAM...: one driver line; every run starts
# from a fresh slot 1.
drive() {
  local dir=$1 keys=$2 times=$3 code=$4
  shift 4
  "$tools/zodedu_bench_drive" --dir "$dir" --keys "$work/$keys.keys" --repeat "$times" \
    --restore "$dir/fresh.K01" "$dir/$name.K01" --expect-exit "$code" -- "$@"
}
run_reader() { local d=$1 k=$2 t=$3 c=$4; drive "$d" "$k" "$t" "$c" "$reader" "$name"; }
run_floor() { local d=$1 k=$2 t=$3 c=$4; drive "$d" "$k" "$t" "$c" "$tools/zodedu_bench_floor" "$name" "$d/$name.PLN"; }

# trace OUT DIR KEYS PROGRAM...: system call counts of one run, as
# "name count" lines.
trace() {
  local out=$1 dir=$2 keys=$3
  shift 3
  drive "$dir" "$keys" 1 0 strace -f -qq -c -o "$out.strace" "$@" >/dev/null
  awk '$1 ~ /^[0-9.]+$/ && $NF != "total" { print $NF, $4 }' "$out.strace" >"$out"
}
# per_unit SHORT LONG UNITS: the calls the difference of two runs made, per
# unit: the total first, then the calls by name.
per_unit() {
  awk -v units="$3" '
    FNR == NR { short[$1] = $2; next }
    { diff[$1] = $2 - short[$1] }
    END {
      for (n in diff) if (diff[n] != 0) { total += diff[n]; names[++k] = n }
      printf "%.2f", total / units
      for (i = 1; i <= k; i++) printf " %s %.2f", names[i], diff[names[i]] / units
      printf "\n"
    }' "$1" "$2"
}
syscalls_per_transition() {
  local who=$1 dir=$2
  if [ "$who" = reader ]; then set -- "$reader" "$name"; else set -- "$tools/zodedu_bench_floor" "$name" "$dir/$name.PLN"; fi
  trace "$work/$who.ts" "$dir" trace_short "$@"
  trace "$work/$who.tl" "$dir" trace_long "$@"
  per_unit "$work/$who.ts" "$work/$who.tl" $((trace_long - trace_short))
}
syscalls_per_save() {
  local who=$1 dir=$2
  if [ "$who" = reader ]; then set -- "$reader" "$name"; else set -- "$tools/zodedu_bench_floor" "$name" "$dir/$name.PLN"; fi
  trace "$work/$who.sq" "$dir" quit "$@"
  trace "$work/$who.ss" "$dir" saves "$@"
  per_unit "$work/$who.sq" "$work/$who.ss" "$saves"
}
breakdown() { cut -d' ' -f2- <<<"$1" | awk '{ for (i = 1; i < NF; i += 2) printf "%s%s %s", (i > 1 ? ", " : ""), $i, $(i + 1) }'; }

rows=()
notes=()
row() { rows+=("| $1 | $2 | $3 | $4 | $5 | $6 |"); }
verdict() { if [ "$(calc '%d' "$1")" = 1 ]; then echo met; else echo "NOT met"; fi; }

declare -A rss_reader rss_floor
first_dir=""
for mb in $sizes_mb; do
  dir=$work/s$mb
  need_kb=$((mb * 1024 + 65536))
  avail_kb=$(df -Pk "$work" | awk 'NR == 2 { print $4 }')
  if [ "$avail_kb" -lt "$need_kb" ]; then
    notes+=("The $mb MB story was skipped: $((avail_kb / 1024)) MB free, $((need_kb / 1024)) MB needed.")
    echo "skipping the $mb MB story: only $((avail_kb / 1024)) MB free"
    continue
  fi
  mkdir "$dir"
  made=$("$tools/zodedu_bench_gen" story --dir "$dir" --name "$name" --size $((mb * 1048576)) \
    --plan "$dir/$name.PLN")
  cp "$dir/$name.K01" "$dir/fresh.K01"
  echo "$mb MB story: $made"

  r_short=$(run_reader "$dir" short "$repeat" 0)
  f_short=$(run_floor "$dir" short "$repeat" 0)
  r_long=$(run_reader "$dir" long "$repeat" 0)
  r_end=$(position "$dir/$name.K01")
  f_long=$(run_floor "$dir" long "$repeat" 0)
  f_end=$(position "$dir/$name.K01")
  if [ "$r_end" != "$expected" ] || [ "$f_end" != "$expected" ]; then
    echo "run.sh: the playthrough should end at $expected; the reader ended at $r_end, the floor at $f_end" >&2
    exit 1
  fi
  span=$((long - short))
  r_tps=$(calc '%.0f' "$span / ($(field "$r_long" wall_s_min) - $(field "$r_short" wall_s_min))")
  f_tps=$(calc '%.0f' "$span / ($(field "$f_long" wall_s_min) - $(field "$f_short" wall_s_min))")
  ratio=$(calc '%.2f' "$f_tps / $r_tps")
  row "Scene transitions per second, $mb MB story" "$r_tps" "$f_tps" "$ratio" "ratio ≤ 2" \
    "$(verdict "$ratio <= 2")"
  rss_reader[$mb]=$(field "$r_long" maxrss_kb)
  rss_floor[$mb]=$(field "$f_long" maxrss_kb)

  r_sys=$(syscalls_per_transition reader "$dir")
  f_sys=$(syscalls_per_transition floor "$dir")
  row "System calls per transition, $mb MB story" "${r_sys%% *} ($(breakdown "$r_sys"))" \
    "${f_sys%% *} ($(breakdown "$f_sys"))" "$(calc '%.2f' "${r_sys%% *} / ${f_sys%% *}")" "≤ 4" \
    "$(verdict "${r_sys%% *} <= 4")"

  if [ -z "$first_dir" ]; then
    first_dir=$dir
    first_mb=$mb
    r_start=$(run_reader "$dir" start "$starts" 255)
    f_start=$(run_floor "$dir" start "$starts" 255)
    rs=$(calc '%.3f' "$(field "$r_start" wall_s_median) * 1000")
    fs=$(calc '%.3f' "$(field "$f_start" wall_s_median) * 1000")
    row "Start-up to first scene (ms, median of $starts), $mb MB story" "$rs" "$fs" \
      "$(calc '%.2f' "$rs / $fs")" "—" ""

    lookup=$("$tools/zodedu_bench_lookup" "$dir" "$name")
    rl=$(field "$lookup" reader_ns)
    fl=$(field "$lookup" floor_ns)
    row "Label lookup, $(field "$lookup" records) records, last one ($(field "$lookup" label)) (ns)" \
      "$rl" "$fl" "$(calc '%.2f' "$rl / $fl")" "linear scan in file order" ""

    # Saves are timed on their own: a sync's cost depends on what else the
    # disk is doing, and transitions around it would only add noise.
    r_quit=$(run_reader "$dir" quit 5 0)
    f_quit=$(run_floor "$dir" quit 5 0)
    r_saves=$(run_reader "$dir" saves 5 0)
    f_saves=$(run_floor "$dir" saves 5 0)
    rv=$(calc '%.3f' "($(field "$r_saves" wall_s_min) - $(field "$r_quit" wall_s_min)) * 1000 / $saves")
    fv=$(calc '%.3f' "($(field "$f_saves" wall_s_min) - $(field "$f_quit" wall_s_min)) * 1000 / $saves")
    row "A save (key 7 and Y, ms, mean of $saves in a row)" "$rv" "$fv" "$(calc '%.2f' "$rv / $fv")" "—" ""
    r_ssys=$(syscalls_per_save reader "$dir")
    f_ssys=$(syscalls_per_save floor "$dir")
    row "System calls per save" "${r_ssys%% *} ($(breakdown "$r_ssys"))" \
      "${f_ssys%% *} ($(breakdown "$f_ssys"))" "$(calc '%.2f' "${r_ssys%% *} / ${f_ssys%% *}")" "—" ""
  else
    rm -rf "$dir"
  fi
done

mbs=($sizes_mb)
last_mb=""
for mb in "${mbs[@]}"; do [ -n "${rss_reader[$mb]:-}" ] && last_mb=$mb; done
memory_row() {
  row "Peak resident memory, $1 MB story (KB)" "${rss_reader[$1]}" "${rss_floor[$1]}" \
    "$(calc '%.2f' "${rss_reader[$1]} / ${rss_floor[$1]}")" "—" ""
}
if [ -n "$first_dir" ]; then
  memory_row "$first_mb"
  if [ "$last_mb" != "$first_mb" ]; then
    memory_row "$last_mb"
    growth=$((rss_reader[$last_mb] - rss_reader[$first_mb]))
    row "Peak memory growth, $first_mb MB to $last_mb MB story (KB)" "$growth" \
      "$((rss_floor[$last_mb] - rss_floor[$first_mb]))" "" "≤ 100" "$(verdict "$growth <= 100")"
  fi
fi

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)
memory=$(awk '/^MemTotal/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo)
compiler=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")
compiler_version=$("${compiler:-c++}" --version | head -1)
commit=$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)
elapsed=$SECONDS

{
  echo "# Benchmark results"
  echo
  echo "Made by \`./bench/run.sh\` on $(date -u '+%Y-%m-%d %H:%M UTC'), commit $commit, in ${elapsed} s."
  echo
  echo "Machine: $(nproc) cores ($cpu), $memory memory, $(uname -sr), $compiler_version, Release build."
  echo
  echo "| Figure | zodedu | floor | ratio | target | |"
  echo "|---|---|---|---|---|---|"
  printf '%s\n' "${rows[@]}"
  echo
  for note in "${notes[@]+"${notes[@]}"}"; do echo "$note"; echo; done
  cat <<EOF
How the figures are made:

- The scenario has the full index: $((6802 - 2)) scene labels, then "KTBALTER" and "KTBVER".
  The labels share 512 scene bodies: six-choice scenes (a 24-line command
  block of commands and guards, colour directives, six text lines with a
  parameter, eight choices of which six are offered, targets behind
  conditions) and, for one body in four, automatic jumps, in chains of one
  or two. Lines that no label points at pad the story to its size, so every
  size shows the same scenes.
- A playthrough is slot 1 (fresh), an empty parameter line, random choice
  digits, then quit with a save. Keys go through a pipe, output to /dev/null.
  Transitions per second and system calls per transition come from the
  difference of two playthroughs ($short and $long transitions; $trace_short
  and $trace_long under strace -c), so start-up and the closing save cancel
  out. Wall times are the best of $repeat runs; peak resident memory is the
  kernel's maximum resident set of the $long-transition run.
- The floor replays the same keys from a plan of every scene's offset,
  length and targets: a 4 KB input buffer, one positioned read per scene
  shown (a transition into a jump chain shows up to three) and one write
  per screen. Its saves write the user file, sync it, rename it over the
  old one and sync the directory. Every run of both must end at the scene
  the generator predicts ($expected).
- The label lookup times the reader's own findLabel over the loaded index
  beside a plain scan of the index file's 13-byte records, for the label of
  the last record.
- A ratio is the reader's cost over the floor's (for transitions per
  second, floor rate over reader rate).
EOF
} >"$results"

echo
sed -n '/^| Figure/,/^$/p' "$results"
echo "Written to bench/$(basename "$results") in ${elapsed} s."
