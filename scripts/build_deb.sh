#!/bin/sh
# Builds the Debian package (dpkg-buildpackage -b) from a copy of this tree
# and checks it with lintian; the packages land in build/deb/. Installs the
# build dependencies of debian/control first (as root or through sudo).
#   scripts/build_deb.sh                       build once
#   scripts/build_deb.sh --check-reproducible  build twice, in two folders, and
#                                              compare the packages byte for byte
# dpkg-buildpackage writes beside the tree it builds, so the build runs in a
# copy under build/deb/, never in the folder above the project.
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)

. ./scripts/build_env.sh

twice=false
case "${1:-}" in
'') ;;
--check-reproducible) twice=true ;;
*)
  echo "usage: scripts/build_deb.sh [--check-reproducible]" >&2
  exit 2
  ;;
esac

# What dpkg-buildpackage and the check need, then what debian/control lists.
set --
command -v dpkg-buildpackage >/dev/null 2>&1 || set -- "$@" dpkg-dev
command -v dh >/dev/null 2>&1 || set -- "$@" debhelper
command -v lintian >/dev/null 2>&1 || set -- "$@" lintian
[ "$#" -eq 0 ] || install_packages "$@"
if ! dpkg-checkbuilddeps debian/control 2>/dev/null; then
  # apt resolves what debian/control lists (alternatives, virtual packages,
  # build profiles) as the package build will.
  if [ "$(id -u)" -eq 0 ]; then
    apt-get update
    DEBIAN_FRONTEND=noninteractive apt-get build-dep -y "$root"
  elif command -v sudo >/dev/null 2>&1; then
    sudo apt-get update
    sudo env DEBIAN_FRONTEND=noninteractive apt-get build-dep -y "$root"
  else
    echo "Install the build dependencies with: apt-get build-dep $root" >&2
    exit 1
  fi
fi

version=$(dpkg-parsechangelog -l debian/changelog -S Version)
arch=$(dpkg-architecture -q DEB_HOST_ARCH)
out=$root/build/deb

# build_in DIR: the package built from a fresh copy of the tree in DIR; the
# copy leaves out what builds make (build folders, node_modules/, the
# package build's own leftovers) and the history.
build_in() {
  rm -rf "$1"
  mkdir -p "$1/zodedu-$version"
  tar -C "$root" -cf - --exclude=./.git --exclude='./build*' --exclude=./node_modules \
    --exclude='./obj-*' --exclude=./debian/.debhelper --exclude=./debian/zodedu \
    --exclude=./debian/tmp --exclude=./debian/page --exclude=./debian/wasm-build \
    --exclude=./debian/files --exclude='./debian/*.substvars' \
    --exclude=./debian/debhelper-build-stamp --exclude='./debian/*.debhelper.log' . | tar -C "$1/zodedu-$version" -xf -
  (cd "$1/zodedu-$version" && dpkg-buildpackage -b -us -uc) >"$1/build.log" 2>&1 || {
    tail -n 40 "$1/build.log" >&2
    echo "build_deb.sh: the package build failed; its log is $1/build.log" >&2
    exit 1
  }
}

mkdir -p "$out"
build_in "$out/first"
if $twice; then
  build_in "$out/second"
  for deb in "$out"/first/*.deb; do
    name=$(basename "$deb")
    if cmp -s "$deb" "$out/second/$name"; then
      echo "reproducible: $name"
    else
      echo "build_deb.sh: $name differs between two builds of the same tree" >&2
      exit 1
    fi
  done
fi

changes=$out/first/zodedu_${version}_$arch.changes
lintian --fail-on error,warning --info "$changes"
cp "$out"/first/*.deb "$out"/first/*.buildinfo "$changes" "$out"/
echo "built: $out/zodedu_${version}_$arch.deb"
