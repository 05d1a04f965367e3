#!/usr/bin/env bash
# The reader's benchmark: real readings. Builds the reader and the bench
# tools (Release) and times, in processor time pinned to one processor:
#
# - a first reading: a story of 6,800 distinct scenes (no two share a body),
#   read through once, every scene visited once, and twice through, the
#   second time in another order; output to /dev/null and to a pipe that
#   another process reads;
# - the same reading on a 100 MB story of 6,800 distinct scenes, with the
#   peak memory of every program;
# - start-up to the last byte of the first screen (not to exit);
# - the warm figure: 6,800 labels that share 512 scene bodies, random
#   choices, so that nearly every scene shown has been shown before.
#
# Every figure is taken for the reader, the formatting reference (which
# shows every scene byte for byte as the reader does but interprets
# nothing), the floor (which reads each scene shown with one read and writes
# the reader's own recorded screen for it) and, when there is one, a second
# reader to compare (by default the reader of commit a4e7e9c, built in a
# temporary git worktree outside the repository). Rounds alternate the
# programs' order; the report gives the median over the rounds with the
# lowest and highest beside it, a ratio being taken within each round.
# Prints one table and writes it, with how it was made, to bench/RESULTS.md.
#
#   bench/run.sh [--against PATH | --against-commit REV | --against none]
#
# --against PATH compares the reader binary at PATH; --against-commit REV
# builds the reader of REV (default a4e7e9c) for it; --against none
# compares nothing.
#
# Environment: ZODEDU_BENCH_BUILD (build directory, default build-bench),
# ZODEDU_BENCH_ROUNDS (default 15), ZODEDU_BENCH_REPEATS (runs of each key
# stream in a round, of which the fastest counts; default 3),
# ZODEDU_BENCH_CPU (the processor to pin to, default the last one this
# process may use), ZODEDU_BENCH_MEMORY_MB (the big story's size, default
# 100), ZODEDU_BENCH_TOOLS (0 skips bench/tools.sh), ZODEDU_BENCH_RESULTS
# (the report file), TMPDIR (where the scenarios are made).
set -euo pipefail
export LC_ALL=C

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${ZODEDU_BENCH_BUILD:-$root/build-bench}
results=${ZODEDU_BENCH_RESULTS:-$here/RESULTS.md}
rounds=${ZODEDU_BENCH_ROUNDS:-15}
repeats=${ZODEDU_BENCH_REPEATS:-3}
memory_mb=${ZODEDU_BENCH_MEMORY_MB:-100}
# The last processor of the ones allowed ("0-3,8-11" gives 11).
pin_cpu=${ZODEDU_BENCH_CPU:-$(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status | tr ',-' '\n\n' | tail -1)}
name=BENCH

against_path=""
against_commit=a4e7e9c
while [ $# -gt 0 ]; do
  case $1 in
    --against) against_path=$2; against_commit=""; shift 2 ;;
    --against-commit) against_commit=$2; shift 2 ;;
    *) echo "usage: bench/run.sh [--against PATH | --against-commit REV | --against none]" >&2; exit 2 ;;
  esac
done
[ "$against_path" = none ] && against_path=""

# The warm playthroughs (random choices) and the traced ones.
warm_short=4000
warm_long=24000
trace_short=2000
trace_long=12000
saves=100
starts=31

# shellcheck source=../scripts/build_env.sh
. "$root/scripts/build_env.sh"
missing=()
for tool in cmake strace git valgrind; do
  command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
