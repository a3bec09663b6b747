#!/usr/bin/env bash
# Runs the benchmarks by hand: bash bench/run.sh (after scripts/setup.sh).
# Needs valgrind for the instruction shares. The A/B speed ratios: bash bench/speed.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
./build/tests/fixtures/velmora-make-fixtures "$work" mpeg4_mp3.avi --duration 60 --size 640x480 --fps 25 >/dev/null
input="$work/mpeg4_mp3.avi"
timed() {  # label, command...
  local label=$1
  shift
  /usr/bin/time -f "$label: %e s wall, %U s user + %S s system CPU, %M kB peak" "$@" >/dev/null
}

echo "== whole conversions of a 60 s 640x480 25 fps MPEG-4/MP3 AVI, default settings"
./build/bench/velmora-bench profiles "$input" "$work/out"
echo
echo "== batch scheduling"
./build/bench/velmora-bench batch "$input" "$work/out"
echo
echo "== adding files"
./build/bench/velmora-bench add "$input" "$work/out"
echo
echo "== finished files on the disk: the flush before the rename against a whole conversion"
# In the checkout, not in a memory-backed /tmp, where a flush would cost nothing.
flushdir=out/bench-flush
rm -rf "$flushdir"
timed "60 s clip to profile 0, flushes included" ./build/cli/velmora-cli -q -y -o "$flushdir/out" "$input"
./build/bench/velmora-bench flush "$flushdir/commit" "$(stat -c %s "$flushdir/out/mpeg4_mp3.3gp")"
rm -rf "$flushdir"
echo
echo "== share of instructions (callgrind, self cost by object; 10 s input)"
./build/tests/fixtures/velmora-make-fixtures "$work/short" mpeg4_mp3.avi --duration 10 --size 640x480 --fps 25 >/dev/null
for profile in 3gp-mpeg4-aac 3gp-h263-amr 3g2-mpeg4-aac 3g2-h263-amr mp4-mpeg4-aac; do
  echo "-- $profile"
  valgrind --tool=callgrind --callgrind-out-file="$work/cg.out" -q \
    ./build/cli/velmora-cli -q -y -p "$profile" -o "$work/cg" "$work/short/mpeg4_mp3.avi" >/dev/null
  python3 bench/instruction_share.py "$work/cg.out" velmora-cli
done

echo
echo "== HD input: a 60 s 1920x1080 25 fps H.264/AAC MP4 to profile 0 (one file; then a 4-file batch)"
./build/tests/fixtures/velmora-make-fixtures "$work/hd" h264_aac.mp4 --duration 60 --size 1920x1080 --fps 25 >/dev/null
hd="$work/hd/h264_aac.mp4"
timed "threads 1" ./build/cli/velmora-cli -q -y --option threads=1 -o "$work/hdout" "$hd"
timed "threads 0 (automatic)" ./build/cli/velmora-cli -q -y -o "$work/hdout" "$hd"
for i in 1 2 3 4; do ln -sf "$hd" "$work/hd/copy$i.mp4"; done
timed "4 files, -j 1" ./build/cli/velmora-cli -q -y -j 1 -o "$work/hdbatch" "$work"/hd/copy?.mp4
timed "4 files, -j 2" ./build/cli/velmora-cli -q -y -j 2 -o "$work/hdbatch" "$work"/hd/copy?.mp4
timed "4 files, -j 2, threads 1" ./build/cli/velmora-cli -q -y -j 2 --option threads=1 -o "$work/hdbatch" "$work"/hd/copy?.mp4
timed "video decoding alone, threads 1" ./build/bench/velmora-bench decode "$hd" 1
timed "video decoding alone, 2 threads" ./build/bench/velmora-bench decode "$hd" 2

echo
echo "== big downscale: a 60 s 1920x1080 Motion JPEG AVI to profile 0, full vs reduced decoding"
./build/tests/fixtures/velmora-make-fixtures "$work/mj" mjpeg.avi --duration 60 --size 1920x1080 --fps 25 >/dev/null
timed "full size, bicubic scaler" ./build/cli/velmora-cli -q -y --option lowres=0 --option sws_flags=bicubic -o "$work/mjout" "$work/mj/mjpeg.avi"
timed "full size, area scaler" ./build/cli/velmora-cli -q -y --option lowres=0 -o "$work/mjout" "$work/mj/mjpeg.avi"
timed "reduced (automatic)" ./build/cli/velmora-cli -q -y -o "$work/mjout" "$work/mj/mjpeg.avi"
