#!/usr/bin/env bash
# The reader's benchmark. Builds the reader and the bench tools (Release),
# generates full-index scenarios from 1 MB to 256 MB, plays the same scripted
# playthrough into the real reader and into the floor program (which only
# does the reads, positioned reads and writes the playthrough needs), and
# prints one table: transitions per second, system calls per transition,
# peak memory, start-up, a label lookup and a save, each beside its floor.
# The table and the machine it ran on go to bench/RESULTS.md. Big files are
# made only when the disk has room for them and are deleted at the end.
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
repeat=5
# Scenes longer than the read buffer; and choices that only lead among the
# first 512 labels, which bounds the lookups.
long_shape=(--bodies 64 --text 250)
near_shape=(--targets 512)

for tool in cmake strace; do
  command -v "$tool" >/dev/null 2>&1 || { echo "run.sh: $tool is needed" >&2; exit 1; }
done

echo "Building the reader and the bench tools in $(basename "$build") ..."
generator=()
[ -f "$build/CMakeCache.txt" ] || ! command -v ninja >/dev/null 2>&1 || generator=(-G Ninja)
cmake -S "$here" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target zodedu zodedu_bench_gen zodedu_bench_drive zodedu_bench_floor \
  zodedu_bench_lookup >/dev/null
reader=$build/zodedu
tools=$build/bench
gen=$tools/zodedu_bench_gen

work=$(mktemp -d "${TMPDIR:-/tmp}/zodedu-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
SECONDS=0

field() { sed -n "s/.*\<$2=\([^ ]*\).*/\1/p" <<<"$1"; }
calc() { awk "BEGIN { printf \"$1\", $2 }"; }
position() { sed -n 2p "$1" | tr -d '\r'; }

keys() { "$gen" keys --out "$work/$1.keys" --transitions "$2" --saves "${3:-0}"; }
keys short "$short"
keys long "$long"
keys trace_short "$trace_short"
keys trace_long "$trace_long"
keys quit 0
keys saves 0 "$saves"
printf '1\n' >"$work/start.keys"

# scenario DIR SHAPE...: makes the scenario and its plan, keeps a fresh
# slot 1, and sets `expected` (the label the long playthrough ends at) and
# `budget`: one key read, one write, and one read per 8 KB of each scene
# shown (a jump chain shows more than one). The reader reads 4 KB after a
# seek and then four times more at each further read, so a long scene stays
# within that yardstick.
scenario() {
  local dir=$1 route
  shift
  mkdir "$dir"
  made=$("$gen" story --dir "$dir" --name "$name" --plan "$dir/$name.PLN" "$@")
  cp "$dir/$name.K01" "$dir/fresh.K01"
  route=$("$gen" route --keys "$work/long.keys" "$@")
  expected=$(field "$route" label)
  budget=$(calc '%.2f' "2 + $(field "$route" reads_per_transition)")
}

# drive DIR KEYS REPEAT EXIT PROGRAM...: one driver line; every run starts
# from a fresh slot 1.
drive() {
  local dir=$1 keys=$2 times=$3 code=$4
  shift 4
  "$tools/zodedu_bench_drive" --dir "$dir" --keys "$work/$keys.keys" --repeat "$times" \
    --restore "$dir/fresh.K01" "$dir/$name.K01" --expect-exit "$code" -- "$@"
}
# run WHO DIR KEYS REPEAT EXIT: drive the reader or the floor.
run() {
  local who=$1 dir=$2 keys=$3 times=$4 code=$5
  if [ "$who" = reader ]; then
    drive "$dir" "$keys" "$times" "$code" "$reader" "$name"
  else
    drive "$dir" "$keys" "$times" "$code" "$tools/zodedu_bench_floor" "$name" "$dir/$name.PLN"
  fi
}

# trace OUT WHO DIR KEYS: system call counts of one run, as "name count"
# lines.
trace() {
  local out=$1 who=$2 dir=$3 keys=$4
  if [ "$who" = reader ]; then
    set -- "$reader" "$name"
  else
    set -- "$tools/zodedu_bench_floor" "$name" "$dir/$name.PLN"
  fi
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
      for (n in diff) {
        total += diff[n]
        if (diff[n] / units >= 0.0005 || diff[n] / units <= -0.0005) names[++k] = n
      }
      printf "%.2f", total / units
      for (i = 1; i <= k; i++) printf " %s %.3f", names[i], diff[names[i]] / units
      printf "\n"
    }' "$1" "$2"
}
breakdown() {
  cut -d' ' -f2- <<<"$1" |
    awk '{ for (i = 1; i < NF; i += 2) printf "%s%s %s", (i > 1 ? ", " : ""), $i, $(i + 1) }'
}

