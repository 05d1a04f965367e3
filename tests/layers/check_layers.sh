#!/bin/sh
# Checks that each folder of src/ includes only folders below it, so the
# folder list read bottom-up stays the architecture. Prints every include that
# breaks the order and fails if there is one.
set -eu
src=${1:-$(dirname "$0")/../../src}
# Bottom first. A folder may include itself and anything earlier in the list.
layers="platform state console scenario saves interpreter program"

rank() {
  i=0
  for layer in $layers; do
    [ "$layer" = "$1" ] && { echo "$i"; return; }
    i=$((i + 1))
  done
  echo -1
}

bad=0
checked=0
for dir in "$src"/*/; do
  folder=$(basename "$dir")
  own=$(rank "$folder")
  if [ "$own" -lt 0 ]; then
    echo "src/$folder/ is not a known layer" >&2
    bad=1
    continue
  fi
  for file in "$dir"*.h "$dir"*.cc; do
    [ -e "$file" ] || continue
    case $file in *_test.cc) continue ;; esac
    checked=$((checked + 1))
    for target in $(sed -n 's/^#include "\([a-z_]*\)\/.*"/\1/p' "$file"); do
      other=$(rank "$target")
      if [ "$other" -lt 0 ] || [ "$other" -gt "$own" ]; then
        echo "$(basename "$dir")/$(basename "$file") includes $target/, which is not below it" >&2
        bad=1
      fi
    done
  done
done
[ "$checked" -gt 0 ] || { echo "no sources found under $src" >&2; exit 1; }
exit "$bad"
