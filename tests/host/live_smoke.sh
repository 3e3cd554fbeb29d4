#!/usr/bin/env bash
# The live front end in a real (virtual) X server: the window shows the intro, the sound reaches the
# device, Ctrl+C ends the run with exit status 130; and without a display the run does not start.
#   live_smoke.sh BUILD_DIR [KEEP_DIR]
# With the full `zub` (its block appended) the intro is started with --keys 1,2 and the window must show
# scene 1; with only `zub_image` the window must show the start-up dialogue. Both ways of drawing are
# run: the CPU's own scaling (what a virtual X server gets) and SDL's renderer (what graphics hardware
# gets; here its software renderer, asked for by name). Screenshots, sound and logs stay in KEEP_DIR when
# it is given. Exit status 77 (skipped) when the X tools are missing.
set -u

here=$(dirname "$0")
source "$here/xserver.sh"

# The picture in OUT.ppm: how many pixels, how much of it is lit (a channel above a fifth of full
# scale), how many colours, how much of it is not grey.
measure() {
  ppmhist -noheader "$1" | awk '
    { n = $NF; total += n; colours++
      hi = $1; if ($2 > hi) hi = $2; if ($3 > hi) hi = $3
      lo = $1; if ($2 < lo) lo = $2; if ($3 < lo) lo = $3
      if (hi > 13000) lit += n
      if (hi - lo > 12000) tinted += n }
    END { print total + 0, lit + 0, colours + 0, tinted + 0 }'
}
# What the mode must show: scene 1 lit, in colour, its chain grown; the dialogue as grey text.
shows_mode() {  # mode total lit colours tinted
  local mode=$1 total=$2 lit=$3 colours=$4 tinted=$5
  if [[ $mode == scene ]]; then
    ((lit * 100 > total && colours >= 16 && tinted * 100 > total))
  else
    ((lit * 200 > total && lit * 5 < total && tinted == 0))
  fi
}

# One live run in the X server: EXE MODE OUT RENDERER. Waits for the window and then for the picture
# that the mode must show (at most a minute), takes the screenshot, ends the run with Ctrl+C.
live_run() {
  local exe=$1 mode=$2 out=$3 renderer=$4 keys=() pid seen window x y w h
  [[ $mode == scene ]] && keys=(--keys 1,2)
  # Leak checks (in a sanitizer build) are left to the unit tests: the X, D-Bus and GL libraries that a
  # real display brings in keep memory of their own until the end.
  LSAN_OPTIONS=detect_leaks=0 SDL_RENDER_DRIVER=$renderer SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$out.raw" \
    "$exe" "${keys[@]}" --scale 2 >"$out.stdout" 2>"$out.stderr" &
  pid=$!
  window_id() { xwininfo -root -tree 2>/dev/null | awk '/"zub"/ {print $1; exit}'; }
  # The first window can be a passing one: the front end makes its window anew when the way of drawing
  # changes, so one sighting is enough here and the window is looked up again below.
  seen=
  for _ in $(seq 300); do
    seen=$(window_id)
    [[ -n $seen ]] && break
    kill -0 $pid 2>/dev/null || break
    sleep 0.1
  done
  if [[ -z $seen ]]; then
    echo "FAIL: no window titled zub appeared"; xwininfo -root -tree | grep -v '(has no name)'
    kill -9 $pid; wait $pid; cat "$out.stdout" "$out.stderr"; return 1
  fi
  # The whole screen, cut to the window (a dump of the window alone can come in a visual with alpha),
  # again and again until it shows what it must: past the dialogue, the probe, the loading, well into
  # scene 1, where the chain has grown.
  for _ in $(seq 120); do
    window=$(window_id)
    if [[ -z $window ]]; then
      echo "FAIL: the run ended early (the window's title says so)"; cat "$out.stdout" "$out.stderr"
      kill -INT $pid; wait $pid; return 1
    fi
    read -r x y w h < <(xwininfo -id "$window" |
      awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF} /Width:/ {w=$NF} /Height:/ {h=$NF}
           END {print x, y, w, h}')
    xwd -root -silent | xwdtopnm 2>/dev/null | pnmcut -left "$x" -top "$y" -width "$w" -height "$h" >"$out.ppm"
    # shellcheck disable=SC2046
    shows_mode "$mode" $(measure "$out.ppm") && break
    sleep 0.5
  done
  pnmtopng "$out.ppm" >"$out.png" 2>/dev/null
  kill -INT $pid
  wait $pid
  echo $? >"$out.rc"
}

