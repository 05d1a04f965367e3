#!/bin/sh
# Configures build/ with the test suite, builds everything (the page too, into
# build/web/) and runs the tests, those of the page in headless Chromium.
set -eu
cd "$(dirname "$0")"

. ./scripts/build_env.sh
. ./scripts/web_env.sh

need_test_tools
need_web_test_tools
configure build -DZODEDU_TESTS=ON -DZODEDU_WEB_SITE="$(pwd)/build/web"
cmake --build build --parallel "$(cpu_count)"
./web.sh --build
ctest --test-dir build --output-on-failure -j"$(cpu_count)"
