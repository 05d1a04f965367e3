# Shared by web.sh and test.sh (sourced after build_env.sh, POSIX sh): what the
# page's build and tests need on a fresh Debian machine, and the page's build.

# Debian's emscripten finds its JavaScript packages (acorn) there; a node
# that is not Debian's own does not look there by itself.
export NODE_PATH="${NODE_PATH:+$NODE_PATH:}/usr/share/nodejs"

# The WebAssembly compiler and node, for building and serving the page.
need_web_tools() {
  set --
  command -v em++ >/dev/null 2>&1 || set -- "$@" emscripten
  command -v node >/dev/null 2>&1 || set -- "$@" nodejs
  command -v npm >/dev/null 2>&1 || set -- "$@" npm
  # msgfmt compiles the catalogues of the studio's findings.
  command -v msgfmt >/dev/null 2>&1 || set -- "$@" gettext
  [ "$#" -eq 0 ] || install_packages "$@"
  need_web_packages
}

# The npm packages of package-lock.json: the studio's editor and map (bundled
# into the page at build time) and the test driver.
need_web_packages() {
  if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
    PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund
  fi
}

# The browsers and the test driver (puppeteer-core, from package-lock.json),
# for the page's tests. Nothing here downloads a browser: the driver uses
# Debian's chromium and firefox-esr.
need_web_test_tools() {
  set --
  [ -x /usr/bin/chromium ] || set -- "$@" chromium
  [ -x /usr/bin/firefox-esr ] || set -- "$@" firefox-esr
  command -v npm >/dev/null 2>&1 || set -- "$@" npm
  [ "$#" -eq 0 ] || install_packages "$@"
  need_web_packages
}

# The sources of the page's archive reader: libarchive and zlib, as Debian
# has them (its patches applied), fetched once into build/archive-sources/
# by apt-get source. That needs source lines in apt's lists: as root, lines
# for Debian's suites already configured are added where there are none.
# Without them (an ordinary user on a machine without source lines, or no
# network) the page is built without the archive reader, and says so when an
# archive is opened. Sets ZODEDU_ARCHIVE_SOURCES, empty when there are none.
need_archive_sources() {
  ZODEDU_ARCHIVE_SOURCES=$(pwd)/build/archive-sources
  [ -f "$ZODEDU_ARCHIVE_SOURCES/complete" ] && return 0
  if ! command -v dpkg-source >/dev/null 2>&1 && [ "$(id -u)" -eq 0 ]; then
    install_packages dpkg-dev
  fi
  if fetch_archive_sources; then return 0; fi
  if [ "$(id -u)" -eq 0 ]; then
    add_debian_source_lines
    apt-get update >/dev/null || true
    fetch_archive_sources && return 0
  fi
  ZODEDU_ARCHIVE_SOURCES=
  echo "Note: libarchive's Debian source (apt-get source libarchive zlib) could not be had;" \
    "the page is built without its archive reader." >&2
  return 0
}

fetch_archive_sources() {
  command -v apt-get >/dev/null 2>&1 && command -v dpkg-source >/dev/null 2>&1 || return 1
  part=$ZODEDU_ARCHIVE_SOURCES.part
  rm -rf "$part" && mkdir -p "$part"
  if (cd "$part" && apt-get source -q libarchive zlib) >"$part.log" 2>&1; then
    rm -rf "$ZODEDU_ARCHIVE_SOURCES" && mv "$part" "$ZODEDU_ARCHIVE_SOURCES" &&
      touch "$ZODEDU_ARCHIVE_SOURCES/complete" && rm -f "$part.log"
    return
  fi
  rm -rf "$part" "$part.log"
  return 1
}

# deb-src lines beside the deb lines of Debian's own lists (the one-line
# sources.list and the debian.sources of newer systems), where no source
# line is there yet.
add_debian_source_lines() {
  grep -qs '^ *deb-src \|^Types:.*deb-src' /etc/apt/sources.list /etc/apt/sources.list.d/*.list \
    /etc/apt/sources.list.d/*.sources && return 0
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
      >/etc/apt/sources.list.d/zodedu-deb-src.sources
  fi
  if grep -qs '^ *deb ' /etc/apt/sources.list; then
    sed -n 's/^ *deb /deb-src /p' /etc/apt/sources.list >/etc/apt/sources.list.d/zodedu-deb-src.list
  fi
}

# build_page DIR [WASM-BUILD-DIR]: the reader compiled to WebAssembly and the
# page's files, written to DIR (the gamebook is added by zodedu-pack --web),
# built in WASM-BUILD-DIR (build/wasm by default). The compiler and linker
# flags a package build exports (hardening, the stack protector) are for the
# native programs: emscripten has no __stack_chk_guard to link them against,
# so this build takes none from the environment. The archive reader is
# built from ZODEDU_ARCHIVE_SOURCES when that names the sources
# (need_archive_sources), and left out otherwise.
build_page() {
  case $1 in
  /*) out=$1 ;;
  *) out=$(pwd)/$1 ;;
  esac
  wasm=${2:-build/wasm}
  set --
  if [ ! -f "$wasm/CMakeCache.txt" ] && command -v ninja >/dev/null 2>&1; then
    set -- -G Ninja
  fi
  env -u CFLAGS -u CXXFLAGS -u CPPFLAGS -u LDFLAGS \
    emcmake cmake -S . -B "$wasm" -DCMAKE_BUILD_TYPE=Release -DZODEDU_TESTS=OFF \
    -DZODEDU_WEB_DIR="$out" -DZODEDU_ARCHIVE_SOURCES="${ZODEDU_ARCHIVE_SOURCES:-}" "$@" >/dev/null
  env -u CFLAGS -u CXXFLAGS -u CPPFLAGS -u LDFLAGS \
    cmake --build "$wasm" --parallel "$(cpu_count)"
}
