#!/bin/sh
# Builds the reader, its tools and the whole test suite with AddressSanitizer
# and UndefinedBehaviorSanitizer into build-sanitize/ and runs every test
# there. Any sanitizer report ends its test with a failure, so the run fails.
#   tests/run_sanitized.sh [ctest arguments...]
set -eu
cd "$(dirname "$0")/.."

. ./scripts/build_env.sh

need_test_tools
configure build-sanitize -DZODEDU_TESTS=ON -DZODEDU_SANITIZE=ON
cmake --build build-sanitize --parallel "$(cpu_count)"

# A report stops the program at once (the build sets no recovery), and a
# leak counts like any other finding.
ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1}"
UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export ASAN_OPTIONS UBSAN_OPTIONS
ctest --test-dir build-sanitize --output-on-failure -j"$(cpu_count)" "$@"