[ ${#missing[@]} -eq 0 ] || install_packages "${missing[@]}"

work=$(mktemp -d "${TMPDIR:-/tmp}/zodedu-bench-XXXXXX")
against_tree=""
cleanup() {
  if [ -n "$against_tree" ]; then git -C "$root" worktree remove --force "$against_tree" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
SECONDS=0

echo "Building the reader and the bench tools in $(basename "$build") ..."
generator=()
[ -f "$build/CMakeCache.txt" ] || ! command -v ninja >/dev/null 2>&1 || generator=(-G Ninja)
cmake -S "$here" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target zodedu zodedu_bench_gen zodedu_bench_drive zodedu_bench_floor \
  zodedu_bench_format zodedu_bench_lookup >/dev/null
reader=$build/zodedu
tools=$build/bench
gen=$tools/zodedu_bench_gen

# The second reader: a given binary, or a commit's reader built in a
# temporary worktree (the same build type, then the worktree is removed).
against=""
against_label=""
if [ -n "$against_path" ]; then
  against=$(cd "$(dirname "$against_path")" && pwd)/$(basename "$against_path")
  [ -x "$against" ] || { echo "run.sh: $against_path is not a program" >&2; exit 1; }
  against_label="the reader at $against_path"
elif [ -n "$against_commit" ]; then
  full=$(git -C "$root" rev-parse --verify --quiet "$against_commit^{commit}") || {
    echo "run.sh: no commit $against_commit" >&2
    exit 1
  }
  echo "Building the reader of commit ${full:0:7} in a temporary worktree ..."
  against_tree=$work/against-src
  git -C "$root" worktree add --detach "$against_tree" "$full" >/dev/null 2>&1
  cmake -S "$against_tree" -B "$work/against-build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
    -DZODEDU_TESTS=OFF >/dev/null
  cmake --build "$work/against-build" --target zodedu >/dev/null
  cp "$work/against-build/zodedu" "$work/against"
  git -C "$root" worktree remove --force "$against_tree"
  against_tree=""
  rm -rf "$work/against-build"
  against=$work/against
  against_label="commit ${full:0:7} ($(git -C "$root" log -1 --format=%s "$full"))"
fi
programs="reader format floor${against:+ against}"

# Another program busy on the pinned processor slows every round; the load
# at both ends of the run says how busy the machine was.
load_start=$(cut -d' ' -f1-3 /proc/loadavg)

field() { sed -n "s/.*\<$2=\([^ ]*\).*/\1/p" <<<"$1"; }
calc() { awk "BEGIN { printf \"$1\", $2 }"; }
position() { sed -n 2p "$1" | tr -d '\r'; }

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
verdict() { if [ "$(calc '%d' "$1")" = 1 ]; then echo met; else echo "NOT met"; fi; }

# program WHO DIR: the command line of a program on the scenario in DIR.
program() {
  case $1 in
    reader) echo "$reader $name" ;;
    against) echo "$against $name" ;;
    format) echo "$tools/zodedu_bench_format $name $2/$name.PLN" ;;
    floor) echo "$tools/zodedu_bench_floor $name $2/$name.PLN $2/screens" ;;
  esac
}
# drive WHO DIR KEYS EXIT [DRIVER OPTIONS...]: one run from a fresh slot 1,
# pinned to the benchmark's processor; prints the driver's line.
drive() {
  local who=$1 dir=$2 keys=$3 code=$4
  shift 4
  # shellcheck disable=SC2046
  "$tools/zodedu_bench_drive" --dir "$dir" --keys "$keys" --restore "$dir/fresh.K01" \
    "$dir/$name.K01" --expect-exit "$code" --cpu "$pin_cpu" "$@" -- $(program "$who" "$dir")
}

# scene_screens FILE: a reading's output from the first scene's screen on,
# without the last screen, where the quit question follows the scene.
scene_screens() {
  awk 'BEGIN { RS = "\033\\[2J" } NR > 2 { if (n++) printf "%s\033[2J", prev; prev = $0 }' "$1"
}

# scenario DIR KEYS-FOR-RECORDING SHAPE...: the story, its plan and a
# fresh slot 1; then the reader's own output for the recording's keys,
# untimed, which the floor writes back (DIR/screens), and the bytes up to
# the last of its first screen (DIR/first.screen).
scenario() {
  local dir=$1 recording=$2
  shift 2
  mkdir -p "$dir"
  made=$("$gen" story --dir "$dir" --name "$name" --plan "$dir/$name.PLN" "$@")
  cp "$dir/$name.K01" "$dir/fresh.K01"
  drive reader "$dir" "$recording" 255 --out "$dir/screens" >/dev/null 2>&1
  local third
  third=$(grep -a -b -o $'\033\\[2J' "$dir/screens" | sed -n 3p | cut -d: -f1)
  head -c "$third" "$dir/screens" >"$dir/first.screen"
}

