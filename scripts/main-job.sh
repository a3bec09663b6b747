#!/usr/bin/env bash
# Sets up (packages, build) and runs the main job.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
./build/cli/velmora-cli
