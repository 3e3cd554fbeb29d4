#!/usr/bin/env bash
# zubplay's share of one core while it plays live in a terminal: in a tmux pane of 100 x 30 (the player
# screen in the terminal's cells) and of 200 x 12 (the status line), with SDL's disk audio driver standing
# in for the sound device (it takes the audio at the real rate). The CPU time is the process's own, user
# and system, from its rusage at the end (GNU time), over the wall time of the run.
#   bench/terminal_cpu.sh [BUILD_DIR] [SECONDS] [MODULE]
set -euo pipefail
build=$(realpath "${1:-build/release}")
seconds=${2:-20}
module=$(realpath "${3:-$(dirname "$0")/../data/song.mod}")
command -v tmux >/dev/null || { echo "tmux is not installed"; exit 1; }
[[ -x /usr/bin/time ]] || { echo "GNU time (/usr/bin/time) is not installed"; exit 1; }
out=$(mktemp -d)
tmux() { command tmux -L "terminal-cpu-$$" "$@"; }
trap 'tmux kill-server 2>/dev/null; rm -rf "$out"' EXIT
measure() {  # name columns rows
  local name=$1 columns=$2 rows=$3
  rm -f "$out/time"
  tmux new-session -d -s "$name" -x "$columns" -y "$rows" \
    "SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=/dev/null /usr/bin/time -f '%U %S %e' -o '$out/time' \
       '$build/zubplay' --seconds $seconds '$module' 2>'$out/err'; sleep 30"
  for _ in $(seq $((seconds * 10 + 300))); do [[ -s $out/time ]] && break; sleep 0.1; done
  [[ -s $out/time ]] || { echo "$name: zubplay did not end"; cat "$out/err"; exit 1; }
  read -r user system wall <"$out/time"
  tmux kill-session -t "$name"
  awk -v n="$name" -v u="$user" -v s="$system" -v w="$wall" \
    'BEGIN {printf "%-12s %5.2f%% of a core (user %.2f s, system %.2f s, wall %.1f s)\n", n, 100 * (u + s) / w, u, s, w}'
}
measure screen 100 30
measure status-line 200 12