# same_screens DIR KEYS LABEL: every program shows every scene of the
# reading exactly as the reader does and ends where the route leads, or the
# comparison would not be of the same work.
same_screens() {
  local dir=$1 keys=$2 label=$3 who
  for who in $programs; do
    drive "$who" "$dir" "$keys" 0 --out "$work/$who.out" >/dev/null
    if [ "$(position "$dir/$name.K01")" != "$label" ]; then
      echo "run.sh: the reading should end at $label; the $who ended at $(position "$dir/$name.K01")" >&2
      exit 1
    fi
    scene_screens "$work/$who.out" >"$work/$who.screens"
    if [ "$who" != reader ] && ! cmp -s "$work/reader.screens" "$work/$who.screens"; then
      if [ "$who" = against ]; then
        notes+=("The compared reader's screens differ from this reader's on $(basename "$dir").")
      else
        echo "run.sh: the $who does not show the scenes as the reader does" >&2
        exit 1
      fi
    fi
  done
  [ -s "$work/reader.screens" ] || { echo "run.sh: the reader showed no scene" >&2; exit 1; }
  rm -f "$work"/*.out "$work"/*.screens
}

rows=()
walls=()
notes=()
# row FIGURE ZODEDU REFERENCE FLOOR AGAINST VS-REFERENCE VS-AGAINST TARGET VERDICT
row() {
  local cells=("$@")
  if [ -z "$against" ]; then cells=("${cells[@]:0:4}" "${cells[5]}" "${cells[@]:7}"); fi
  local line="|"
  for cell in "${cells[@]}"; do line+=" $cell |"; done
  rows+=("$line")
}
order_of() {
  if (($1 % 2)); then echo "$programs"; else echo "$programs" | tr ' ' '\n' | tac | tr '\n' ' '; fi
}

# timed_rounds DIR OUT KEYS...: rounds of every program over the key files
# KEYS (in order, each run from a fresh slot), output to /dev/null (OUT
# null) or to a pipe (OUT pipe). Leaves the rounds' processor and wall
# seconds in times[WHO,KEY,ROUND] and walls[...], and peaks[WHO,KEY,ROUND].
declare -A times wtimes peaks
timed_rounds() {
  local dir=$1 out=$2 round who k line
  shift 2
  local options=()
  [ "$out" = pipe ] && options=(--pipe)
  for ((round = 1; round <= rounds; round++)); do
    for who in $(order_of "$round"); do
      for k in "$@"; do
        line=$(drive "$who" "$dir" "$work/$k.keys" 0 --repeat "$repeats" "${options[@]}")
        times[$who,$k,$round]=$(field "$line" cpu_s_min)
        wtimes[$who,$k,$round]=$(field "$line" wall_s_min)
        peaks[$who,$k,$round]=$(field "$line" maxrss_kb)
      done
    done
  done
}

# visit_row TITLE FROM TO VISITS TARGET_REFERENCE TARGET_AGAINST: the
# processor time per visit of the runs TO less FROM, for each program, and
# the reader's time over the reference's and the compared reader's, each
# ratio within its round. An empty target is not checked.
visit_row() {
  local title=$1 from=$2 to=$3 visits=$4 t_ref=$5 t_against=$6 who round
  local -A us now
  local vs_ref=() vs_against=() wall_ref=() wall_against=()
  for ((round = 1; round <= rounds; round++)); do
    now=()
    for who in $programs; do
      now[$who]=$(calc '%.4f' "(${times[$who,$to,$round]} - ${times[$who,$from,$round]}) * 1000000 / $visits")
      us[$who]="${us[$who]:-} ${now[$who]}"
      now[$who,wall]=$(calc '%.4f' "(${wtimes[$who,$to,$round]} - ${wtimes[$who,$from,$round]}) * 1000000 / $visits")
    done
    vs_ref+=("$(calc '%.4f' "${now[reader]} / ${now[format]}")")
    wall_ref+=("$(calc '%.4f' "${now[reader,wall]} / ${now[format,wall]}")")
    if [ -n "$against" ]; then
      vs_against+=("$(calc '%.4f' "${now[reader]} / ${now[against]}")")
      wall_against+=("$(calc '%.4f' "${now[reader,wall]} / ${now[against,wall]}")")
    fi
  done
  local test="1" target=""
  if [ -n "$t_ref" ]; then
    test="$test && $(median "${vs_ref[@]}") <= $t_ref"
    target="≤ $t_ref × reference"
  fi
  if [ -n "$against" ] && [ -n "$t_against" ]; then
    test="$test && $(median "${vs_against[@]}") <= $t_against"
    target="${target:+$target, }≤ $t_against × compared"
  fi
  # shellcheck disable=SC2086
  row "$title" "$(spread '%.2f' ${us[reader]})" "$(spread '%.2f' ${us[format]})" \
    "$(spread '%.2f' ${us[floor]})" "$( [ -n "$against" ] && spread '%.2f' ${us[against]})" \
    "$(spread '%.2f' "${vs_ref[@]}")" "$( [ -n "$against" ] && spread '%.2f' "${vs_against[@]}")" \
    "${target:-—}" "$( [ -n "$target" ] && verdict "$test")"
  local wall_line="| ${title% (µs per visit)} | $(spread '%.2f' "${wall_ref[@]}")"
  [ -n "$against" ] && wall_line+=" | $(spread '%.2f' "${wall_against[@]}")"
  walls+=("$wall_line |")
}

# peak_row TITLE KEY: the median peak resident memory of each program's
# runs of KEY, and the reader's beside the compared reader's.
peak_row() {
  local title=$1 k=$2 who round
  local -A kb
  for who in $programs; do
    local values=()
    for ((round = 1; round <= rounds; round++)); do values+=("${peaks[$who,$k,$round]}"); done
    kb[$who]=$(median "${values[@]}")
  done
  local target="" verdict_text=""
  if [ -n "$against" ]; then
    target="≤ compared + 256"
    verdict_text=$(verdict "${kb[reader]} <= ${kb[against]} + 256")
  fi
  row "$title" "${kb[reader]}" "${kb[format]}" "${kb[floor]}" "${kb[against]:-}" \
    "$(calc '%.2f' "${kb[reader]} / ${kb[format]}")" \
    "$( [ -n "$against" ] && calc '%+.0f KB' "${kb[reader]} - ${kb[against]}")" "${target:-—}" \
    "$verdict_text"
}

# start_rows DIR TITLE: start-up to the last byte of the first screen, in
# wall time (a reader waits for its files as much as it computes), the
# programs taken in turns.
start_rows() {
  local dir=$1 title=$2 who round line
  local -A ms
  printf '1\n' >"$work/start.keys"
  for ((round = 1; round <= starts; round++)); do
    for who in $(order_of "$round"); do
      [ "$who" = format ] && continue
      line=$(drive "$who" "$dir" "$work/start.keys" 255 --pipe --first-screen "$dir/first.screen" \
        2>"$work/start.err") || { cat "$work/start.err" >&2; exit 1; }
      ms[$who]="${ms[$who]:-} $(calc '%.3f' "$(field "$line" first_screen_s_median) * 1000")"
    done
  done
  local r f a=""
  # shellcheck disable=SC2086
  r=$(median ${ms[reader]})
  # shellcheck disable=SC2086
  f=$(median ${ms[floor]})
  # shellcheck disable=SC2086
  if [ -n "$against" ]; then a=$(median ${ms[against]}); fi
  # shellcheck disable=SC2086
  row "$title" "$(spread '%.2f' ${ms[reader]})" "—" "$(spread '%.2f' ${ms[floor]})" \
    "$( [ -n "$against" ] && spread '%.2f' ${ms[against]})" "—" \
    "$( [ -n "$against" ] && calc '%+.2f ms' "$r - $a")" "≤ floor + 1 ms" "$(verdict "$r <= $f + 1")"
}

# trace OUT WHO DIR KEYS: system call counts of one run, as "name count".
trace() {
  local out=$1 who=$2 dir=$3 keys=$4
  # shellcheck disable=SC2046
  "$tools/zodedu_bench_drive" --dir "$dir" --keys "$keys" --restore "$dir/fresh.K01" "$dir/$name.K01" \
    --expect-exit 0 -- strace -f -qq -c -o "$out.strace" $(program "$who" "$dir") >/dev/null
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
# syscall_row TITLE DIR SHORT LONG UNITS: system calls per visit of the
# reader and the floor.
syscall_row() {
  local title=$1 dir=$2 short=$3 long=$4 units=$5 r f who
  for who in reader floor; do
    trace "$work/$who.ts" "$who" "$dir" "$short"
    trace "$work/$who.tl" "$who" "$dir" "$long"
  done
  r=$(per_unit "$work/reader.ts" "$work/reader.tl" "$units")
  f=$(per_unit "$work/floor.ts" "$work/floor.tl" "$units")
  row "$title" "${r%% *} ($(breakdown "$r"))" "—" "${f%% *} ($(breakdown "$f"))" "" \
    "—" "" "—" ""
}

# instructions WHO DIR KEYS: the instructions one run executes under
# callgrind, which counts the same on a busy machine as on an idle one.
instructions() {
  local who=$1 dir=$2 keys=$3
  # shellcheck disable=SC2046
  "$tools/zodedu_bench_drive" --dir "$dir" --keys "$keys" --restore "$dir/fresh.K01" "$dir/$name.K01" \
    --expect-exit 0 -- valgrind --tool=callgrind --callgrind-out-file=/dev/null \
    --log-file="$work/callgrind.log" $(program "$who" "$dir") >/dev/null
  sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$work/callgrind.log"
}
# instructions_row TITLE DIR FROM TO VISITS: instructions per visit of the
# runs TO less FROM, for each program, and the reader's over the
# reference's and the compared reader's, against the first reading's
# targets.
instructions_row() {
  local title=$1 dir=$2 from=$3 to=$4 visits=$5 who
  local -A per
  for who in $programs; do
    per[$who]=$(calc '%.0f' "($(instructions "$who" "$dir" "$work/$to.keys") - $(instructions "$who" "$dir" "$work/$from.keys")) / $visits")
  done
  local test="${per[reader]} <= $t_ref * ${per[format]}" target="≤ $t_ref × reference"
  if [ -n "$against" ]; then
    test="$test && ${per[reader]} <= $t_against * ${per[against]}"
    target+=", ≤ $t_against × compared"
  fi
  row "$title" "${per[reader]}" "${per[format]}" "${per[floor]}" "${per[against]:-}" \
    "$(calc '%.2f' "${per[reader]} / ${per[format]}")" \
    "$( [ -n "$against" ] && calc '%.2f' "${per[reader]} / ${per[against]}")" "$target" \
    "$(verdict "$test")"
}

# --- The first reading -----------------------------------------------------
# A first reading's targets, against the reference and the compared reader.
t_ref=1.2
t_against=0.92
reading_shape=(--reading 1)
rkeys() { "$gen" reading-keys --out "$work/$1.keys" --times "$2" "${@:3}" "${reading_shape[@]}"; }
rkeys zero 0
rkeys once 1
rkeys twice 2
rkeys record 2 --extra 1 --quit 0
labels=6800
end_label=$("$gen" route --keys "$work/twice.keys" "${reading_shape[@]}" | sed 's/^label=\([^ ]*\).*/\1/')
dir=$work/reading
scenario "$dir" "$work/record.keys" "${reading_shape[@]}"
reading_bytes=$(field "$made" story_bytes)
echo "reading story: $made"
same_screens "$dir" "$work/twice.keys" "$end_label"

for out in null pipe; do
  echo "first reading, output to $out ..."
  timed_rounds "$dir" "$out" zero once twice
  where=$([ "$out" = null ] && echo "/dev/null" || echo "a pipe")
  visit_row "First reading, once through, output to $where (µs per visit)" zero once $((labels - 1)) "$t_ref" "$t_against"
  visit_row "First reading, twice through, output to $where (µs per visit)" zero twice $((2 * labels - 1)) "$t_ref" "$t_against"
  visit_row "Second time through alone, another order, output to $where (µs per visit)" once twice "$labels" "" 1.00
  [ "$out" = null ] && peak_row "Peak resident memory, $((reading_bytes / 1048576)) MB reading story, twice through (KB)" twice
done
instructions_row "First reading, once through (instructions per visit)" "$dir" zero once $((labels - 1))
instructions_row "First reading, twice through (instructions per visit)" "$dir" zero twice $((2 * labels - 1))
start_rows "$dir" "Start-up to the last byte of the first screen, $((reading_bytes / 1048576)) MB reading story (ms, median of $starts)"
syscall_row "System calls per visit, first reading once through" "$dir" "$work/zero.keys" "$work/once.keys" $((labels - 1))

# Figures that do not depend on the story: a label lookup and a save.
lookup=$("$tools/zodedu_bench_lookup" "$dir" "$name")
rl=$(field "$lookup" reader_ns)
fl=$(field "$lookup" floor_ns)
row "Label lookup, $(field "$lookup" records) records, the last ($(field "$lookup" label)) (ns)" \
  "$rl" "—" "$fl" "" "—" "" "the first record in file order" ""
"$gen" keys --out "$work/quit.keys" --transitions 0
"$gen" keys --out "$work/saves.keys" --transitions 0 --saves "$saves"
save_ms() {
  local q s
  q=$(drive "$1" "$dir" "$work/quit.keys" 0 --repeat 5)
  s=$(drive "$1" "$dir" "$work/saves.keys" 0 --repeat 5)
  calc '%.3f' "($(field "$s" wall_s_min) - $(field "$q" wall_s_min)) * 1000 / $saves"
}
row "A save (key 7 and Y, ms, mean of $saves in a row)" "$(save_ms reader)" "—" "$(save_ms floor)" \
  "$( [ -n "$against" ] && save_ms against)" "—" "" "—" ""
rm -rf "$dir"

# --- The big story: the same reading spread over $memory_mb MB ---------------
need_kb=$((memory_mb * 1024 + 65536))
avail_kb=$(df -Pk "$work" | awk 'NR == 2 { print $4 }')
if [ "$avail_kb" -lt "$need_kb" ]; then
  notes+=("The $memory_mb MB story was skipped: $((avail_kb / 1024)) MB free, $((need_kb / 1024)) MB needed.")
else
  dir=$work/big
  scenario "$dir" "$work/record.keys" "${reading_shape[@]}" --size $((memory_mb * 1048576))
  echo "$memory_mb MB reading story: $made"
  same_screens "$dir" "$work/twice.keys" "$end_label"
  timed_rounds "$dir" null zero once twice
  visit_row "First reading, once through, $memory_mb MB story, output to /dev/null (µs per visit)" zero once $((labels - 1)) "$t_ref" "$t_against"
  visit_row "First reading, twice through, $memory_mb MB story, output to /dev/null (µs per visit)" zero twice $((2 * labels - 1)) "$t_ref" "$t_against"
  peak_row "Peak resident memory, $memory_mb MB reading story, twice through (KB)" twice
  instructions_row "First reading, once through, $memory_mb MB story (instructions per visit)" "$dir" zero once $((labels - 1))
  instructions_row "First reading, twice through, $memory_mb MB story (instructions per visit)" "$dir" zero twice $((2 * labels - 1))
  start_rows "$dir" "Start-up to the last byte of the first screen, $memory_mb MB reading story (ms, median of $starts)"
  rm -rf "$dir"
fi

# --- Warm: labels that share bodies -----------------------------------------
"$gen" keys --out "$work/short.keys" --transitions "$warm_short"
"$gen" keys --out "$work/long.keys" --transitions "$warm_long"
"$gen" keys --out "$work/trace_short.keys" --transitions "$trace_short"
"$gen" keys --out "$work/trace_long.keys" --transitions "$trace_long"
# The recording goes one screen past the long playthrough, without quitting.
head -c -2 "$work/long.keys" >"$work/warm_record.keys"
printf 1 >>"$work/warm_record.keys"
warm_shape=(--size 1048576)
dir=$work/warm
scenario "$dir" "$work/warm_record.keys" "${warm_shape[@]}"
echo "warm story: $made"
warm_label=$("$gen" route --keys "$work/long.keys" "${warm_shape[@]}" | sed 's/^label=\([^ ]*\).*/\1/')
same_screens "$dir" "$work/long.keys" "$warm_label"
for out in null pipe; do
  echo "warm, output to $out ..."
  timed_rounds "$dir" "$out" short long
  where=$([ "$out" = null ] && echo "/dev/null" || echo "a pipe")
  visit_row "Warm: 6800 labels sharing 512 bodies, random choices, output to $where (µs per visit)" \
    short long $((warm_long - warm_short)) "" 1.00
done
syscall_row "System calls per visit, warm" "$dir" "$work/trace_short.keys" "$work/trace_long.keys" \
  $((trace_long - trace_short))
rm -rf "$dir"

# The authoring tools' own benchmark, when it is there.
tools_table=""
if [ "${ZODEDU_BENCH_TOOLS:-1}" != 0 ] && [ -f "$here/tools.sh" ]; then
  echo "The authoring tools (bench/tools.sh) ..."
  if ! tools_table=$(ZODEDU_BENCH_BUILD=$build ZODEDU_BENCH_CPU=$pin_cpu bash "$here/tools.sh"); then
    tools_table=""
    notes+=("bench/tools.sh failed; the authoring tools have no figures in this run.")
  fi
fi

cpu_model=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)
memory=$(awk '/^MemTotal/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo)
compiler=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")
compiler_version=$("${compiler:-c++}" --version | head -1)
commit=$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)
if ! git -C "$root" diff --quiet HEAD -- src tools bench CMakeLists.txt ':!bench/*.md' 2>/dev/null; then
  commit="$commit with uncommitted changes"
