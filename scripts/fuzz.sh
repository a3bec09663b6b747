#!/usr/bin/env bash
# A seeded mutation campaign over the test fixtures through the sanitizer build of
# velmora-cli. Not part of CI: run it by hand.
#
#   scripts/fuzz.sh [minutes]        (default 10)
#
# Each round damages one fixture with velmora-make-fixtures --damage (byte flips,
# zeroed blocks, duplicated chunks, cuts, or a mix) from its own seed and converts it
# alone, under a time limit. A round fails on:
#   crash     a signal, an exit code other than 0 or 1, or a sanitizer report
#   hang      the time limit ran out
#   leftover  anything in the output folder but one completed, non-empty output
# Failed rounds are printed with the line to add to kRegressions in
# tests/cli/damaged_input_test.cpp, and kept (input, logs, outputs) in the work folder.
#
# Environment:
#   FUZZ_SEED      first seed (default 1); round n uses seed FUZZ_SEED + n
#   FUZZ_TIMEOUT   seconds per file (default 60)
#   FUZZ_BUILD     build folder (default build-asan, configured with VELMORA_ASAN=ON)
#   FUZZ_WORK      work folder (default a new folder under /tmp)
#   FUZZ_FIXTURES  folder of the files to damage (default the build's fixtures), e.g.
#                  made with velmora-make-fixtures DIR mjpeg.avi --size 720x576 to
#                  reach reduced decoding
set -uo pipefail
cd "$(dirname "$0")/.."

minutes=${1:-10}
seed0=${FUZZ_SEED:-1}
limit=${FUZZ_TIMEOUT:-60}
build=${FUZZ_BUILD:-build-asan}
work=${FUZZ_WORK:-$(mktemp -d /tmp/velmora-fuzz.XXXXXX)}
kinds=(flip zero dup cut mix)

if [[ ! -f $build/CMakeCache.txt ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_ASAN=ON >/dev/null || exit 2
fi
cmake --build "$build" --target velmora-cli velmora-make-fixtures velmora_fixtures >/dev/null || exit 2
cli=$build/cli/velmora-cli
gen=$build/tests/fixtures/velmora-make-fixtures
fixdir=${FUZZ_FIXTURES:-$build/fixtures}
fixtures=()
for f in "$fixdir"/*.*; do fixtures+=("$(basename "$f")"); done
((${#fixtures[@]})) || { echo "no fixtures in $fixdir" >&2; exit 2; }

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
mkdir -p "$work/failures"
echo "fuzz: $minutes min, seeds from $seed0, ${limit}s per file, work folder $work"

deadline=$(($(date +%s) + minutes * 60))
rounds=0 crashes=0 hangs=0 leftovers=0 completed=0 failed=0
while (($(date +%s) < deadline)); do
  seed=$((seed0 + rounds))
  fixture=${fixtures[$((seed % ${#fixtures[@]}))]}
  kind=${kinds[$(((seed / ${#fixtures[@]}) % ${#kinds[@]}))]}
  rounds=$((rounds + 1))
  ((rounds % 250 == 0)) && echo "fuzz: $rounds files, $crashes crashes, $hangs hangs, $leftovers leftovers so far"
  round=$work/round
  rm -rf "$round"
  mkdir -p "$round/out"
  input=$round/${fixture%.*}-$kind-$seed.${fixture##*.}
  if ! "$gen" --damage "$fixdir/$fixture" "$kind" "$seed" "$input" 2>"$round/gen.err"; then
    echo "seed $seed: could not damage $fixture: $(cat "$round/gen.err")" >&2
    continue
  fi
  timeout -s KILL "$limit" "$cli" -q -o "$round/out" "$input" >"$round/stdout" 2>"$round/stderr"
  rc=$?
  problem=""
  if ((rc == 137)); then
    problem=hang hangs=$((hangs + 1))
  elif ((rc != 0 && rc != 1)) || grep -qE "Sanitizer|runtime error" "$round/stderr"; then
    problem=crash crashes=$((crashes + 1))
  else
    # What a run may leave: the one output it reports completed, with something in it.
    expected=""
    ((rc == 0)) && expected=$(awk '$2 == "completed" { print $3 }' "$round/stdout")
    while IFS= read -r -d '' left; do
      if [[ $left != "$expected" || ! -s $left ]]; then
        problem=leftover
      fi
    done < <(find "$round/out" -mindepth 1 -print0)
    if [[ -n $expected && ! -s $expected ]]; then problem=leftover; fi
    if [[ $problem == leftover ]]; then
      leftovers=$((leftovers + 1))
    elif ((rc == 0)); then
      completed=$((completed + 1))
    else
      failed=$((failed + 1))
    fi
  fi
  if [[ -n $problem ]]; then
    echo "$problem (exit $rc): {\"$fixture\", \"$kind\", $seed},"
    grep -m3 -E "ERROR: AddressSanitizer|runtime error|Assertion|SUMMARY" "$round/stderr" | sed 's/^/    /'
    mv "$round" "$work/failures/$seed"
  fi
done
rm -rf "$work/round"
echo "fuzz: $rounds files, $crashes crashes, $hangs hangs, $leftovers leftovers" \
  "($completed completed, $failed failed cleanly); work folder $work"
((crashes + hangs + leftovers == 0))
