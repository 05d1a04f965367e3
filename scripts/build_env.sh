# Shared by the build and test scripts (sourced, POSIX sh): installs what the
# build needs on a fresh Debian machine and configures a build directory.

# install_packages PACKAGE...: Debian packages, as root or through sudo;
# otherwise says what to install and stops.
install_packages() {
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

# What building and playing need: a C++ compiler, CMake and a build tool.
# The terminal's encoding is converted by the C library's iconv.
need_build_tools() {
  set --
  command -v g++ >/dev/null 2>&1 || set -- "$@" g++
  command -v cmake >/dev/null 2>&1 || set -- "$@" cmake
  if ! command -v ninja >/dev/null 2>&1 && ! command -v make >/dev/null 2>&1; then
    set -- "$@" ninja-build
  fi
  [ "$#" -eq 0 ] || install_packages "$@"
}

# What the test suite needs besides: GoogleTest, Graphviz with a font that
# has Japanese, which zodedu-map draws SVG through, and an LHA writer with a
# Shift-JIS locale, to make archives with code page 932 names the way their
# owners made them.
need_test_tools() {
  need_build_tools
  set --
  # Books inside LZH and ZIP archives, and their saves kept by digest
  # (a build without them reads no archives; the suite tests them).
  command -v pkg-config >/dev/null 2>&1 || set -- "$@" pkg-config
  [ -f /usr/include/archive.h ] || set -- "$@" libarchive-dev
  [ -f /usr/include/nettle/sha2.h ] || set -- "$@" nettle-dev
  [ -f /usr/include/gtest/gtest.h ] || set -- "$@" libgtest-dev
  command -v jlha >/dev/null 2>&1 || set -- "$@" jlha-utils
  [ -f /usr/share/i18n/charmaps/SHIFT_JIS.gz ] || set -- "$@" locales
  command -v dot >/dev/null 2>&1 || set -- "$@" graphviz
  # msgfmt compiles the tools' message catalogues, which a test reads.
  command -v msgfmt >/dev/null 2>&1 || set -- "$@" gettext
  fc-list :lang=ja 2>/dev/null | grep -q . || set -- "$@" fonts-ipafont-gothic
  [ "$#" -eq 0 ] || install_packages "$@"
}

# configure DIR [CMAKE-ARGUMENTS...]: the build in DIR, with the test suite
# only where the arguments ask for it (-DZODEDU_TESTS=ON). Keeps the
# generator of an existing build directory; a new one gets Ninja when it is
# there. Continuous integration (CI=true) builds with warnings as errors; a
# user's newer compiler with new warnings still builds.
configure() {
  dir=$1
  shift
  if [ "${CI:-}" = true ]; then
    set -- -DZODEDU_WERROR=ON "$@"
  else
    set -- -DZODEDU_WERROR=OFF "$@"
  fi
  if [ ! -f "$dir/CMakeCache.txt" ] && command -v ninja >/dev/null 2>&1; then
    set -- -G Ninja "$@"
  fi
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
}

cpu_count() { nproc 2>/dev/null || getconf _NPROCESSORS_ONLN 2>/dev/null || echo 2; }
