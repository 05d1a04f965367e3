#!/usr/bin/env bash
# Crash consistency of the saves, for a developer to run (not part of the
# test suite: it takes a minute or two). Readings that make a temporary save
# and then quit, saving their slot, are killed with SIGKILL at a random
# instant on the way, until N of them have been killed before their end. After each kill every user file and the
# temporary save must hold either its old or its new content, whole; the
# next start must leave no temporary file behind.
#   tests/crash_consistency.sh [N] [BUILD-DIR]    N 1000, BUILD-DIR build
# Works in a fresh directory below TMPDIR (or /var/tmp: a real disk, where a
# save's syncs take long enough for many kills to land inside one).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

count=${1:-1000}
build=${2:-build}
reader=$(cd "$build" && pwd)/zodedu
pack=$(cd "$build" && pwd)/zodedu-pack
for program in "$reader" "$pack"; do
  [ -x "$program" ] || { echo "crash_consistency: $program is missing; build first" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/var/tmp}/zodedu-crash-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/old" "$work/new" "$work/run"

# START sets a flag, so a save after it differs from the fresh file.
printf '%s\n' '@@title CRASH' '@@param NAME Taro' '@@scene START' '!005' 'Text' '?' 'Go' \
  'START' '?END' 'START' >"$work/crash.src"
"$pack" "$work/crash.src" -o "$work/old/STORY" >/dev/null
cp "$work/old/STORY.K01" "$work/old/STORY.KT\$"
# Slot 1 (fresh: Enter keeps the parameter), a temporary save, quit saving.
printf '1\n7y9y' >"$work/keys"
files=(STORY.K01 STORY.K02 STORY.K03 STORY.K04 'STORY.KT$')

reset_run() {
  rm -rf "$work/run"
  mkdir "$work/run"
  cp "$work/old/"* "$work/run/"
}

now_ns() { date +%s%N; }

# The new contents and the time a whole reading takes (the shortest of a
# few), from readings that are not killed.
span_us=
for ((i = 0; i < 5; i++)); do
  reset_run
  start=$(now_ns)
  (cd "$work/run" && "$reader" STORY -nocol <"$work/keys" >/dev/null)
  took=$((($(now_ns) - start) / 1000))
  if [ -z "$span_us" ] || [ "$took" -lt "$span_us" ]; then span_us=$took; fi
done
cp "$work/run/"* "$work/new/"
for file in STORY.K01 'STORY.KT$'; do
  if cmp -s "$work/old/$file" "$work/new/$file"; then
    echo "crash_consistency: $file does not change in a whole reading" >&2
    exit 1
  fi
done
# Kills are spread over a whole reading. The wait before one is a read with a
# time-out on a FIFO that never has data, since starting a sleep program
# would take a good part of a reading itself.
window_us=$((span_us + 1))
mkfifo "$work/never"
exec 9<>"$work/never"

killed=0
torn=0
stray=0
during_save=0
some_new=0
attempts=0
for ((i = 1; killed < count && attempts < 5 * count; i++)); do
  attempts=$((attempts + 1))
  reset_run
  delay_us=$(((RANDOM * 32768 + RANDOM) % window_us))
  (cd "$work/run" && exec "$reader" STORY -nocol <"$work/keys" >/dev/null) &
  pid=$!
  read -r -t "$(printf '0.%06d' "$delay_us")" -u 9 || true
  kill -KILL "$pid" 2>/dev/null || true
  status=0
  wait "$pid" 2>/dev/null || status=$?
  [ "$status" -eq 137 ] && killed=$((killed + 1))

  temporaries=$(find "$work/run" -name '.*' -type f | wc -l)
  [ "$temporaries" -gt 0 ] && during_save=$((during_save + 1))
  changed=0
  for file in "${files[@]}"; do
    if cmp -s "$work/run/$file" "$work/new/$file"; then
      cmp -s "$work/old/$file" "$work/new/$file" || changed=1
    elif ! cmp -s "$work/run/$file" "$work/old/$file"; then
      echo "reading $i: $file is neither the old nor the new save" >&2
      torn=$((torn + 1))
    fi
  done
  [ "$changed" -eq 1 ] && some_new=$((some_new + 1))

  # The next start, ended at the slot list by the end of its input.
  (cd "$work/run" && "$reader" STORY -nocol </dev/null >/dev/null) || true
  left=$(find "$work/run" -name '.*' -type f | wc -l)
  if [ "$left" -gt 0 ]; then
    echo "reading $i: $left temporary files left after the next start" >&2
    stray=$((stray + 1))
  fi
done

echo "crash_consistency: SIGKILL sent at random within ${window_us}us to $attempts readings"
echo "  ended by the kill (the rest had ended before it came): $killed"
echo "  killed while a temporary file was open (during a save): $during_save"
echo "  killed after at least one file was saved anew: $some_new"
echo "  torn files (neither old nor new): $torn"
echo "  readings after which the next start left temporary files: $stray"
[ "$torn" -eq 0 ] && [ "$stray" -eq 0 ] && [ "$killed" -ge "$count" ]
