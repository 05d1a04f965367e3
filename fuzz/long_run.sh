#!/bin/sh
# The long fuzz run: 10 million runs of every target (side by side, one job
# each), far beyond the minute that continuous integration gives them. On two
# cores it takes about an hour. Its last result is in the README.
#   fuzz/long_run.sh [RUNS]
set -eu
cd "$(dirname "$0")/.."
exec fuzz/run.sh --runs "${1:-10000000}"