fi
load=$(cut -d' ' -f1-3 /proc/loadavg)
elapsed=$SECONDS

if [ -n "$against" ]; then
  header="| Figure | zodedu | formatting reference | floor | compared | zodedu ÷ reference | zodedu ÷ compared | target | |"
  rule="|---|---|---|---|---|---|---|---|---|"
  wall_header="| Wall-clock ratio | zodedu ÷ reference | zodedu ÷ compared |"
  wall_rule="|---|---|---|"
else
  header="| Figure | zodedu | formatting reference | floor | zodedu ÷ reference | target | |"
  rule="|---|---|---|---|---|---|---|"
  wall_header="| Wall-clock ratio | zodedu ÷ reference |"
  wall_rule="|---|---|"
fi

{
  echo "# Benchmark results"
  echo
  echo "Made by \`./bench/run.sh\` on $(date -u '+%Y-%m-%d %H:%M UTC'), commit $commit, in ${elapsed} s."
  echo
  echo "Compared reader: ${against_label:-none}."
  echo
  echo "Machine: $(nproc) cores ($cpu_model), $memory memory, $(uname -sr), $compiler_version," \
    "Release build; every timed program pinned to processor $pin_cpu; load average $load_start" \
    "at the start of the run and $load at the end."
  echo
  echo "Times per visit are microseconds of processor time (user and system) per scene shown," \
    "the median over $rounds rounds (each the fastest of $repeats runs) with the lowest and" \
    "highest round in brackets; a ratio is the reader's time over the other's, taken within" \
    "each round. Lower is better."
  echo
  echo "$header"
  echo "$rule"
  printf '%s\n' "${rows[@]}"
  echo
  printf '%s\n' "${rows[@]}" | awk -F' [|] ' '
    $NF ~ /met [|]$/ { n++ } $NF ~ /NOT met [|]$/ { missed[++k] = substr($1, 3) }
    END {
      printf "%d of %d targets met.", n - k, n
      if (k) { printf " Not met:"; for (i = 1; i <= k; i++) printf "%s %s", (i > 1 ? ";" : ""), missed[i] }
      print ""
    }'
  echo
  echo "## The same rounds by the clock"
  echo
  echo "Wall time counts the time a pinned program waits for its processor while other work on" \
    "the machine runs there, and, with a pipe, for the process that reads it."
  echo
  echo "$wall_header"
  echo "$wall_rule"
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

- The reading story has the full index: 6800 scene labels, then "KTBVER"
  and "KTBALTER", and every label is a scene of its own: a command block
  of 12 to 24 commands and guards, a colour line, a scene mark, 4 to 8
  text lines of one or two sentences (the first shows parameter 1), and 3
  to 6 offered choices behind always-true conditions among up to two that
  are never offered, their targets behind conditions: $((reading_bytes / 1024)) KB
  with nothing between the scenes. The big story pads the gaps between
  them with lines no label points at up to $memory_mb MB.
- A first reading is slot 1 (fresh), an empty parameter line, then the
  choices that go from the first scene through every other scene once, in
  a random order, then quit with a save. Twice through goes on around a
  cycle through every scene in another random order, each scene shown
  once more, back to where the first time ended. The timed figure of a
  round is the difference of the processor time of that run and of a run
  that shows only the first scene and quits, so start-up and the closing
  save cancel out; the second time alone is twice less once.
- The story files were just written, so they are in the system's page
  cache: a first reading here is the reader's first, not the disk's.
- Output goes to /dev/null, or to a pipe that the driver (another process,
  not pinned) reads and drops as it comes. The driver pins each program
  as taskset does (sched_setaffinity before it starts the program) and takes
  its processor time and peak memory from wait4, as GNU time does.
- A round runs every program on the three key streams, one after another,
  in an order reversed every other round, all pinned to the same
  processor; each key stream $repeats times, of which the fastest run
  counts (another program's moment on the processor only ever slows a
  run). Peak resident memory is the median over the rounds of the
  kernel's maximum resident set of the twice-through runs (what GNU time
  -v reports).
