#!/usr/bin/env bash
# The reader's benchmark. Builds the reader and the bench tools (Release),
# generates full-index scenarios from 1 MB to 256 MB, and plays the same
# scripted playthrough into the real reader, into the floor program (which
# only does the reads, positioned reads and writes the playthrough needs) and
# into the formatting reference (which also shows every scene as the reader
# does, but interprets nothing). Transitions are timed in rounds: in each
# round every program runs a short and a long playthrough pinned to the same
# processor, in an order that alternates from round to round, and the report
# gives the median over the rounds with the lowest and highest beside it.
# Prints one table: transitions per second, system calls per transition,
# peak memory, start-up, a label lookup and a save, each beside its floor;
# then what interpretation costs, and the authoring tools' figures from
# bench/tools.sh when it is there. All of it goes to bench/RESULTS.md. Big
# files are made only when the disk has room for them and are deleted at
# the end.
#
# Environment: ZODEDU_BENCH_BUILD (build directory, default build-bench),
# ZODEDU_BENCH_SIZES_MB (default "1 16 256"), ZODEDU_BENCH_ROUNDS (default
# 9), ZODEDU_BENCH_CPU (the processor to pin to, default the last one this
# process may use), ZODEDU_BENCH_TOOLS (0 skips bench/tools.sh),
# ZODEDU_BENCH_RESULTS (the report file), TMPDIR (where the scenarios are
# made).
set -euo pipefail
export LC_ALL=C

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${ZODEDU_BENCH_BUILD:-$root/build-bench}
results=${ZODEDU_BENCH_RESULTS:-$here/RESULTS.md}
sizes_mb=${ZODEDU_BENCH_SIZES_MB:-"1 16 256"}
rounds=${ZODEDU_BENCH_ROUNDS:-9}
# The last processor of the ones allowed ("0-3,8-11" gives 11).
pin_cpu=${ZODEDU_BENCH_CPU:-$(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status | tr ',-' '\n\n' | tail -1)}
name=BENCH

# Transition counts: each round's figure comes from the difference of two
# runs, so start-up and the closing save cancel out.
short=20000
long=120000
trace_short=2000
trace_long=22000
saves=100
starts=40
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
  zodedu_bench_format zodedu_bench_lookup >/dev/null
reader=$build/zodedu
tools=$build/bench
gen=$tools/zodedu_bench_gen

# Another program busy on the pinned processor slows every round; the load
# at both ends of the run says how busy the machine was.
load_start=$(cut -d' ' -f1-3 /proc/loadavg)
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
# from a fresh slot 1, pinned to the benchmark's processor.
drive() {
  local dir=$1 keys=$2 times=$3 code=$4
  shift 4
  "$tools/zodedu_bench_drive" --dir "$dir" --keys "$work/$keys.keys" --repeat "$times" \
    --restore "$dir/fresh.K01" "$dir/$name.K01" --expect-exit "$code" --cpu "$pin_cpu" \
    ${drive_out:+--out "$drive_out"} -- "$@"
}
# program WHO DIR: the command line of the reader, the floor or the
# formatting reference.
program() {
  case $1 in
    reader) echo "$reader $name" ;;
    floor) echo "$tools/zodedu_bench_floor $name $2/$name.PLN" ;;
    format) echo "$tools/zodedu_bench_format $name $2/$name.PLN" ;;
  esac
}
# run WHO DIR KEYS REPEAT EXIT: drive one of them.
run() {
  local who=$1 dir=$2
  # shellcheck disable=SC2046
  drive "$dir" "$3" "$4" "$5" $(program "$who" "$dir")
}

# trace OUT WHO DIR KEYS: system call counts of one run, as "name count"
# lines.
trace() {
  local out=$1 who=$2 dir=$3 keys=$4
  # shellcheck disable=SC2046
  drive "$dir" "$keys" 1 0 strace -f -qq -c -o "$out.strace" $(program "$who" "$dir") >/dev/null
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
costs=()
walls=()
notes=()
row() { rows+=("| $1 | $2 | $3 | $4 | $5 | $6 |"); }
verdict() { if [ "$(calc '%d' "$1")" = 1 ]; then echo met; else echo "NOT met"; fi; }

# stats VALUES...: "median min max" of the numbers.
stats() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 }
    END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; print m, v[1], v[NR] }'
}
# spread FORMAT VALUES...: the median, then the lowest and highest.
spread() {
  local format=$1 m lo hi
  shift
  read -r m lo hi < <(stats "$@")
  echo "$(calc "$format" "$m") ($(calc "$format" "$lo")–$(calc "$format" "$hi"))"
}
median() { stats "$@" | cut -d' ' -f1; }

# screens FILE: a playthrough's output from the first scene's screen on,
# without the last screen, where the quit question follows the scene.
screens() {
  awk 'BEGIN { RS = "\033\\[2J" } NR > 2 { if (n++) printf "%s\033[2J", prev; prev = $0 }' "$1"
}

