#!/usr/bin/env bash
# zubplay --render over a collection of 80 modules (the corpus's, over and over): wall and CPU time of
# -j N on N cores against one job, and the speed-up as a share of N.
#   bench/render_jobs.sh [BUILD_DIR] [JOBS] [SECONDS] [RUNS]
# JOBS: default the cores the process may use. SECONDS: each module's virtual seconds (--seconds), or
# "song" for each as long as it plays (to its loop), so that their lengths differ.
#
# The cores' speed-up is N cores against one core: the one-job run is pinned to one core of the
# process's affinity mask (taskset; zubplay then sees one core and renders on one thread), a different
# core in each run, and -j N runs on N cores of the mask. Beside it, the speed-up against one job with
# nothing pinned (ZUB_AUDIO_WORKER=1 in the environment puts its audio worker on a second core). "cores
# busy" is the CPU time over the wall time.
set -euo pipefail
build=${1:-build/release}
jobs=${2:-$(nproc)}
seconds=${3:-120}
runs=${4:-3}
corpus=/usr/share/games/tecnoballz/musics
[[ -e $corpus/high-score.mod ]] || corpus=$(dirname "$0")/../../shared/corpus
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in"
mods=("$corpus"/*.mod)
for i in $(seq 0 79); do cp "${mods[i % ${#mods[@]}]}" "$work/in/$(printf %02d "$i").mod"; done
length=(--seconds "$seconds")
[[ $seconds == song ]] && length=()

# The process's cores, one a line.
cores=()
IFS=, read -ra ranges < <(awk '/^Cpus_allowed_list:/ {print $2}' /proc/self/status)
for r in "${ranges[@]}"; do
  for c in $(seq "${r%-*}" "${r#*-}"); do cores+=("$c"); done
done
((jobs <= ${#cores[@]})) || { echo "render_jobs.sh: -j $jobs on ${#cores[@]} cores" >&2; exit 2; }
the_cores() { local IFS=,; echo "${cores[*]:$1:$2}"; }

# The best of RUNS: wall seconds, and the CPU seconds (user + system, the jobs' processes included) of
# that run. measure JOBS PIN: PIN "one" pins each run to one core (another each run), "jobs" to the
# first JOBS cores, "none" pins nothing.
measure() {
  local best=1e9 cpu=0 wall user sys pin=()
  for run in $(seq 0 $((runs - 1))); do
    case $2 in
      one) pin=(taskset -c "${cores[run * 7 % ${#cores[@]}]}") ;;
      jobs) pin=(taskset -c "$(the_cores 0 "$1")") ;;
      none) pin=() ;;
    esac
    rm -rf "$work/out"
    local TIMEFORMAT='%R %U %S'
    read -r wall user sys < <({ time "${pin[@]}" "$build/zubplay" --render -j "$1" "${length[@]}" --out "$work/out" \
      "$work"/in/*.mod >/dev/null 2>&1; } 2>&1)
    if awk -v w="$wall" -v b="$best" 'BEGIN {exit !(w < b)}'; then
      best=$wall
      cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN {print u + s}')
    fi
  done
  echo "$best $cpu"
}
load=$(cut -d' ' -f1-3 /proc/loadavg)
read -r pinned pinnedCpu < <(measure 1 one)
read -r one oneCpu < <(measure 1 none)
read -r many manyCpu < <(measure "$jobs" jobs)
awk -v p="$pinned" -v pc="$pinnedCpu" -v o="$one" -v oc="$oneCpu" -v m="$many" -v mc="$manyCpu" -v j="$jobs" \
  -v s="$seconds" -v load="$load" -v after="$(cut -d' ' -f1-3 /proc/loadavg)" 'BEGIN {
  printf "80 modules, %s, best of '"$runs"'; load average %s before, %s after\n", s == "song" ? "each as long as it plays" : s " s each", load, after
  printf "  -j 1 on one core   %6.2f s wall  %6.2f s CPU  (%5.2f cores busy)\n", p, pc, pc / p
  printf "  -j 1, not pinned   %6.2f s wall  %6.2f s CPU  (%5.2f cores busy)\n", o, oc, oc / o
  printf "  -j %-2d on %2d cores  %6.2f s wall  %6.2f s CPU  (%5.2f cores busy)\n", j, j, m, mc, mc / m
  printf "the cores'"'"' speed-up, -j %d on %d cores against -j 1 on one core: %.2f, %.2f of %d (wanted: 0.70 at least)\n", j, j, p / m, p / m / j, j
  printf "against -j 1 with nothing pinned: %.2f, %.2f of %d\n", o / m, o / m / j, j
}'
