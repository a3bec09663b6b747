# shellcheck shell=bash
# Helpers of bench/speed.sh (sourced; uses its work, runs, cores, bench and psnr).

declare -A own_cpu=() decode_cpu_of=()

heading() { printf '\n== %s\n' "$1"; }

wanted() { [[ -z ${BENCH_ONLY:-} || " $BENCH_ONLY " == *" $1 "* ]]; }

show_cmd() {  # label, command...
  printf '  %s: ' "$1"
  shift
  printf '%q ' "$@"
  echo
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b + 0 == 0) print "n/a"; else printf "%.2f", a / b }'; }

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# Runs the command once with its output kept in $work/run.log; sets S_WALL, S_CPU (user +
# system seconds) and S_MB (peak resident memory of the largest process).
sample() {
  if ! /usr/bin/time -f '%e %U %S %M' -o "$work/time" "$@" >"$work/run.log" 2>&1; then
    echo "FAILED:" >&2
    printf '%q ' "$@" >&2
    echo >&2
    tail -n 20 "$work/run.log" >&2
    exit 1
  fi
  local wall user sys kb
  read -r wall user sys kb <"$work/time"
  S_WALL=$wall
  S_CPU=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }')
  S_MB=$(awk -v k="$kb" 'BEGIN { printf "%.1f", k / 1024 }')
}

# Runs cmd_a and cmd_b in turn, $runs times each; sets A_WALL, A_CPU, A_MB and B_* to
# the medians.
ab() {
  show_cmd A "${cmd_a[@]}"
  show_cmd B "${cmd_b[@]}"
  local i a_wall=() a_cpu=() a_mb=() b_wall=() b_cpu=() b_mb=()
  for ((i = 0; i < runs; ++i)); do
    sample "${cmd_a[@]}"
    a_wall+=("$S_WALL") a_cpu+=("$S_CPU") a_mb+=("$S_MB")
    sample "${cmd_b[@]}"
    b_wall+=("$S_WALL") b_cpu+=("$S_CPU") b_mb+=("$S_MB")
  done
  echo "  wall of each run: A ${a_wall[*]} s, B ${b_wall[*]} s"
  A_WALL=$(median "${a_wall[@]}") A_CPU=$(median "${a_cpu[@]}") A_MB=$(median "${a_mb[@]}")
  B_WALL=$(median "${b_wall[@]}") B_CPU=$(median "${b_cpu[@]}") B_MB=$(median "${b_mb[@]}")
}

run_once() {
  show_cmd "once" "$@"
  sample "$@"
}

# The CPU time of one threads=1 conversion, under key; one run unless an entry has a median.
measure_own_cpu() {  # key, command...
  local key=$1
  shift
  [[ -n ${own_cpu[$key]:-} ]] && return 0
  show_cmd "threads=1, one run" "$@"
  sample "$@"
  own_cpu[$key]=$S_CPU
}

# The video decoder's own CPU time for the file on one thread (median of $runs).
measure_decode() {
  local file=$1
  [[ -n ${decode_cpu_of[$file]:-} ]] && return 0
  show_cmd "decoding alone" "$bench" decode "$file" 1
  local i cpu=()
  for ((i = 0; i < runs; ++i)); do
    sample "$bench" decode "$file" 1
    cpu+=("$S_CPU")
  done
  decode_cpu_of[$file]=$(median "${cpu[@]}")
}

# The shortest wall time the work allows: the decoder's and the encoder's CPU time spread
# over all cores. There is no encoding alone (decoded 1080p pictures do not fit in memory),
# so "encode and the rest" is the whole threads=1 conversion's CPU minus decoding alone:
# encoders, scaling, audio and writing.
physical_limit() {  # label, input, threads=1 CPU of one conversion, wall measured, files
  local label=$1 input=$2 total=$3 wall=$4 files=$5
  measure_decode "$input"
  local decode=${decode_cpu_of[$input]}
  local rest limit
  rest=$(awk -v t="$total" -v d="$decode" 'BEGIN { r = t - d; printf "%.2f", r < 0 ? 0 : r }')
  limit=$(awk -v t="$total" -v n="$files" -v c="$cores" 'BEGIN { printf "%.2f", t * n / c }')
  echo "  physical limit, $label: (decode $decode s + encode and the rest $rest s CPU) x $files / $cores cores" \
    "= $limit s; wall / limit $(ratio "$wall" "$limit")"
}

