#!/usr/bin/env bash
# Speed figures as ratios: each pair of commands (A and B) run in turn in one run, A, B, A,
# B, ..., and the medians of RUNS runs of each compared, so a busy machine weighs on both
# sides alike. Prints every command as run. By hand, after a build: bash bench/speed.sh
#   BENCH_SHORT=1     3 s inputs: proves the script works, measures nothing worth keeping
#   BENCH_ONLY="4 5"  only these entries (1-6)
#   RUNS=N            runs of each side (default 3)
#   VELMORA_CLI=PATH  another command-line converter build
# The comparison with HandBrakeCLI installs it (Debian's handbrake-cli) when missing and
# run as root; the picture quality needs GStreamer and numpy for psnr.py, installed alike.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
cli=${VELMORA_CLI:-$root/build/cli/velmora-cli}
bench=$root/build/bench/velmora-bench
fixtures=$root/build/tests/fixtures/velmora-make-fixtures
psnr=/work/shared/tools/psnr.py
runs=${RUNS:-3}
cores=$(nproc)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The H.264 jobs (entries 3-6) take a shorter 1080p clip, to keep the run near 15 minutes.
if [[ ${BENCH_SHORT:-0} == 1 ]]; then
  sd_seconds=3 hd_seconds=3 job_seconds=2
else
  sd_seconds=60 hd_seconds=20 job_seconds=10
fi
# shellcheck source=bench/speed_lib.sh
source "$root/bench/speed_lib.sh"

echo "Inputs: a ${sd_seconds} s 640x480 25 fps MPEG-4/MP3 AVI; 1920x1080 25 fps H.264/AAC MP4s of ${hd_seconds} s"
echo "(entry 2) and ${job_seconds} s (entries 3-6)"
echo "(the generator's pattern: a scrolling gradient and a moving bar, easier to code than camera footage)."
echo "$runs runs of each side, A and B in turn; figures are medians; $cores cores."
echo "Physical limit: the video decoder's and the encoders' own CPU time spread over all cores, the"
echo "shortest wall time the work allows. \"Encode and the rest\" is the conversion's CPU at threads=1"
echo "minus decoding alone (velmora-bench decode FILE 1): encoders, scaling, audio and writing."
"$fixtures" "$work/in" mpeg4_mp3.avi --duration "$sd_seconds" --size 640x480 --fps 25 >/dev/null
"$fixtures" "$work/in" h264_aac.mp4 --duration "$hd_seconds" --size 1920x1080 --fps 25 >/dev/null
"$fixtures" "$work/job" h264_aac.mp4 --duration "$job_seconds" --size 1920x1080 --fps 25 >/dev/null
sd=$work/in/mpeg4_mp3.avi
hd=$work/in/h264_aac.mp4
job=$work/job/h264_aac.mp4

entry_sd_threads() {
  heading "1. one ${sd_seconds} s 640x480 MPEG-4 AVI: automatic threads (A) vs --option threads=1 (B)"
  local p
  for p in 0 1; do
    cmd_a=("$cli" -q -y -p "$p" -o "$work/out1a" "$sd")
    cmd_b=("$cli" -q -y -p "$p" --option threads=1 -o "$work/out1b" "$sd")
    ab
    echo "  profile $p: wall $A_WALL s vs $B_WALL s, A/B $(ratio "$A_WALL" "$B_WALL");" \
      "CPU $A_CPU s vs $B_CPU s, A/B $(ratio "$A_CPU" "$B_CPU")"
    physical_limit "profile $p, automatic threads" "$sd" "$B_CPU" "$A_WALL" 1
  done
}

entry_hd_threads() {
  heading "2. one ${hd_seconds} s 1080p H.264 MP4 to profile 0: automatic threads (A) vs --option threads=1 (B)"
  cmd_a=("$cli" -q -y -p 0 -o "$work/out2a" "$hd")
  cmd_b=("$cli" -q -y -p 0 --option threads=1 -o "$work/out2b" "$hd")
  ab
  own_cpu[hd_p0]=$B_CPU
  echo "  wall $A_WALL s vs $B_WALL s, A/B $(ratio "$A_WALL" "$B_WALL");" \
    "peak memory $A_MB MB vs $B_MB MB, A/B $(ratio "$A_MB" "$B_MB")"
  physical_limit "automatic threads" "$hd" "$B_CPU" "$A_WALL" 1
  decoder_floor "$hd" "$A_WALL" "$B_WALL"
}

entry_batch() {
  heading "3. four ${job_seconds} s 1080p H.264 MP4s to profile 0: -j 2 (A) vs -j 1 (B)"
  local i
  for i in 1 2 3 4; do ln -sf "$job" "$work/job/copy$i.mp4"; done
  cmd_a=("$cli" -q -y -j 2 -o "$work/out3a" "$work"/job/copy?.mp4)
  cmd_b=("$cli" -q -y -j 1 -o "$work/out3b" "$work"/job/copy?.mp4)
  ab
  echo "  wall $A_WALL s (-j 2) vs $B_WALL s (-j 1), A/B $(ratio "$A_WALL" "$B_WALL")"
  measure_own_cpu job_p0 "$cli" -q -y -p 0 --option threads=1 -o "$work/out3t" "$job"
  physical_limit "-j 2" "$job" "${own_cpu[job_p0]}" "$A_WALL" 4
}

