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

# build_page DIR [WASM-BUILD-DIR]: the reader compiled to WebAssembly and the
# page's files, written to DIR (the gamebook is added by zodedu-pack --web),
# built in WASM-BUILD-DIR (build/wasm by default). The compiler and linker
# flags a package build exports (hardening, the stack protector) are for the
# native programs: emscripten has no __stack_chk_guard to link them against,
# so this build takes none from the environment.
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
    -DZODEDU_WEB_DIR="$out" "$@" >/dev/null
  env -u CFLAGS -u CXXFLAGS -u CPPFLAGS -u LDFLAGS \
    cmake --build "$wasm" --parallel "$(cpu_count)"
}