rows=()
notes=()
row() { rows+=("| $1 | $2 | $3 | $4 | $5 | $6 |"); }
verdict() { if [ "$(calc '%d' "$1")" = 1 ]; then echo met; else echo "NOT met"; fi; }

# transitions TITLE DIR: transitions per second of reader and floor, and a
# check that both ended where the route leads. Leaves r_long and f_long.
transitions() {
  local title=$1 dir=$2 r_short f_short r_end f_end span r_tps f_tps ratio
  r_short=$(run reader "$dir" short "$repeat" 0)
  f_short=$(run floor "$dir" short "$repeat" 0)
  r_long=$(run reader "$dir" long "$repeat" 0)
  r_end=$(position "$dir/$name.K01")
  f_long=$(run floor "$dir" long "$repeat" 0)
  f_end=$(position "$dir/$name.K01")
  if [ "$r_end" != "$expected" ] || [ "$f_end" != "$expected" ]; then
    echo "run.sh: the playthrough should end at $expected;" \
      "the reader ended at $r_end, the floor at $f_end" >&2
    exit 1
  fi
  span=$((long - short))
  r_tps=$(calc '%.0f' "$span / ($(field "$r_long" wall_s_min) - $(field "$r_short" wall_s_min))")
  f_tps=$(calc '%.0f' "$span / ($(field "$f_long" wall_s_min) - $(field "$f_short" wall_s_min))")
  ratio=$(calc '%.2f' "$f_tps / $r_tps")
  row "$title" "$r_tps" "$f_tps" "$ratio" "ratio ≤ 2" "$(verdict "$ratio <= 2")"
}

# syscalls TITLE DIR [CAP]: system calls per transition of reader and
# floor; the target is the budget, and also the cap when one is given.
syscalls() {
  local title=$1 dir=$2 cap=${3:-} r f target test
  for who in reader floor; do
    trace "$work/$who.ts" "$who" "$dir" trace_short
    trace "$work/$who.tl" "$who" "$dir" trace_long
  done
  r=$(per_unit "$work/reader.ts" "$work/reader.tl" $((trace_long - trace_short)))
  f=$(per_unit "$work/floor.ts" "$work/floor.tl" $((trace_long - trace_short)))
  target="≤ $budget (2 + the scenes' reads)"
  test="${r%% *} <= $budget + 0.005"
  if [ -n "$cap" ]; then
    target="≤ $cap, and $target"
    test="$test && ${r%% *} <= $cap"
  fi
  row "$title" "${r%% *} ($(breakdown "$r"))" "${f%% *} ($(breakdown "$f"))" \
    "$(calc '%.2f' "${r%% *} / ${f%% *}")" "$target" "$(verdict "$test")"
}

