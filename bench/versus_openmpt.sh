#!/usr/bin/env bash
# zubplay against openmpt123 (libopenmpt at its default settings): the same modules, the same length of
# 48 kHz 16-bit stereo WAV, wall time for wall time. Prints one line per module and device with both
# times (the best of RUNS runs each) and how many times faster zubplay is (above 1) or slower.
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

best() {  # command...: the shortest wall time in seconds of RUNS runs
  local best=
  for _ in $(seq "$runs"); do
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s.%N)
    best=$(echo "$start $end ${best:-1e9}" | awk '{t = $2 - $1; print (t < $3 ? t : $3)}')
  done
  echo "$best"
}

printf '%-18s %-4s %10s %10s %8s\n' module dev zubplay openmpt123 ratio
for m in "${modules[@]}"; do
  peer=$(best openmpt123 --batch --quiet --no-float --subsong 0 --end-time "$seconds" --force -o "$out/peer.wav" "$corpus/$m")
  for d in sb dac gus; do
    ours=$(best "$build/zubplay" "$corpus/$m" --headless --device "$d" --seconds "$seconds" --wav "$out/ours.wav")
    awk -v m="$m" -v d="$d" -v a="$ours" -v b="$peer" 'BEGIN {printf "%-18s %-4s %9.4fs %9.4fs %7.2fx\n", m, d, a, b, b / a}'
  done
done
