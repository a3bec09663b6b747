#!/usr/bin/env bash
# Sets up (packages, build) and runs the main job: a sample clip converted with each of
# the six phone profiles into out/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

mkdir -p out/sample
# A 10-second 640x480 clip (MPEG-4 video, MP3 audio) made by our fixture generator.
./build/tests/fixtures/velmora-make-fixtures out/sample mpeg4_mp3.avi --duration 10 --size 640x480 >/dev/null
mv -f out/sample/mpeg4_mp3.avi out/sample/sample.avi

for profile in 3gp-mpeg4-aac 3gp-h263-amr 3g2-mpeg4-aac 3g2-h263-amr mp4-mpeg4-aac mp4-h264-aac; do
  echo "== $profile"
  ./build/cli/velmora-cli --overwrite --profile "$profile" --output-dir "out/$profile" out/sample/sample.avi
done
echo
echo "The converted files are in $(pwd)/out:"
find out -name 'sample.*' ! -path 'out/sample/*' | sort
