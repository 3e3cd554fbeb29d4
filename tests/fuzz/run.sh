#!/usr/bin/env bash
# Builds the player's fuzz target with clang and runs it for a fixed number of inputs (default 2000),
# seeded with the player's fixtures and, when installed, the real modules of Debian's tecnoballz-data.
# usage: tests/fuzz/run.sh [RUNS] [extra libFuzzer options...]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
runs=${1:-2000}
shift || true
build=${ZUB_FUZZ_BUILD:-$root/build/fuzz}
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DZUB_FUZZ=ON -DZUB_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target fuzz_player

# Seeds: the fixtures of tests/fuzz/seeds, the real modules, and the intro's own song. Each seed gets a
# control byte in front: 0x00 port DAC, 0x03 Sound Blaster with short files reported, 0x22 Ultrasound
# with short files reported, 0x60 Ultrasound with 256 KiB of DRAM.
corpus=$build/fuzz-corpus
mkdir -p "$corpus"
add_seed() {  # control byte, file
  local name
  name=$(printf '%02x-%s' "$1" "$(basename "$2")")
  [ -e "$corpus/$name" ] || { printf "\\x$(printf '%02x' "$1")" | cat - "$2" >"$corpus/$name"; }
}
for f in "$root"/tests/fuzz/seeds/* /usr/share/games/tecnoballz/musics/*.mod "$root"/data/song.mod; do
  [ -f "$f" ] || continue
  add_seed 0 "$f"
  add_seed 3 "$f"
  add_seed 34 "$f"
  add_seed 96 "$f"
done
if ! ls /usr/share/games/tecnoballz/musics/*.mod >/dev/null 2>&1 && [ -d "$root/../shared/corpus" ]; then
  for f in "$root"/../shared/corpus/*.mod; do [ -f "$f" ] && add_seed 0 "$f"; done
fi
"$build/fuzz_player" -runs="$runs" -max_len=262144 -rss_limit_mb=4096 "$@" "$corpus"