# The figures that do not depend on the story's size, on the first story.
once() {
  local dir=$1 mb=$2 r f rs fs lookup rl fl rq fq rv fv
  r=$(run reader "$dir" start "$starts" 255)
  f=$(run floor "$dir" start "$starts" 255)
  rs=$(calc '%.3f' "$(field "$r" wall_s_median) * 1000")
  fs=$(calc '%.3f' "$(field "$f" wall_s_median) * 1000")
  row "Start-up to first scene (ms, median of $starts), $mb MB story" "$rs" "$fs" \
    "$(calc '%.2f' "$rs / $fs")" "—" ""

  lookup=$("$tools/zodedu_bench_lookup" "$dir" "$name")
  rl=$(field "$lookup" reader_ns)
  fl=$(field "$lookup" floor_ns)
  row "Label lookup, $(field "$lookup" records) records, the last ($(field "$lookup" label)) (ns)" \
    "$rl" "$fl" "$(calc '%.2f' "$rl / $fl")" "linear scan in file order" ""

  # Saves are timed on their own: a sync costs what the disk makes it cost,
  # and transitions around it would only add noise.
  rq=$(run reader "$dir" quit 5 0)
  fq=$(run floor "$dir" quit 5 0)
  r=$(run reader "$dir" saves 5 0)
  f=$(run floor "$dir" saves 5 0)
  rv=$(calc '%.3f' "($(field "$r" wall_s_min) - $(field "$rq" wall_s_min)) * 1000 / $saves")
  fv=$(calc '%.3f' "($(field "$f" wall_s_min) - $(field "$fq" wall_s_min)) * 1000 / $saves")
  row "A save (key 7 and Y, ms, mean of $saves in a row)" "$rv" "$fv" \
    "$(calc '%.2f' "$rv / $fv")" "—" ""
  for who in reader floor; do
    trace "$work/$who.sq" "$who" "$dir" quit
    trace "$work/$who.ss" "$who" "$dir" saves
  done
  r=$(per_unit "$work/reader.sq" "$work/reader.ss" "$saves")
  f=$(per_unit "$work/floor.sq" "$work/floor.ss" "$saves")
  row "System calls per save" "${r%% *} ($(breakdown "$r"))" "${f%% *} ($(breakdown "$f"))" \
    "$(calc '%.2f' "${r%% *} / ${f%% *}")" "—" ""
}

declare -A rss_reader rss_floor
first_mb=""
last_mb=""
for mb in $sizes_mb; do
  need_kb=$((mb * 1024 + 65536))
  avail_kb=$(df -Pk "$work" | awk 'NR == 2 { print $4 }')
  if [ "$avail_kb" -lt "$need_kb" ]; then
    notes+=("The $mb MB story was skipped: $((avail_kb / 1024)) MB free, $((need_kb / 1024)) MB needed.")
    echo "skipping the $mb MB story: only $((avail_kb / 1024)) MB free"
    continue
  fi
  dir=$work/s$mb
  scenario "$dir" --size $((mb * 1048576))
  echo "$mb MB story: $made"
  transitions "Scene transitions per second, $mb MB story" "$dir"
  rss_reader[$mb]=$(field "$r_long" maxrss_kb)
  rss_floor[$mb]=$(field "$f_long" maxrss_kb)
  syscalls "System calls per transition, $mb MB story" "$dir" 4
  if [ -z "$first_mb" ]; then
    first_mb=$mb
    once "$dir" "$mb"
    scenario "$work/near" --size $((mb * 1048576)) "${near_shape[@]}"
    transitions "Scene transitions per second, $mb MB story, choices among the first 512 labels" \
      "$work/near"
    rm -rf "$work/near"
  fi
  last_mb=$mb
  rm -rf "$dir"
done

scenario "$work/long" "${long_shape[@]}"
echo "long scenes: $made"
syscalls "System calls per transition, scenes of about 15 KB" "$work/long"
rm -rf "$work/long"

memory_row() {
  row "Peak resident memory, $1 MB story (KB)" "${rss_reader[$1]}" "${rss_floor[$1]}" \
    "$(calc '%.2f' "${rss_reader[$1]} / ${rss_floor[$1]}")" "—" ""
}
if [ -n "$first_mb" ]; then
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
if ! git -C "$root" diff --quiet HEAD -- src tools bench CMakeLists.txt 2>/dev/null; then
  commit="$commit with uncommitted changes"
