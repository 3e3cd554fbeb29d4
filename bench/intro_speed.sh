#!/usr/bin/env bash
# The whole intro headless on each card: virtual seconds per wall second (the best of RUNS runs).
#   bench/intro_speed.sh [BUILD_DIR] [RUNS]
set -euo pipefail
build=${1:-build/release}
runs=${2:-5}
summary=$(mktemp)
trap 'rm -f "$summary"' EXIT
for card in "1,2 Sound Blaster" "2,4 Ultrasound"; do
  keys=${card%% *}
  best=1e9
  for _ in $(seq "$runs"); do
    start=$(date +%s.%N)
    "$build/zub" --headless --keys "$keys" --summary "$summary" >/dev/null 2>&1
    end=$(date +%s.%N)
    best=$(echo "$start $end $best" | awk '{t = $2 - $1; print (t < $3 ? t : $3)}')
  done
  virtual=$(awk -F': ' '/virtualSeconds/ {gsub(",", "", $2); print $2}' "$summary")
  awk -v c="${card#* }" -v v="$virtual" -v w="$best" \
    'BEGIN {printf "%-14s %8.3f virtual s in %6.3f wall s: %6.0fx real time\n", c, v, w, v / w}'
done
