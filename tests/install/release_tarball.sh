#!/bin/sh
# A release as a distribution checks it: scripts/release.sh makes the same
# tarball twice from one commit, and the tarball, unpacked where there is no
# git history, builds and passes the whole suite (./test.sh).
#   tests/install/release_tarball.sh [REV]
set -eu
cd "$(dirname "$0")/../.."
rev=${1:-HEAD}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

first=$(scripts/release.sh "$rev" "$work/first")
second=$(scripts/release.sh "$rev" "$work/second")
if ! cmp -s "$first" "$second"; then
  echo "release tarball: two runs on $rev differ"
  exit 1
fi
tarball=$(basename "$first")
mkdir "$work/unpacked"
tar -C "$work/unpacked" -xzf "$first"
tree=$work/unpacked/${tarball%.tar.gz}
if [ ! -x "$tree/test.sh" ] || [ -e "$tree/.git" ]; then
  echo "release tarball: $tarball does not hold the tree alone"
  exit 1
fi
(cd "$tree" && ./test.sh) >"$work/test.log" 2>&1 || {
  tail -n 60 "$work/test.log"
  echo "release tarball: ./test.sh failed in $tarball"
  exit 1
}
tail -n 3 "$work/test.log"
echo "release tarball: $tarball is reproducible and passes ./test.sh unpacked"
