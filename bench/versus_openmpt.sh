#!/usr/bin/env bash
# zubplay against openmpt123: the same modules, the same length of 48 kHz 16-bit stereo WAV, timed by
# wall clock and by the CPU time (user + system, from the process's rusage) each process used.
#
# One file at a time: per module and device zubplay's wall and CPU time, openmpt123's at its defaults and
# at its cheapest (--filter 1 --ramping 0 --dither 0), the best of RUNS runs each, taken in turns so that
# a busy moment of a shared host falls on all of them alike; the ratios are openmpt123's time over
# zubplay's (above 1: zubplay is faster). Every process starts with no file where it writes and with the
# disk's caches written back, so that none pays for another's file.
#
# Many files at once: as many renders as the process may use cores, started together (the modules in
# turn), for each device and for openmpt123 at its cheapest: audio-seconds made per CPU-second used, and
# per wall second, the best of RUNS rounds.
#   bench/versus_openmpt.sh [BUILD_DIR] [SECONDS] [RUNS]
set -euo pipefail
build=$(realpath "${1:-build/release}")
seconds=${2:-60}
runs=${3:-5}
corpus=$(realpath "$(dirname "$0")/../../shared/corpus")
[[ -d $corpus ]] || corpus=/work/shared/corpus
modules=(area1-game.mod tecnoballz.mod gardien-go.mod mon-lapin_reg-zbb.mod over-theme.mod
  termigator_reg-zbb.mod fridge-in-space_from_reg-zbb.mod high-score.mod)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

exec python3 - "$build" "$seconds" "$runs" "$corpus" "$out" "${modules[@]}" <<'EOF'
import os, subprocess, sys, time

build, seconds, runs, corpus, out = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5]
modules = sys.argv[6:]
devices = ["sb", "dac", "gus"]


def command(who, module, wav):
    path = os.path.join(corpus, module)
    if who == "default":
        return ["openmpt123", "--batch", "--quiet", "--no-float", "--subsong", "0", "--end-time", str(seconds),
                "--force", "-o", wav, path]
    if who == "cheap":
        return ["openmpt123", "--batch", "--quiet", "--no-float", "--filter", "1", "--ramping", "0", "--dither",
                "0", "--subsong", "0", "--end-time", str(seconds), "--force", "-o", wav, path]
    return [os.path.join(build, "zubplay"), path, "--headless", "--device", who, "--seconds", str(seconds),
            "--wav", wav]


def run_all(commands):
    """Starts every command at once; returns (wall seconds, summed CPU seconds)."""
    # Each starts without a file where it writes: the one that replaced another program's fresh WAV
    # would pay for throwing that one's pages away (a few ms, on whoever ran next).
    for c in commands:
        wav = c[c.index("-o" if "-o" in c else "--wav") + 1]
        if os.path.exists(wav):
            os.remove(wav)
    os.sync()
    start = time.perf_counter()
    procs = {}
    for c in commands:
        p = subprocess.Popen(c, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        procs[p.pid] = p  # kept, or its collection would reap the child before wait4 does
    cpu = 0.0
    while procs:
        pid, status, usage = os.wait4(-1, 0)
        if pid not in procs:
            continue
        p = procs.pop(pid)
        p.returncode = os.waitstatus_to_exitcode(status)
        if p.returncode != 0:
            sys.exit(f"failed: {' '.join(p.args)}")
        cpu += usage.ru_utime + usage.ru_stime
    return time.perf_counter() - start, cpu


def best(a, b):
    return b if a is None else (min(a[0], b[0]), min(a[1], b[1]))


whos = ["default", "cheap"] + devices
print(f"{'module':<30} {'dev':<4} {'wall':>8} {'cpu':>8} | {'openmpt123 default':>17} {'ratio w/c':>11} |"
      f" {'cheapest':>17} {'ratio w/c':>11}")
ratios = {d: [] for d in devices}
for m in modules:
    times = {}
    for _ in range(runs):
        for who in whos:
            times[who] = best(times.get(who), run_all([command(who, m, os.path.join(out, "one.wav"))]))
    pd, pc = times["default"], times["cheap"]
    for d in devices:
        w, c = times[d]
        ratios[d].append((pd[0] / w, pd[1] / c, pc[0] / w, pc[1] / c))
        print(f"{m:<30} {d:<4} {w:7.4f}s {c:7.4f}s | {pd[0]:7.4f}s {pd[1]:7.4f}s {pd[0] / w:5.2f}x {pd[1] / c:5.2f}x |"
              f" {pc[0]:7.4f}s {pc[1]:7.4f}s {pc[0] / w:5.2f}x {pc[1] / c:5.2f}x")
print()
for d in devices:
    r = ratios[d]
    lo = [min(x[i] for x in r) for i in range(4)]
    print(f"{d:<4} lowest ratios over the modules: wall {lo[0]:.2f}x cpu {lo[1]:.2f}x against the defaults,"
          f" wall {lo[2]:.2f}x cpu {lo[3]:.2f}x against the cheapest")

cores = len(os.sched_getaffinity(0))
print(f"\n{cores} renders at once, {seconds} s each: audio-seconds per CPU-second (per wall second)")
par = {}
for _ in range(runs):
    for who in ["cheap"] + devices:
        cmds = [command(who, modules[i % len(modules)], os.path.join(out, f"par{i}.wav")) for i in range(cores)]
        par[who] = best(par.get(who), run_all(cmds))
audio = cores * seconds
for who in ["cheap"] + devices:
    w, c = par[who]
    name = "openmpt123 cheapest" if who == "cheap" else f"zubplay {who}"
    extra = "" if who == "cheap" else f"  {c and par['cheap'][1] / c:.2f}x the cheapest per CPU-second"
    print(f"{name:<20} {audio / c:8.0f} ({audio / w:7.0f}){extra}")
EOF
