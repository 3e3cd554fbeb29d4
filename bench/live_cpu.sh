#!/usr/bin/env bash
# The live front end's share of one core per scene, in a virtual X server at the default window size,
# with SDL's disk audio driver standing in for the sound device (it takes the audio at the real rate).
# The intro runs on the Sound Blaster; each scene is measured over a stretch well inside it (seconds from
# the start of the run), from the process's own CPU time.
#   bench/live_cpu.sh [BUILD_DIR]
set -euo pipefail
build=$(realpath "${1:-build/release}")
if [[ ${2:-} != --inner ]]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$build" --inner
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=/dev/null "$build/zub" --keys 1,2 >"$out/log" 2>&1 &
pid=$!
ticks=$(getconf CLK_TCK)
cpu() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
t0=$(date +%s.%N)
measure() {  # name from to: CPU share between those seconds after the start
  local name=$1 from=$2 to=$3
  while awk -v t0="$t0" -v f="$from" "BEGIN {exit !($(date +%s.%N) - t0 < f)}"; do sleep 0.2; done
  local c0 w0 c1 w1
  c0=$(cpu); w0=$(date +%s.%N)
  while awk -v t0="$t0" -v f="$to" "BEGIN {exit !($(date +%s.%N) - t0 < f)}"; do sleep 0.2; done
  c1=$(cpu); w1=$(date +%s.%N)
  awk -v n="$name" -v c="$((c1 - c0))" -v t="$ticks" -v w0="$w0" -v w1="$w1" \
    'BEGIN {printf "%-8s %5.1f%% of a core over %.1f s\n", n, 100 * c / t / (w1 - w0), w1 - w0}'
}
measure "scene 1" 6 26
measure "scene 2" 32 54
measure "scene 3" 62 92
kill -INT $pid
wait $pid || true
