#!/bin/sh
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) into build-fuzz/, makes their seed corpora from
# fuzz/seeds/, the sample gamebook and fuzz/regressions/, and runs each
# target for a bounded time. Any crash, sanitizer report, leak, time-out or
# memory blow-up fails the run; the input that caused it is kept under
# build-fuzz/findings/.
#   fuzz/run.sh [SECONDS]    seconds per target: 60 unless given here or
#                            in FUZZ_SECONDS
set -eu
cd "$(dirname "$0")/.."

seconds=${1:-${FUZZ_SECONDS:-60}}
case "$seconds" in
  '' | *[!0-9]*) echo "fuzz/run.sh: seconds must be a whole number, not '$seconds'" >&2; exit 2 ;;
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

# The targets write scenario files for every input; a memory-backed
# directory keeps that from being the bottleneck. A target ended by its time
# bound leaves its files behind, so everything goes in one directory that is
# removed at the end.
base="$build"
if [ -d /dev/shm ] && [ -w /dev/shm ]; then base=/dev/shm; fi
scratch=$(mktemp -d "$base/zodedu-fuzz-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
trap 'exit 130' INT TERM
mkdir -p "$build/findings"

failed=""
for target in story_scene user_file label_index expand_parameters; do
  # The index target needs room for a full index (6803 records of 13 bytes).
  max_len=4096
  [ "$target" = label_index ] && max_len=90000
  mkdir -p "$corpus/$target"
  echo "== fuzz_$target for ${seconds}s"
  if TMPDIR="$scratch" "$build/fuzz_$target" -max_total_time="$seconds" -timeout=10 \
      -rss_limit_mb=2048 -max_len="$max_len" -print_final_stats=1 \
      -artifact_prefix="$build/findings/$target-" "$corpus/$target" \
      >"$build/fuzz_$target.log" 2>&1; then
    grep -E '^Done|stat::number_of_executed_units' "$build/fuzz_$target.log" || true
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
echo "fuzz/run.sh: every target ran ${seconds}s without a finding"
