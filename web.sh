#!/bin/sh
# Builds the page into build/web/ (the reader as WebAssembly, the page's
# files and the sample gamebook, which the page opens at once) and serves it
# on http://127.0.0.1:8080/ (the port from PORT).
#   ./web.sh           build and serve
#   ./web.sh --build   build only
set -eu
cd "$(dirname "$0")"

. ./scripts/build_env.sh
. ./scripts/web_env.sh

need_build_tools
need_web_tools
need_archive_sources
configure build
cmake --build build --parallel "$(cpu_count)" --target zodedu-pack
build_page build/web
# The sample is published afresh into the built page; a build/web/book/ from
# before publications listed what they wrote would stop it.
[ -f build/web/zodedu-published.txt ] || rm -rf build/web/book
build/zodedu-pack samples/toudai.src --web build/web
[ "${1:-}" = --build ] && exit 0
exec node web/serve.mjs build/web "${PORT:-8080}"
