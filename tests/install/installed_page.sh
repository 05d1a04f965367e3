#!/bin/sh
# An installation publishes: installed into a fresh prefix, zodedu-pack finds
# the page installed with it and makes a folder and a one-file page from the
# sample, and the installed page holds no gamebook of its own.
#   installed_page.sh CMAKE BUILD_DIR SOURCE_DIR
set -eu
cmake=$1
build=$2
source=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$cmake" --install "$build" --prefix "$work/prefix" >/dev/null
pack=$work/prefix/bin/zodedu-pack
page=$work/prefix/share/zodedu/web
for stray in book zodedu-published.txt; do
  if [ -e "$page/$stray" ]; then
    echo "the installed page holds $stray"
    exit 1
  fi
done
"$pack" "$source/samples/toudai.src" --web "$work/site"
for file in index.html zodedu.js zodedu.wasm reader.js book/TOUDAI.KTB book/book.json; do
  if [ ! -f "$work/site/$file" ]; then
    echo "the published folder has no $file"
    exit 1
  fi
done
"$pack" "$source/samples/toudai.src" --web-file "$work/toudai.html"
grep -q 'id="reader-wasm"' "$work/toudai.html" || {
  echo "the one-file page holds no reader"
  exit 1
}
echo "installed page: publishes"
