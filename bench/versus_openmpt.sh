#!/usr/bin/env bash
# zubplay against openmpt123 (libopenmpt at its default settings): the same modules, the same length of
# 48 kHz 16-bit stereo WAV, wall time for wall time. Prints one line per module and device with both
# times (the best of RUNS runs each, taken in turns) and how many times faster zubplay is (above 1) or
# slower.
#   bench/versus_openmpt.sh [BUILD_DIR] [SECONDS] [RUNS]
set -euo pipefail
build=${1:-build/release}
seconds=${2:-60}
runs=${3:-5}
corpus=/usr/share/games/tecnoballz/musics
[[ -d $corpus ]] || corpus=$(dirname "$0")/../../shared/corpus
modules=(area1-game.mod tecnoballz.mod gardien-go.mod)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

timed() {  # command...: its wall time in seconds
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  echo "$start $end" | awk '{print $2 - $1}'
}
shorter() { awk -v a="$1" -v b="$2" 'BEGIN {print (b == "" || a < b ? a : b)}'; }

printf '%-18s %-4s %10s %10s %8s\n' module dev zubplay openmpt123 ratio
for m in "${modules[@]}"; do
  # The peer and the three devices take turns, so that a busy moment of a shared host falls on all of
  # them alike; each keeps its shortest time.
  peer=
  declare -A ours=()
  for _ in $(seq "$runs"); do
    peer=$(shorter "$(timed openmpt123 --batch --quiet --no-float --subsong 0 --end-time "$seconds" --force \
      -o "$out/peer.wav" "$corpus/$m")" "$peer")
    for d in sb dac gus; do
      ours[$d]=$(shorter "$(timed "$build/zubplay" "$corpus/$m" --headless --device "$d" --seconds "$seconds" \
        --wav "$out/ours.wav")" "${ours[$d]:-}")
    done
  done
  for d in sb dac gus; do
    awk -v m="$m" -v d="$d" -v a="${ours[$d]}" -v b="$peer" 'BEGIN {printf "%-18s %-4s %9.4fs %9.4fs %7.2fx\n", m, d, a, b, b / a}'
  done
  unset ours
done