- Start-up is the wall time from starting the program, with the keys of
  the slot and the parameter line in its input, until the driver has read
  the last byte of the first scene's screen from its output pipe (the
  bytes are known from the reader's own output); the programs take turns,
  $starts runs each.
- The floor reads the slot files, the index, the user file, the plan of
  every scene's offset, length and targets, and for each scene shown one
  positioned read of exactly the scene; then it writes the reader's own
  screen for that visit, recorded once, untimed, from the reader on the
  same keys, in one write. It interprets and formats nothing and looks up
  no label. Its saves write the user file, sync it, rename it over the old
  one and sync the directory.
- The formatting reference does what the floor does but makes the screens
  itself, through the reader's console, output buffer and screen parts:
  the banner, the text lines with their parameters put in, the colour
  directives and the numbered choices with CR LF line ends, one write per
  screen, keys through the reader's input buffer. It walks each scene with
  the scene language's own loops, looking at each line where it lies in
  the scene's bytes, but answers them from the plan: it runs no command,
  tests no condition, looks up no label and copies only the lines it
  shows.
- Before any timing, the screens of the twice-through reading (or the
  warm playthrough) of the reference and the floor are compared byte for
  byte with the reader's (those of the compared reader too; a difference
  there is noted above), and every program must end at the scene the
  generator predicts.
- The warm story (1 MB) has 6800 labels that share 512 bodies of six
  choices, one in four an automatic jump, chains of one or two; a
  playthrough of random choices ($warm_short and $warm_long choices, their
  difference timed) shows nearly every scene after it was shown before, so
  a reader that keeps scenes finds them kept.
- System calls per visit come from the same difference under strace -c.
- The label lookup times the reader's own findLabel over the loaded index
  for the label of the last record, beside a scan in file order over a
  compact copy. A save is $saves temporary saves in a row against a
  reading without them (wall time; two syncs dominate it).
- Instructions per visit are counted under callgrind (valgrind), one run
  of each key stream from a fresh slot, the difference of the same runs
  as the times; the count does not drift with the machine's load. The
  kernel's work (the reads and writes themselves) is not in it.
- Targets: a first reading, once and twice through, at most $t_ref times
  the reference's processor time and instructions and at most $t_against
  times the compared reader's; no kind of visit slower than the compared
  reader's; peak memory on the big story within 256 KB of the compared
  reader's; start-up at most the floor's plus 1 ms.
EOF
} >"$results"

echo
sed -n '/^| Figure/,/^$/p' "$results"
echo "Written to $(basename "$results") in ${elapsed} s."
