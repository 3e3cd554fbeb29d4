#!/usr/bin/env bash
# The reach of the tests: plants one fault at a time in a fast path or a device model (the batch plan,
# the poll shortcuts, the sequences, the deferred rendering, the mixer's lanes and worker, the filters'
# anchors and rest), builds, runs the whole test suite, and reports which tests catch it. Every fault must be caught by at
# least one test: the exit status is 1 where one is not, 2 where a fault no longer applies (its code has
# moved: update the list below).
#   tests/plant_faults.sh [WORK_DIR] [JOBS]      (the tree of HEAD is copied into WORK_DIR and built there)
# The last result is kept in docs/faults.md.
set -uo pipefail
src=$(git -C "$(dirname "$0")/.." rev-parse --show-toplevel)
work=${1:-$(mktemp -d)}
jobs=${2:-8}
tree=$work/src
build=$work/build
mkdir -p "$tree"
git -C "$src" archive HEAD | tar -x -C "$tree"
# The files as extracted carry the commit's time, older than a build left in WORK_DIR by an earlier run
# (which may have been stopped with a fault planted): all of them count as changed.
find "$tree" -type f -exec touch {} +

# name # file # the code as it stands # the code with the fault (one line each)
faults=$(cat <<'EOF'
batch plan: a steady interrupt's command a cycle late#machine/HandlerBatch.cpp#    c_[n_] = entry + 2 * kCycle;#    c_[n_] = entry + 3 * kCycle;
batch plan: a steady interrupt's write a cycle late#machine/HandlerBatch.cpp#    w_[n_] = entry + steadyWrite_;#    w_[n_] = entry + steadyWrite_ + kCycle;
poll shortcut: steady reads skipped one too many#machine/Machine.cpp#std::min<std::uint64_t>(static_cast<std::uint64_t>((until - now_ - 1) / kBusCycleNs), left);#std::min<std::uint64_t>(static_cast<std::uint64_t>((until - now_) / kBusCycleNs), left);
poll shortcut: the status port's spin skipped past its change#machine/Machine.cpp#        if (limit > now_ + kBusCycleNs) now_ += (limit - now_ - 1) / kBusCycleNs * kBusCycleNs;#        if (limit > now_ + kBusCycleNs) now_ += (limit - now_) / kBusCycleNs * kBusCycleNs;
sequences: a run of OUTs a bus cycle early#machine/Machine.cpp#        device->WriteSequence(writes + i, n, now_ + kBusCycleNs);#        device->WriteSequence(writes + i, n, now_);
sequences: a DRAM byte poked one by one a cycle early#machine/Gus.cpp#first + static_cast<Time>(i + 4) * kBusCycleNs);#first + static_cast<Time>(i + 3) * kBusCycleNs);
sequences: a run of poked bytes lands an address late#machine/Gus.cpp#std::int8_t* const bytes = dram_.data() + address;#std::int8_t* const bytes = dram_.data() + address + 1;
deferred render: a volume applied before the samples due#machine/Gus.cpp#  if (reg != kDramLow && reg != kDramHigh) Catch(now);#  if (reg != kDramLow && reg != kDramHigh && reg != kVolume) Catch(now);
deferred render: a DRAM byte written while heard, not caught up#machine/Gus.cpp#  if (Heard()) Catch(now);#  if (Heard() && dramAddress_ == 0) Catch(now);
deferred render: a volume write leaves the heard cache stale#machine/Gus.cpp#  if (reg == kVolume || reg == kPan#  if (reg == kPan
deferred render: a register access catches up 20 us short#machine/Gus.h#  void Catch(Time now) { RenderUntil(now * kStreamTicksPerNs); }#  void Catch(Time now) { RenderUntil((now - 20'000) * kStreamTicksPerNs); }
mixer's lanes: the GF1's eighth lane reads the seventh's bytes#machine/Gus.cpp#four(p6), four(p7));#four(p6), four(p6));
mixer's lanes: the GF1's four-lane mix swaps its upper samples#machine/Gus.cpp#_mm_unpackhi_ps(s, s), gains)));#_mm_shuffle_ps(s, s, 0xBE), gains)));
mixer's lanes: the stream's modes summed into the wrong channel#machine/StreamOutput.cpp#    const Vec sum = t + __builtin_shufflevector(t, t, 2, 3, 2, 3);#    const Vec sum = t + __builtin_shufflevector(t, t, 3, 2, 3, 2);
mixer's lanes: the 16-bit conversion truncates its second eight lanes#machine/Audio.cpp#    const __m256i wb = _mm256_and_si256(_mm256_cvttps_epi32(_mm256_sub_ps(_mm256_add_ps(b, round), round)), low16);#    const __m256i wb = _mm256_and_si256(_mm256_cvttps_epi32(b), low16);
mixer: the worker renders into the other batch's samples#machine/Audio.cpp#    Batch& b = w.batches[k % 2];#    Batch& b = w.batches[(k + 1) % 2];
filters' anchors: the held level's next anchor a frame short#machine/LevelOutput.cpp#        s = After(kSpan);#        s = After(kSpan - 1);
filters' anchors: a change's step held from the wrong time#machine/LevelOutput.cpp#    const FloatLanes* l = table + kLow + 2 * (tau % kLowSteps);#    const FloatLanes* l = table + kLow + 2 * ((tau + 1) % kLowSteps);
mixer's lanes: the held level's block sums a frame's modes in another order#machine/LevelOutput.cpp#__builtin_shufflevector(t0, t1, 1, 3, 9, 11, 5, 7, 13, 15)#__builtin_shufflevector(t0, t1, 1, 3, 9, 11, 5, 7, 15, 13)
filters' rest: the held level at rest leaves a frame's right channel out#machine/LevelOutput.cpp#      for (std::size_t k = 0; k < 2 * count; ++k) mix[k] += level_;#      for (std::size_t k = 0; k + 1 < 2 * count; ++k) mix[k] += level_;
filters' anchors: the stream's two-sample step drives the first sample once#machine/StreamOutput.cpp#(drive2Re[v] * a + driveRe[v] * x)#(driveRe[v] * a + driveRe[v] * x)
filters' rest: the stream's skipped silence a frame short#machine/StreamOutput.cpp#  phase_ += static_cast<std::int64_t>(count) * (kStreamTicksPerFrame / s.phaseStep);#  phase_ += static_cast<std::int64_t>(count - 1) * (kStreamTicksPerFrame / s.phaseStep);
filters' anchors: the stream's stretch of frames runs past a change of rate#machine/StreamOutput.cpp#    if (segmentAt && segmentAt < limit) limit = segmentAt;#    static_cast<void>(segmentAt);
mixer's lanes: the GF1's eighth lane interpolates its byte with itself#machine/Gus.cpp#-1, 12, -1, 13);#-1, 12, -1, 12);
sequences: bytes poked apart taken as a run#machine/Gus.cpp#  const std::uint64_t lowMask = mask[1] | std::uint64_t{0xFFFF} << (8 * kLowAt),#  const std::uint64_t lowMask = mask[1],
filters' rest: the held level at rest, written, leaves a frame's right channel out#machine/LevelOutput.cpp#      std::fill(mix, mix + 2 * count, level_);#      std::fill(mix, mix + 2 * count - 1, level_);
deferred render: a DRAM byte poked leaves the copy of byte 0 stale#machine/Gus.cpp#  dram_[dramAddress_] = static_cast<std::int8_t>(value);#  dram_[dramAddress_] = static_cast<std::int8_t>(value); return;
EOF
)