# How fast the decoder alone gets through the file: on the threads an automatic run gives it
# at 1080p (one more than the cores) and on three a core. No conversion is faster than its
# decoder.
decoder_floor() {  # input, automatic wall, threads=1 wall
  local input=$1 auto=$2 one=$3 threads i wall floor
  for threads in $((cores + 1)) $((cores * 3)); do
    show_cmd "decoding alone, $threads threads" "$bench" decode "$input" "$threads"
    wall=()
    for ((i = 0; i < runs; ++i)); do
      sample "$bench" decode "$input" "$threads"
      wall+=("$S_WALL")
    done
    floor=$(median "${wall[@]}")
    echo "  decoder floor: decoding alone on $threads threads takes $floor s, $(ratio "$floor" "$one") of" \
      "the threads=1 conversion; the automatic conversion takes $(ratio "$auto" "$floor") of it"
  done
}

install_as_root() {  # what, packages...
  local what=$1
  shift
  if [[ $(id -u) != 0 ]]; then
    echo "  skipped: $what missing and not root to install ${*}"
    return 1
  fi
  echo "  installing ${*}"
  if ! DEBIAN_FRONTEND=noninteractive apt-get install -y "$@" >"$work/apt.log" 2>&1; then
    apt-get update >>"$work/apt.log" 2>&1 || true
    if ! DEBIAN_FRONTEND=noninteractive apt-get install -y "$@" >>"$work/apt.log" 2>&1; then
      echo "  skipped: could not install ${*} (see apt-get's output)"
      tail -n 5 "$work/apt.log"
      return 1
    fi
  fi
}

have_handbrake() {
  command -v HandBrakeCLI >/dev/null && return 0
  install_as_root HandBrakeCLI handbrake-cli
}

have_psnr() {
  if [[ ! -f $psnr ]]; then
    echo "  no quality figures: $psnr is missing"
    return 1
  fi
  command -v gst-launch-1.0 >/dev/null && /usr/bin/python3 -c 'import numpy' 2>/dev/null && return 0
  install_as_root "GStreamer or numpy (for psnr.py)" gstreamer1.0-tools \
    gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav python3-numpy
}

# The options x264 records in the stream, one name=value a line.
x264_settings() { grep -ao 'x264 - core [^[:cntrl:]]*' "$1" | head -n 1 | sed 's/.*options: //' | tr ' ' '\n'; }

compare_outputs() {  # source, Velmora's output, the other's output
  local a_bytes b_bytes
  a_bytes=$(stat -c %s "$2") b_bytes=$(stat -c %s "$3")
  echo "  output size: Velmora $a_bytes bytes, HandBrake $b_bytes bytes, A/B $(ratio "$a_bytes" "$b_bytes")"
  echo "  x264 settings that differ (Velmora | HandBrake):"
  awk -F= 'NR == FNR { a[$1] = $2; next } { b[$1] = $2 }
           END { for (k in a) if (a[k] != b[k]) printf "    %s=%s | %s\n", k, a[k], (k in b ? b[k] : "-")
                 for (k in b) if (!(k in a)) printf "    %s=- | %s\n", k, b[k] }' \
    <(x264_settings "$2") <(x264_settings "$3") | sort
  have_psnr || return 0
  # At the outputs' size, five pictures a second: enough pictures, memory within reason.
  local side file
  for side in Velmora HandBrake; do
    file=$2
    [[ $side == HandBrake ]] && file=$3
    show_cmd "quality of $side" /usr/bin/python3 "$psnr" "$1" "$file" 1280x720 5
    if ! /usr/bin/python3 "$psnr" "$1" "$file" 1280x720 5 >"$work/psnr.log" 2>&1; then
      echo "  psnr.py failed:"
      tail -n 5 "$work/psnr.log"
      return 0
    fi
    echo "  $side: $(cat "$work/psnr.log")"
  done
}