# same_screens DIR: the formatting reference must show every scene exactly
# as the reader does, or the difference of the two would not be what
# interpreting costs.
same_screens() {
  local dir=$1 who
  for who in reader format; do
    drive_out=$work/$who.out run "$who" "$dir" trace_short 1 0 >/dev/null
    screens "$work/$who.out" >"$work/$who.screens"
  done
  if ! cmp -s "$work/reader.screens" "$work/format.screens" || [ ! -s "$work/reader.screens" ]; then
    echo "run.sh: the formatting reference does not show the scenes as the reader does" >&2
    exit 1
  fi
  rm -f "$work"/*.out "$work"/*.screens
}

# transitions TITLE DIR: transitions per second of the reader, the floor and
# the formatting reference over the rounds, and a check that every long run
# ended where the route leads. Leaves rss_long, the reader's median peak.
transitions() {
  local title=$1 dir=$2 round who order t_short t_long end span=$((long - short))
  local -A tps wall
  local ratios=() wall_ratios=() interpretation=() output=() peaks=() floor_peaks=()
  same_screens "$dir"
  for ((round = 1; round <= rounds; round++)); do
    if ((round % 2)); then order="reader format floor"; else order="floor format reader"; fi
    for who in $order; do
      t_short=$(run "$who" "$dir" short 1 0)
      t_long=$(run "$who" "$dir" long 1 0)
      end=$(position "$dir/$name.K01")
      if [ "$end" != "$expected" ]; then
        echo "run.sh: the playthrough should end at $expected; the $who ended at $end" >&2
        exit 1
      fi
      tps[$who]=$(calc '%.0f' "$span / ($(field "$t_long" cpu_s_min) - $(field "$t_short" cpu_s_min))")
      tps_list[$who]="${tps_list[$who]:-} ${tps[$who]}"
      wall[$who]=$(calc '%.0f' "$span / ($(field "$t_long" wall_s_min) - $(field "$t_short" wall_s_min))")
      [ "$who" = reader ] && peaks+=("$(field "$t_long" maxrss_kb)")
      [ "$who" = floor ] && floor_peaks+=("$(field "$t_long" maxrss_kb)")
    done
    ratios+=("$(calc '%.4f' "${tps[floor]} / ${tps[reader]}")")
    wall_ratios+=("$(calc '%.4f' "${wall[floor]} / ${wall[reader]}")")
    interpretation+=("$(calc '%.4f' "${tps[format]} / ${tps[reader]}")")
    output+=("$(calc '%.4f' "${tps[floor]} / ${tps[format]}")")
  done
  # shellcheck disable=SC2086
  row "$title" "$(spread '%.0f' ${tps_list[reader]})" "$(spread '%.0f' ${tps_list[floor]})" \
    "$(spread '%.2f' "${ratios[@]}")" "ratio ≤ 2" "$(verdict "$(median "${ratios[@]}") <= 2")"
  # shellcheck disable=SC2086
  costs+=("| $title | $(spread '%.0f' ${tps_list[reader]}) | $(spread '%.0f' ${tps_list[format]}) | $(spread '%.2f' "${interpretation[@]}") | $(spread '%.2f' "${output[@]}") |")
  walls+=("| $title | $(spread '%.2f' "${wall_ratios[@]}") |")
  rss_long=$(median "${peaks[@]}")
  rss_floor_long=$(median "${floor_peaks[@]}")
  tps_list=()
}
declare -A tps_list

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
    "$rl" "$fl" "$(calc '%.2f' "$rl / $fl")" "the first record in file order" ""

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
  rss_reader[$mb]=$rss_long
  rss_floor[$mb]=$rss_floor_long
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
    growth=$(calc '%.0f' "${rss_reader[$last_mb]} - ${rss_reader[$first_mb]}")
    row "Peak memory growth, $first_mb MB to $last_mb MB story (KB)" "$growth" \
      "$(calc '%.0f' "${rss_floor[$last_mb]} - ${rss_floor[$first_mb]}")" "" "≤ 100" \
      "$(verdict "$growth <= 100")"
  fi
fi

# The authoring tools' own benchmark, when it is there.
tools_table=""
if [ "${ZODEDU_BENCH_TOOLS:-1}" != 0 ] && [ -f "$here/tools.sh" ]; then
  echo "The authoring tools (bench/tools.sh) ..."
  if ! tools_table=$(ZODEDU_BENCH_BUILD=$build ZODEDU_BENCH_CPU=$pin_cpu bash "$here/tools.sh"); then
    tools_table=""
    notes+=("bench/tools.sh failed; the authoring tools have no figures in this run.")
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
    "Release build; every timed program pinned to processor $pin_cpu; load average $load_start" \
    "at the start of the run and $load at the end."
  echo
  echo "Transition figures are transitions per second of processor time, the median over" \
    "$rounds rounds with the lowest and highest round in brackets; a ratio is taken within" \
    "each round."
  echo
  echo "| Figure | zodedu | floor | ratio | target | |"
  echo "|---|---|---|---|---|---|"
  printf '%s\n' "${rows[@]}"
  echo
  echo "## What interpreting costs"
  echo
  echo "The formatting reference shows every scene byte for byte as the reader does (checked on" \
    "each story before it is timed) without interpreting it; the reader's time above it is the" \
    "scene language, its time above the floor is the output work. The reference formats every" \
    "line as it reads it; the reader writes a kept scene's text from what it took apart once," \
    "so that it can go below the reference."
  echo
  echo "| Transitions per second | zodedu | formatting reference | reference ÷ zodedu (interpreting) | floor ÷ reference (output work) |"
  echo "|---|---|---|---|---|"
  printf '%s\n' "${costs[@]}"
  echo
  echo "## The same rounds by the clock"
  echo
  echo "Wall time counts the time a pinned program waits for its processor while other work on" \
    "the machine runs there; on a busy machine that swings from round to round."
  echo
  echo "| Wall-clock ratio, floor's rate over the reader's | median (lowest–highest) |"
  echo "|---|---|"
  printf '%s\n' "${walls[@]}"
  echo
  if [ -n "$tools_table" ]; then
    echo "## Authoring tools"
    echo
    echo "From \`bench/tools.sh\`, run by \`bench/run.sh\` on the same build."
    echo
    echo "$tools_table"
    echo
  fi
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
  in chains of one or two. Choices lead to any label. Lines that no label
  points at pad the story to its size, so every size shows the same
  scenes, spread over more of the file.
- A playthrough is slot 1 (fresh), an empty parameter line, random choice
  digits, then quit with a save. Keys go through a pipe, output to
  /dev/null. A round runs the reader, the formatting reference and the
  floor one after another (the order reversed every other round), each on
  a playthrough of $short and of $long transitions, all pinned to the same
  processor; the round's transitions per second are the difference of the
  transitions over the difference of the two runs' processor times (user
  and system time of the program, which leaves out any time it waited for
  its processor), so start-up and the closing save cancel out. The same
  ratios by wall time are in their own table. Medians over rounds, rather than the best
  of each program, keep a slow moment of a shared machine from deciding a
  ratio. System calls per transition come from the same difference under
  strace -c ($trace_short and $trace_long transitions). Peak resident
  memory is the median over the rounds of the kernel's maximum resident
  set of the $long-transition run (what GNU time -v reports).
- The floor replays the same keys from a plan of every scene's offset,
  length and targets: a 4 KB input buffer, one positioned read of exactly
  the scene per scene shown (a transition into a jump chain shows up to
  three), and one write per screen of the scene's raw bytes. It formats
  nothing, interprets nothing and looks up no label. Its saves write the
  user file, sync it, rename it over the old one and sync the directory.
- The formatting reference does what the floor does and then the reader's
  own output work: through the reader's console and output buffer it
  writes the banner, the text lines with their parameters put in, the
  colour directives and the numbered choices with CR LF line ends, one
  write per screen, and it takes keys through the reader's input buffer.
  It knows from the plan which choices are offered and skips command
  blocks and target lines by their first byte, without running a command,
  testing a condition or looking up a label.
- Every long run of all three must end at the scene the generator
  predicts.
- The system-call budget of a transition is one key read, one write and
  one read per 8 KB of each scene shown (2 + the scenes' reads). The reader
  reads a scene it has not read before with 4 KB, then four times more at
  each further read. A scene it has read whole it keeps, up to 1 MB of
  them, for as long as the host watches the story for changes (on Linux,
  an inotify watch that signals the reader), and shows it again without
  reading. Of a kept scene it also keeps, once it has taken them apart,
  the command block as operations, the text as the bytes it writes and
  the choices with their conditions, and runs those where it would read
  the lines again. A change to the story forgets them all. The floor
  reads every scene every time: it is the floor of a reader that reads
  what it shows, and a reader that keeps scenes can go below its reads.
  The key reads
  come from a 4 KB input buffer, so they nearly vanish.
- The label lookup times the reader's own findLabel over the loaded index
  (a table filled in file order that keeps each label's first record, so
  it answers what a scan in file order answers), and, as the floor, a
  scan in file order over a compact copy (each label one 64-bit word
  beside its length), for the label of the last record.
- A save is 100 temporary saves in a row against a playthrough without
  them; it is dominated by the two syncs, whose cost is the disk's.
- A ratio is the reader's cost over the floor's (for transitions per
  second, the floor's rate over the reader's).
EOF
} >"$results"

echo
sed -n '/^| Figure/,/^$/p' "$results"
echo "Written to $(basename "$results") in ${elapsed} s."
