#!/usr/bin/env bash
# zubplay --render over a collection of 80 modules (the corpus's, over and over): wall and CPU time of
# one job against -j N (default: the cores the process may use), the speed-up, and its share of N.
#   bench/render_jobs.sh [BUILD_DIR] [JOBS] [SECONDS] [RUNS]
set -euo pipefail
build=${1:-build/release}
cores=$(nproc)
jobs=${2:-$cores}
seconds=${3:-120}
runs=${4:-3}
corpus=/usr/share/games/tecnoballz/musics
[[ -e $corpus/high-score.mod ]] || corpus=$(dirname "$0")/../../shared/corpus
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in"
mods=("$corpus"/*.mod)
for i in $(seq 0 79); do cp "${mods[i % ${#mods[@]}]}" "$work/in/$(printf %02d "$i").mod"; done
# The best of RUNS: wall seconds, and the CPU seconds (user + system, the jobs' processes included) of
# that run.
measure() {
  local best=1e9 cpu=0 wall user sys
  for _ in $(seq "$runs"); do
    rm -rf "$work/out"
    local TIMEFORMAT='%R %U %S'
    read -r wall user sys < <({ time "$build/zubplay" --render -j "$1" --seconds "$seconds" --out "$work/out" \
      "$work"/in/*.mod >/dev/null 2>&1; } 2>&1)
    if awk -v w="$wall" -v b="$best" 'BEGIN {exit !(w < b)}'; then
      best=$wall
      cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN {print u + s}')
    fi
  done
  echo "$best $cpu"
}
read -r one oneCpu < <(measure 1)
read -r many manyCpu < <(measure "$jobs")
awk -v o="$one" -v oc="$oneCpu" -v m="$many" -v mc="$manyCpu" -v j="$jobs" -v s="$seconds" 'BEGIN {
  printf "80 modules of %d s: -j 1 %.2f s wall (%.2f s CPU), -j %d %.2f s wall (%.2f s CPU)\n", s, o, oc, j, m, mc
  printf "speed-up %.2f of %d jobs: %.2f of the ideal (wanted: 0.70 at least)\n", o / m, j, o / m / j
}'
