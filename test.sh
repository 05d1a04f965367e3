#!/bin/sh
# Configures build/ with the test suite, builds everything and runs the tests.
set -eu
cd "$(dirname "$0")"

. ./scripts/build_env.sh

need_tools
configure build
cmake --build build --parallel "$(cpu_count)"
ctest --test-dir build --output-on-failure -j"$(cpu_count)"