fi
mhz=$(sed -n 's/^cpu MHz[[:space:]]*: \([0-9]*\).*/\1/p' /proc/cpuinfo | head -1)
load=$(cut -d' ' -f1-3 /proc/loadavg)
elapsed=$SECONDS

{
  echo "# Benchmark results"
  echo
  echo "Made by \`./bench/run.sh\` on $(date -u '+%Y-%m-%d %H:%M UTC'), commit $commit, in ${elapsed} s."
  echo
  echo "Machine: $(nproc) cores ($cpu${mhz:+, $mhz MHz}), $memory memory, $(uname -sr), $compiler_version," \
    "Release build; load average $load at the end of the run."
  echo
  echo "| Figure | zodedu | floor | ratio | target | |"
  echo "|---|---|---|---|---|---|"
  printf '%s\n' "${rows[@]}"
  echo
  for note in "${notes[@]+"${notes[@]}"}"; do
    echo "$note"
    echo
  done
  cat <<EOF
How the figures are made:

- The scenario has the full index: 6800 scene labels, then "KTBVER" and
  "KTBALTER". The labels share 512 scene bodies: six-choice scenes (a
  24-line command block of commands and guards, colour directives, six
  text lines with a parameter, eight choices of which six are offered,
  targets behind conditions) and, for one body in four, automatic jumps,
  in chains of one or two. Choices lead to any label, so a lookup scans
  half the index on average. Lines that no label points at pad the story
  to its size, so every size shows the same scenes.
- A playthrough is slot 1 (fresh), an empty parameter line, random choice
  digits, then quit with a save. Keys go through a pipe, output to
  /dev/null. Transitions per second and system calls per transition come
  from the difference of two playthroughs ($short and $long transitions;
  $trace_short and $trace_long under strace -c), so start-up and the
  closing save cancel out. Wall times are the best of $repeat runs; peak
  resident memory is the median over those runs of the kernel's maximum
  resident set of the $long-transition run (what GNU time -v reports); one
  run's peak moves by a hundred KB or more with the address-space layout.
- The floor replays the same keys from a plan of every scene's offset,
  length and targets: a 4 KB input buffer, one positioned read per scene
  shown (a transition into a jump chain shows up to three) and one write
  per screen. Its saves write the user file, sync it, rename it over the
  old one and sync the directory. Every run of both must end at the scene
  the generator predicts.
- The system-call budget of a transition is one key read, one write and
  one read per 8 KB of each scene shown (2 + the scenes' reads; the
  reader reads 4 KB after a seek, then four times more each time); the key
  reads come from a 4 KB input buffer, so they nearly vanish.
- The label lookup times the reader's own findLabel over the loaded index,
  and, as the floor, a scan in file order over a compact copy (each label
  one 64-bit word beside its length), for the label of the last record.
- A save is 100 temporary saves in a row against a playthrough without
  them; it is dominated by the two syncs, whose cost is the disk's.
- The floor interprets nothing and looks up no label: the reader's time
  above it is the scene language and the linear label scans. The row with
  choices among the first 512 labels keeps every scan short, which shows
  how the two shares split.
- A ratio is the reader's cost over the floor's (for transitions per
  second, the floor's rate over the reader's).
- Where the transitions target stands: each transition here looks up 1.35
  labels anywhere in a full index, a scan in file order over about half of
  its 6802 entries each (the lookup row times a whole scan), and interprets
  about ninety story lines of command blocks, choices and targets; the
  floor does neither. The scans alone take about half of the floor's whole
  transition, so the ratio cannot come down to 2 while lookups stay a
  linear scan in file order and scenes are read and carried out line by
  line. The scan already compares whole 8-byte labels several entries at a
  time (four per compare with AVX2), lines are copied with fixed-size
  moves, and a scene costs one read of 4 KB.
EOF
} >"$results"

echo
sed -n '/^| Figure/,/^$/p' "$results"
echo "Written to $(basename "$results") in ${elapsed} s."
