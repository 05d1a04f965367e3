#!/bin/sh
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) into build-fuzz/, makes their seed corpora from
# fuzz/seeds/, the sample gamebook and fuzz/regressions/, and runs the
# targets side by side, one job each, for a bounded time or a number of
# runs. Any crash, sanitizer report, leak, time-out or memory blow-up fails
# the run; the input that caused it is kept under build-fuzz/findings/.
#   fuzz/run.sh [SECONDS]       seconds per target: 60 unless given here or
#                               in FUZZ_SECONDS
#   fuzz/run.sh --runs COUNT    COUNT runs per target, however long they take
#                               (fuzz/long_run.sh does 10 million)
set -eu
cd "$(dirname "$0")/.."

if [ "${1:-}" = --runs ]; then
  count=${2:-}
  bound="-runs=$count"
  what="$count runs"
else
  count=${1:-${FUZZ_SECONDS:-60}}
  bound="-max_total_time=$count"
  what="${count}s"
fi
case "$count" in
  '' | *[!0-9]*) echo "fuzz/run.sh: expected a whole number, not '$count'" >&2; exit 2 ;;
esac
build=build-fuzz

for tool in clang++ cmake; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "fuzz/run.sh: $tool is missing (apt-get install clang cmake libclang-rt-14-dev)" >&2
    exit 1
  fi
done

cpu_count() { nproc 2>/dev/null || getconf _NPROCESSORS_ONLN 2>/dev/null || echo 2; }

generator=""
if [ ! -f "$build/CMakeCache.txt" ] && command -v ninja >/dev/null 2>&1; then
  generator="-G Ninja"
fi
# shellcheck disable=SC2086
cmake -S . -B "$build" $generator -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZODEDU_TESTS=OFF -DZODEDU_FUZZ=ON -DZODEDU_SANITIZE=ON
cmake --build "$build" --parallel "$(cpu_count)" --target zodedu_fuzz

# The corpora are made afresh from readable files on every run; what the
# fuzzer adds to them stays in the build directory.
corpus="$build/corpus"
rm -rf "$corpus"
set --
for file in fuzz/seeds/*.src samples/*.src fuzz/regressions/*/*; do
  [ -f "$file" ] && set -- "$@" "$file"
done
"$build/zodedu-fuzz-seeds" "$corpus" "$@"

# The targets keep their files on an in-memory disk of their own; TMPDIR
# only takes what libFuzzer itself may write, and is removed at the end.
base="$build"
if [ -d /dev/shm ] && [ -w /dev/shm ]; then base=/dev/shm; fi
scratch=$(mktemp -d "$base/zodedu-fuzz-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
trap 'exit 130' INT TERM
mkdir -p "$build/findings"

# One job per target; each writes its own log, and the stats are shown in
# order once all have ended.
targets="story_scene user_file label_index expand_parameters"
for target in $targets; do
  # The index target needs room for a full index (6803 records of 13 bytes).
  max_len=4096
  [ "$target" = label_index ] && max_len=90000
  mkdir -p "$corpus/$target"
  echo "== fuzz_$target for $what"
  (
    if TMPDIR="$scratch" "$build/fuzz_$target" "$bound" -timeout=10 \
        -rss_limit_mb=2048 -max_len="$max_len" -print_final_stats=1 \
        -artifact_prefix="$build/findings/$target-" "$corpus/$target" \
        >"$build/fuzz_$target.log" 2>&1; then
      echo ok >"$build/fuzz_$target.status"
    else
      echo failed >"$build/fuzz_$target.status"
    fi
  ) &
done
wait

failed=""
for target in $targets; do
  echo "== fuzz_$target"
  if [ "$(cat "$build/fuzz_$target.status")" = ok ]; then
    grep -E '^Done|stat::number_of_executed_units|stat::average_exec_per_sec' \
      "$build/fuzz_$target.log" || true
  else
    echo "fuzz_$target found a fault:" >&2
    grep -E -A30 'ERROR|SUMMARY|Test unit written' "$build/fuzz_$target.log" | head -60 >&2 || true
    failed="$failed $target"
  fi
done

if [ -n "$failed" ]; then
  echo "fuzz/run.sh: findings in:$failed (inputs in $build/findings/)" >&2
  exit 1
fi
echo "fuzz/run.sh: every target ran $what without a finding"