build=${1:?usage: live_smoke.sh BUILD_DIR [KEEP_DIR]}
keep=${2:-}
for tool in Xvfb xwininfo xwd xwdtopnm pnmcut pnmtopng ppmhist od; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
if [[ -x $build/zub ]]; then
  exe=$build/zub mode=scene
else
  exe=$build/zub_image mode=dialogue
fi
trap stop_xserver EXIT
if [[ -n $keep ]]; then
  work=$keep
  mkdir -p "$work"
  rm -f "$work"/{cpu,software}.* "$work/nodisplay.stderr"
else
  work=$(mktemp -d)
  trap 'stop_xserver; rm -rf "$work"' EXIT
fi
failed=0
fail() { echo "FAIL: $*"; failed=1; }

# No display at all: one line pointing to --headless, exit status 1.
env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER LSAN_OPTIONS=detect_leaks=0 timeout 20 "$exe" \
  >/dev/null 2>"$work/nodisplay.stderr"
status=$?
message=$(grep '^zub:' "$work/nodisplay.stderr")
[[ $status == 1 ]] || fail "without a display the exit status is $status, not 1"
[[ $message == "zub: no display available (SDL: "*"); use --headless to run without a window" ]] ||
  fail "without a display the message is: $message"

for renderer in "" software; do
  name=${renderer:-cpu}
  out=$work/$name
  if start_xserver -screen 0 1024x768x24; then
    live_run "$exe" "$mode" "$out" "$renderer" || failed=1
    stop_xserver
  else
    fail "no X server"
  fi
  [[ -f $out.rc ]] || { fail "the live run ($name) did not finish"; continue; }

  rc=$(cat "$out.rc")
  [[ $rc == 130 ]] || fail "after Ctrl+C the exit status is $rc, not 130 ($name)"
  grep -q 'zub: Sound Blaster at \$220, Gravis Ultrasound at \$240, port DAC at \$378' "$out.stderr" ||
    fail "the card ports are not on standard error ($name)"

  read -r total lit colours tinted < <(measure "$out.ppm")
  echo "screenshot ($mode, $name): $total pixels, $lit lit, $colours colours, $tinted tinted"
  (( total == 640 * 480 )) || fail "the window is not 640 x 480 ($name)"
  if [[ $mode == scene ]]; then
    (( lit * 100 > total )) || fail "scene 1 is (nearly) black ($name)"
    (( colours >= 16 )) || fail "scene 1 has only $colours colours ($name)"
    (( tinted * 100 > total )) || fail "the window shows grey text, not scene 1 ($name)"
  else
    (( lit * 200 > total && lit * 5 < total )) || fail "the dialogue screen is blank or flooded ($name)"
    (( tinted == 0 )) || fail "the dialogue screen has colour in it ($name)"
  fi

  # The sound that reached the device: present, and in scene 1 not silent.
  bytes=$(stat -c %s "$out.raw" 2>/dev/null || echo 0)
  (( bytes > 48000 * 4 )) || fail "under a second of sound reached the device ($bytes bytes, $name)"
  if [[ $mode == scene ]]; then
    loudest=$(od -An -v -t d2 -w2 "$out.raw" | awk '{ v = $1 < 0 ? -$1 : $1; if (v > m) m = v } END { print m + 0 }')
    echo "loudest sample ($name): $loudest"
    (( loudest > 1000 )) || fail "the sound is silent (loudest sample $loudest, $name)"
  fi
  if (( failed )); then
    echo "--- stdout ($name)"; cat "$out.stdout"; echo "--- stderr ($name)"; cat "$out.stderr"
  fi
done
exit $failed
