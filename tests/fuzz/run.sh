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
# device, so that whole patterns, loops and jumps are in the corpus from the start; and as zubplay plays
# (bit 7: a sub-song's start, jumps, muted channels, the Ultrasound with 512 and 768 KiB). Then the
# inputs kept in tests/fuzz/corpus, which reached edges that the seeds do not. With ZUB_FUZZ_KEEP=1 the
# inputs of this run that reach edges beyond the seeds and the kept ones are added there.
corpus=$build/fuzz-corpus seeds=$build/fuzz-seeds
rm -rf "$seeds"
mkdir -p "$corpus" "$seeds"
add_seed() {  # control byte, file, and in zubplay's mode its two bytes
  local name bytes
  name=$(printf '%02x%s-%s' "$1" "${3:+-$3$4}" "$(basename "$2")")
  bytes="\\x$(printf '%02x' "$1")${3:+\\x$3\\x$4}"
  printf "$bytes" | cat - "$2" >"$seeds/$name"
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
  add_seed $((0x98)) "$f" 03 a5
  add_seed $((0x99)) "$f" 25 0f
  add_seed $((0xB8)) "$f" 42 00
  add_seed $((0xB8)) "$f" 81 33
done
cp -n "$root"/tests/fuzz/corpus/* "$seeds"/ 2>/dev/null || true
cp -n "$seeds"/* "$corpus"/
log=$build/fuzz.log
set +e
"$build/fuzz_player" "${limit[@]}" -max_len=262144 -rss_limit_mb=4096 -timeout=60 -print_final_stats=1 "$@" \
  "$corpus" 2>&1 | tee "$log" | grep -vE '^#[0-9]+[[:space:]]+(NEW|REDUCE|pulse)|^[[:space:]]+NEW_FUNC'
status=${PIPESTATUS[0]}
set -e
if [[ ${ZUB_FUZZ_KEEP:-} == 1 && $status == 0 ]]; then
  # A minimal set over the seeds first, then what the run's corpus adds to it, by edges alone (no hit
  # counts); the files a merge writes are named by their contents' SHA-1, so the seeds' own sums tell
  # the added ones apart.
  merged=$build/fuzz-merged
  rm -rf "$merged"
  mkdir -p "$merged"
  "$build/fuzz_player" -merge=1 -use_counters=0 -max_len=262144 -rss_limit_mb=4096 -timeout=60 "$merged" "$seeds" >/dev/null 2>&1
  "$build/fuzz_player" -merge=1 -use_counters=0 -max_len=262144 -rss_limit_mb=4096 -timeout=60 "$merged" "$corpus" >/dev/null 2>&1
  known=$(sha1sum "$seeds"/* | cut -d' ' -f1)
  mkdir -p "$root/tests/fuzz/corpus"
  for f in "$merged"/*; do
    grep -qx "$(basename "$f")" <<<"$known" || cp "$f" "$root/tests/fuzz/corpus/"
  done
  echo "fuzz: $(ls "$root/tests/fuzz/corpus" | wc -l) inputs kept in tests/fuzz/corpus"
fi
pcs=$(grep -o 'Loaded [0-9]* PC tables ([0-9]* PCs)' "$log" | grep -o '([0-9]* PCs)' | tr -dc 0-9)
done=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -1)
echo "fuzz: $(grep -o 'number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$') executions;" \
  "$(echo "$done" | grep -o 'cov: [0-9]*') of ${pcs:-?} instrumented edges, $(echo "$done" | grep -o 'ft: [0-9]*')," \
  "corpus $(echo "$done" | grep -o 'corp: [0-9/a-zA-Z]*')"
exit "$status"