entry_h264_sizes() {
  heading "4. the ${job_seconds} s 1080p H.264 MP4 to profile 5 (mp4-h264-aac): -s 720p (A) vs -s 1080p (B)"
  cmd_a=("$cli" -q -y -p mp4-h264-aac -s 720p -o "$work/out4a" "$job")
  cmd_b=("$cli" -q -y -p mp4-h264-aac -s 1080p -o "$work/out4b" "$job")
  ab
  unlimited_bytes=$(stat -c %s "$work/out4a/h264_aac.mp4")
  echo "  wall $A_WALL s vs $B_WALL s, A/B $(ratio "$A_WALL" "$B_WALL");" \
    "CPU $A_CPU s vs $B_CPU s, A/B $(ratio "$A_CPU" "$B_CPU");" \
    "peak memory $A_MB MB vs $B_MB MB, A/B $(ratio "$A_MB" "$B_MB")"
  measure_own_cpu job_720 "$cli" -q -y -p mp4-h264-aac -s 720p --option threads=1 -o "$work/out4t" "$job"
  physical_limit 720p "$job" "${own_cpu[job_720]}" "$A_WALL" 1
  measure_own_cpu job_1080 "$cli" -q -y -p mp4-h264-aac -s 1080p --option threads=1 -o "$work/out4t" "$job"
  physical_limit 1080p "$job" "${own_cpu[job_1080]}" "$B_WALL" 1
}

# HandBrakeCLI's options for the 720p job, each matching what profile 5 does without -b for
# this 1280x720 25 fps picture (app/core/h264_settings.cpp); its own defaults (the "Fast
# 1080p30" preset) would differ in most of them. compare_outputs prints the x264 settings
# both files record, so a mismatch shows.
handbrake_720p=(
  -f av_mp4 --optimize --no-markers  # MP4, index at the front, no chapter list
  -e x264 --encoder-preset medium -q 23  # libx264's default preset, quality factor 23
  --encoder-profile main --encoder-level 3.1  # Main up to 720p; the lowest level for 720p25
  # A keyframe at least every 5 s; x264's own shortest interval for that (HandBrake would
  # raise it to one a second); level 3.1's peak rate and buffer.
  -x keyint=125:min-keyint=12:vbv-maxrate=14000:vbv-bufsize=14000
  --vfr  # the source's frame rate and times, not the preset's 30 a second
  --maxWidth 1280 --maxHeight 720 --non-anamorphic --modulus 2  # the 720p box, square pixels, even sides
  --crop 0:0:0:0  # no black-border detection
  --no-comb-detect --no-deinterlace --no-decomb --no-bwdif --no-detelecine  # no interlace filters
  --no-hqdn3d --no-nlmeans --no-chroma-smooth --no-unsharp --no-lapsharp --no-deblock --no-grayscale
  -a 1 -E av_aac -B 128 -6 stereo -R auto  # the first audio track, AAC 128 kbit/s stereo, its rate
  -s none  # no subtitles
)

entry_handbrake() {
  heading "5. the 720p job of entry 4: Velmora (A) vs HandBrakeCLI (B)"
  if ! have_handbrake; then return 0; fi
  cmd_a=("$cli" -q -y -p mp4-h264-aac -s 720p -o "$work/out5a" "$job")
  cmd_b=(HandBrakeCLI -i "$job" -o "$work/out5b.mp4" "${handbrake_720p[@]}")
  ab
  # The last run was HandBrake's: what it made of the picture, from its log.
  echo "  HandBrake's output: $(grep -o -m 1 'storage dimensions: .*' "$work/run.log");" \
    "$(grep -o -m 1 'sync: framerate .*' "$work/run.log")"
  echo "  wall $A_WALL s vs $B_WALL s, A/B $(ratio "$A_WALL" "$B_WALL");" \
    "peak memory $A_MB MB vs $B_MB MB, A/B $(ratio "$A_MB" "$B_MB"); CPU $A_CPU s vs $B_CPU s"
  compare_outputs "$job" "$work/out5a/h264_aac.mp4" "$work/out5b.mp4"
}

entry_size_limit() {
  heading "6. a size limit: profile 5 at 720p with --max-size (A) vs without (B)"
  if ! "$cli" --help | grep -q -- --max-size; then
    echo "  skipped: this velmora-cli has no --max-size"
    return 0
  fi
  if [[ -z ${unlimited_bytes:-} ]]; then
    run_once "$cli" -q -y -p mp4-h264-aac -s 720p -o "$work/out6u" "$job"
    unlimited_bytes=$(stat -c %s "$work/out6u/h264_aac.mp4")
  fi
  # A limit that binds: the audio's 128 kbit/s and 40% of what the video takes unlimited
  # (40% of the whole file would leave this easy clip's video next to nothing).
  local audio_bytes=$((128000 * job_seconds / 8))
  local limit=$((audio_bytes + (unlimited_bytes - audio_bytes) * 4 / 10))
  cmd_a=("$cli" -q -y -p mp4-h264-aac -s 720p --max-size "$limit" -o "$work/out6a" "$job")
  cmd_b=("$cli" -q -y -p mp4-h264-aac -s 720p -o "$work/out6b" "$job")
  ab
  local got
  got=$(stat -c %s "$work/out6a/h264_aac.mp4")
  echo "  wall $A_WALL s vs $B_WALL s, A/B $(ratio "$A_WALL" "$B_WALL")"
  echo "  limit $limit bytes (unlimited: $unlimited_bytes, audio about $audio_bytes);" \
    "achieved $got bytes = $(ratio "$((got * 100))" "$limit")% of the limit"
  measure_own_cpu job_limited "$cli" -q -y -p mp4-h264-aac -s 720p --max-size "$limit" \
    --option threads=1 -o "$work/out6t" "$job"
  physical_limit "with the limit" "$job" "${own_cpu[job_limited]}" "$A_WALL" 1
}

wanted 1 && entry_sd_threads
wanted 2 && entry_hd_threads
wanted 3 && entry_batch
wanted 4 && entry_h264_sizes
wanted 5 && entry_handbrake
wanted 6 && entry_size_limit
exit 0
