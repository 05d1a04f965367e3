#!/bin/sh
# Builds the reader into build/ and starts it on the bundled sample gamebook
# (samples/toudai.src, packed into build/sample/).
# Extra arguments go to the reader, e.g. ./run.sh -nocol
set -eu
cd "$(dirname "$0")"

. ./scripts/build_env.sh

need_build_tools
configure build
# The sample gamebook is packed by the build into build/sample/. The
# authoring programs are built too, so that the build installs whole.
cmake --build build --parallel "$(cpu_count)" \
  --target zodedu zodedu-pack zodedu-dump zodedu-check zodedu-map zodedu_sample
cd build/sample
exec ../zodedu TOUDAI "$@"
