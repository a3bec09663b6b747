#!/usr/bin/env bash
# Sets up (packages, build) and runs every test suite of one build variant.
# Usage: scripts/run-tests.sh [default|asan|tsan]
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-default}
scripts/setup.sh "$preset"
ctest --preset "$preset" -j "$(nproc)"