cmake -S "$tree" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZUB_BENCH=OFF >/dev/null || exit 2
cmake --build "$build" -j "$jobs" >/dev/null || { echo "the tree as it stands does not build"; exit 2; }
if ! ctest --test-dir "$build" -j "$jobs" --timeout 600 >"$work/clean.log" 2>&1 </dev/null; then
  echo "the suite fails without a fault:"; grep -E "\(Failed|\(Timeout" "$work/clean.log"; exit 2
fi

status=0
printf '| %-3s | %-70s | %s |\n' "#" "fault" "caught by"
printf '| --- | --- | --- |\n'
k=0
while IFS='#' read -r name file old new <&3; do
  [[ -z $name ]] && continue
  k=$((k + 1))
  cp "$tree/$file" "$work/saved"
  if ! python3 - "$tree/$file" "$old" "$new" <<'PY'
import sys
path, old, new = sys.argv[1:4]
text = open(path).read()
if text.count(old) != 1:
    sys.exit(1)
open(path, 'w').write(text.replace(old, new))
PY
  then
    printf '| %-3s | %-70s | %s |\n' "$k" "$name" "NOT PLANTED: the code in $file has moved"
    status=2
    continue
  fi
  caught=
  if ! cmake --build "$build" -j "$jobs" >"$work/build.log" 2>&1 </dev/null; then
    caught="NOT PLANTED: it does not build"
    status=2
  elif ! ctest --test-dir "$build" -j "$jobs" --timeout 600 >"$work/run.log" 2>&1 </dev/null; then
    # A test that failed by chance (a busy host) does not count: the ones that failed run again.
    ctest --test-dir "$build" -j "$jobs" --timeout 600 --rerun-failed >"$work/rerun.log" 2>&1 </dev/null
    names=$(sed -n '/The following tests FAILED:/,$p' "$work/rerun.log" | sed -nE 's/^\s*[0-9]+ - ([^ ]+) .*/\1/p')
    [[ -n $names ]] && caught="$(wc -l <<<"$names") tests: $(head -5 <<<"$names" | paste -sd ' ' -)"
  fi
  cp "$work/saved" "$tree/$file"
  if [[ -z $caught ]]; then
    caught="NOT CAUGHT"
    status=1
  fi
  printf '| %-3s | %-70s | %s |\n' "$k" "$name" "$caught"
done 3<<<"$faults"
cmake --build "$build" -j "$jobs" >/dev/null </dev/null
exit $status
