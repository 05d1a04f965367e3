#!/bin/sh
# Builds the reader into build/ and starts it on the bundled sample gamebook
# (samples/toudai.src, packed into build/sample/).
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
# The sample gamebook is packed by the build into build/sample/.
cmake --build build --parallel "$(cpu_count)" --target zodedu zodedu_sample
cd build/sample
exec ../zodedu TOUDAI "$@"
