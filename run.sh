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
status=0
(cd build/sample && ../zodedu TOUDAI "$@") || status=$?
# The reader owns the screen while it runs, so the way to keep the programs
# comes after it, on standard error, apart from anything piped from the reader.
cat >&2 <<EOF

To put zodedu and its tools (zodedu-pack, zodedu-check, zodedu-dump,
zodedu-map) on your path, with their man pages:
  cmake --install build --prefix ~/.local   # then have ~/.local/bin on PATH
or for every user: sudo cmake --install build
EOF
exit "$status"
