#!/usr/bin/env bash
# Builds the player's fuzz target with clang and runs it, for a number of inputs (default 2000) or, given
# as SECONDSs (e.g. 180s), for that long; seeded with the player's fixtures, the intro's own song and,
# when installed, the real modules of Debian's tecnoballz-data. Ends with the executions and coverage.
# usage: tests/fuzz/run.sh [RUNS|SECONDSs] [extra libFuzzer options...]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
limit=${1:-2000}
shift || true
if [[ $limit == *s ]]; then
  limit=(-runs=-1 "-max_total_time=${limit%s}")
else
  limit=("-runs=$limit")
fi
build=${ZUB_FUZZ_BUILD:-$root/build/fuzz}
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DZUB_FUZZ=ON -DZUB_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target fuzz_player

# Seeds: each file behind every control byte of device, card memory and short-file handling (0x00 port
# DAC, 0x01 Sound Blaster, 0x20 Ultrasound, 0x60 Ultrasound with 256 KiB; 0x02 set: a short file is
# reported), with the shortest replay; and behind the longest replay (1 s, bits 2..4 all set) on each
# device, so that whole patterns, loops and jumps are in the corpus from the start.
corpus=$build/fuzz-corpus
mkdir -p "$corpus"
add_seed() {  # control byte, file
  local name
  name=$(printf '%02x-%s' "$1" "$(basename "$2")")
  [ -e "$corpus/$name" ] || { printf "\\x$(printf '%02x' "$1")" | cat - "$2" >"$corpus/$name"; }
}
modules=("$root"/tests/fuzz/seeds/* "$root"/data/song.mod)
if ls /usr/share/games/tecnoballz/musics/*.mod >/dev/null 2>&1; then
  modules+=(/usr/share/games/tecnoballz/musics/*.mod)
elif [ -d "$root/../shared/corpus" ]; then
  modules+=("$root"/../shared/corpus/*.mod)
fi
for f in "${modules[@]}"; do
  [ -f "$f" ] || continue
  for control in 0x00 0x01 0x02 0x03 0x20 0x22 0x60 0x62; do add_seed $((control)) "$f"; done
  for control in 0x1C 0x1D 0x3C 0x7C; do add_seed $((control)) "$f"; done
done
log=$build/fuzz.log
set +e
"$build/fuzz_player" "${limit[@]}" -max_len=262144 -rss_limit_mb=4096 -timeout=60 -print_final_stats=1 "$@" \
  "$corpus" 2>&1 | tee "$log" | grep -vE '^#[0-9]+[[:space:]]+(NEW|REDUCE|pulse)|^[[:space:]]+NEW_FUNC'
status=${PIPESTATUS[0]}
set -e
pcs=$(grep -o 'Loaded [0-9]* PC tables ([0-9]* PCs)' "$log" | grep -o '([0-9]* PCs)' | tr -dc 0-9)
done=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -1)
echo "fuzz: $(grep -o 'number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$') executions;" \
  "$(echo "$done" | grep -o 'cov: [0-9]*') of ${pcs:-?} instrumented edges, $(echo "$done" | grep -o 'ft: [0-9]*')," \
  "corpus $(echo "$done" | grep -o 'corp: [0-9/a-zA-Z]*')"
exit "$status"
