#!/bin/sh
# Builds the reader into build/ and starts it on the bundled sample gamebook.
# Extra arguments go to the reader, e.g. ./run.sh -nocol
set -eu
cd "$(dirname "$0")"

# The tools the build needs, installed with apt-get when they are missing.
need_tools() {
  set --
  command -v g++ >/dev/null 2>&1 || set -- "$@" g++
  command -v cmake >/dev/null 2>&1 || set -- "$@" cmake
  if ! command -v ninja >/dev/null 2>&1 && ! command -v make >/dev/null 2>&1; then
    set -- "$@" ninja-build
  fi
  [ -f /usr/include/gtest/gtest.h ] || set -- "$@" libgtest-dev
  [ "$#" -eq 0 ] && return 0
  echo "Missing: $*"
  if [ "$(id -u)" -eq 0 ]; then
    apt-get update
    DEBIAN_FRONTEND=noninteractive apt-get install -y "$@"
  elif command -v sudo >/dev/null 2>&1; then
    sudo apt-get update
    sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y "$@"
  else
    echo "Install them with: apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y $*" >&2
    exit 1
  fi
}

# Keeps the generator of an existing build directory; a new one gets Ninja
# when it is there.
configure() {
  set --
  if [ ! -f build/CMakeCache.txt ] && command -v ninja >/dev/null 2>&1; then
    set -- -G Ninja
  fi
  cmake -S . -B build "$@" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZODEDU_TESTS=ON
}

cpu_count() { nproc 2>/dev/null || getconf _NPROCESSORS_ONLN 2>/dev/null || echo 2; }

need_tools
configure
cmake --build build --parallel "$(cpu_count)" --target zodedu
if cmake --build build --target help 2>/dev/null | grep -q 'zodedu-pack'; then
  cmake --build build --parallel "$(cpu_count)" --target zodedu-pack
fi

if [ ! -x build/zodedu-pack ]; then
  echo "run.sh: the reader is built (build/zodedu), but build/zodedu-pack is not there yet," >&2
  echo "so the sample gamebook cannot be packed. Start the reader yourself:" >&2
  echo "  build/zodedu STORY [-nocls] [-debug] [-nocol] [-norepeat]" >&2
  exit 1
fi

# SAMPLE: packs samples/*.src into build/sample/ and reads the first one.
# The pack tool's command line below (source, then output directory) is to be
# kept in step with tools/.
mkdir -p build/sample
story=""
for source in samples/*.src; do
  [ -f "$source" ] || continue
  build/zodedu-pack "$source" build/sample/
  [ -n "$story" ] || story=$(basename "$source" .src)
done
if [ -z "$story" ]; then
  echo "run.sh: no sample gamebook in samples/" >&2
  exit 1
fi
cd build/sample
exec ../zodedu "$story" "$@"
