#!/usr/bin/env bash
# zubplay as a user runs it, with SDL's dummy sound driver.
#   zubplay.sh BUILD_DIR terminal   the status line, the keys and the terminal's settings in a tmux pane
#   zubplay.sh BUILD_DIR cli        playlists and exit statuses, --info, --render, --help without a terminal
#   zubplay.sh BUILD_DIR window     --window's keys and one window for a list, in a virtual X server
# Exit status 77 (skipped) when tmux is missing for the terminal part, Xvfb or xdotool for the window.
set -u
build=${1:?usage: zubplay.sh BUILD_DIR terminal|cli|window}
part=${2:?usage: zubplay.sh BUILD_DIR terminal|cli|window}
zubplay=$(cd "$build" && pwd)/zubplay
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
# A tmux server of the test's own, which starts with the test's environment.
tmux() { command tmux -L "zubplay-test-$$" "$@"; }
source "$source_dir/tests/host/xserver.sh"
trap 'tmux kill-server 2>/dev/null; stop_xserver; rm -rf "$work"' EXIT
session=test
export SDL_AUDIODRIVER=dummy
# Leak checks (in a sanitizer build) are left to the unit tests: SDL's audio libraries keep memory of
# their own until the end.
export LSAN_OPTIONS=detect_leaks=0
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Two copies of the intro's own module under names of their own, one of 33 channels, one cut short,
# an empty file.
cp "$source_dir/data/song.mod" "$work/first.mod"
cp "$source_dir/data/song.mod" "$work/second.mod"
cp "$source_dir/data/song.mod" "$work/wide.mod"
printf 33CH | dd of="$work/wide.mod" bs=1 seek=1080 conv=notrunc status=none
head -c 5000 "$source_dir/data/song.mod" >"$work/cut.mod"
: >"$work/empty.mod"

if [[ $part == terminal ]]; then
  command -v tmux >/dev/null || { echo "skipped: tmux is not installed"; exit 77; }
  cd "$work"
  tmux new-session -d -s "$session" -x 200 -y 12 "bash --norc --noprofile -i"
  pane() { tmux capture-pane -p -t "$session"; }
  type_line() { tmux send-keys -t "$session" "$1" Enter; }
  # The last status line of FILE on the screen (after the module's title), or nothing.
  status_of() { pane | grep "\(^\| \)$1 .* row " | tail -1; }
  row_of() { status_of "$1" | sed -E 's/.* row +([0-9]+) .*/\1/'; }
  # The row of FILE is another than ROW now, or at least LEAST.
  row_moved() { local now; now=$(row_of "$1"); [[ -n $now && $now != "$2" ]]; }
  row_at_least() { local now; now=$(row_of "$1"); [[ -n $now ]] && ((now >= $2)); }
  wait_for() {  # seconds, then a command that succeeds when the screen is as wanted
    local limit=$1; shift
    for _ in $(seq $((limit * 10))); do
      "$@" && return 0
      sleep 0.1
    done
    return 1
  }
  has_status() { [[ -n $(status_of "$1") ]]; }
  has_file() { [[ -s $1 ]]; }
  shows() { pane | grep -q "$1"; }
  type_line "cd $work && stty -g >before"
  type_line "$zubplay first.mod wide.mod second.mod; echo \$? >status; stty -g >after"
  wait_for 20 has_status first.mod || { fail "no status line for first.mod"; pane; exit 1; }
  grep -q "first.mod *Sound Blaster *pos *0/" <(status_of first.mod) || fail "the status line: $(status_of first.mod)"
  a=$(row_of first.mod)
  wait_for 5 row_moved first.mod "$a" || fail "rows do not change while playing ($a, $(row_of first.mod))"

  # Paused, the row stays (for a second: a row is a tenth of one), and goes on once resumed.
  tmux send-keys -t "$session" " "
  paused() { status_of first.mod | grep -q "\[paused\]"; }
  wait_for 5 paused || fail "the pause is not shown: $(status_of first.mod)"
  a=$(row_of first.mod); sleep 1; b=$(row_of first.mod)
  [[ $a == "$b" ]] || fail "rows go on while paused ($a, $b)"
  tmux send-keys -t "$session" " "
  wait_for 5 row_moved first.mod "$b" || fail "rows do not go on after the pause ($b, $(row_of first.mod))"

  tmux send-keys -t "$session" "+"
  wait_for 3 shows "vol 110%" || fail "+ does not raise the volume"
  tmux send-keys -t "$session" Right
  wait_for 3 shows "first.mod .* pos *1/" ||
    fail "Right does not go to position 1: $(status_of first.mod)"

  tmux send-keys -t "$session" n
  wait_for 10 has_status second.mod || fail "n does not go to the next file"
  pane | grep -q "zubplay: wide.mod: a module of 33 channels (tag 33CH): zubplay plays 1 to 32" || fail "the 33-channel module's reason is not shown"
  tmux send-keys -t "$session" q
  wait_for 10 has_file status || fail "q does not end zubplay"
  [[ $(cat status) == 1 ]] || fail "exit status $(cat status) with a file that could not be played, not 1"
  wait_for 3 has_file after
  cmp -s before after || fail "the terminal's settings differ afterwards: $(cat before) / $(cat after)"

  # Ctrl+Z, the shell's own settings while stopped, fg, and on.
  rm -f status after stopped
  type_line "clear; $zubplay first.mod"
  wait_for 20 has_status first.mod || fail "no status line the second time"
  tmux send-keys -t "$session" C-z
  # The shell has the terminal back (and the line typed next is its, not zubplay's keys).
  wait_for 10 shows "Stopped" || fail "Ctrl+Z does not stop zubplay"
  type_line "stty -g >stopped; fg; echo \$? >status; stty -g >after"
  wait_for 5 has_file stopped
  cmp -s before stopped || fail "the terminal is not the shell's while zubplay is stopped"
  a=$(row_of first.mod)
  wait_for 5 row_moved first.mod "$a" || fail "rows do not go on after fg ($a, $(row_of first.mod))"
  tmux send-keys -t "$session" q
  wait_for 10 has_file status || fail "q does not end zubplay after fg"

  # Ctrl+C, SIGTERM and SIGHUP end the module through the exit chain (130); two signals at once end the
  # process at once (by the second signal, its temporary file gone), and so does a crash (SIGSEGV from
  # outside). All under a plain sh that puts nothing back itself (an interactive shell may restore the
  # terminal after a job killed by a signal): the terminal is put back before the process ends.
  for ending in interrupt TERM HUP twice crash; do
    rm -f status after timeline.txt
    type_line "clear; sh -c \"trap '' INT; $zubplay first.mod --timeline timeline.txt; echo \\\$? >status; stty -g >after\""
    wait_for 20 has_status first.mod || fail "no status line before the $ending"
    # Rows enough for a timeline to show.
    wait_for 10 row_at_least first.mod 6 || fail "no sixth row before the $ending"
    wrapper=$(pgrep -P "$(tmux display -p -t "$session" '#{pane_pid}')")
    player=$(pgrep -P "$wrapper" zubplay)
    case $ending in
      interrupt) tmux send-keys -t "$session" C-c; want=130 ;;
      TERM | HUP) kill -"$ending" "$player"; want=130 ;;
      twice) kill -STOP "$player"; kill -TERM "$player"; kill -HUP "$player"; kill -CONT "$player"; want="129 143" ;;
      crash) kill -SEGV "$player"; want=139 ;;
    esac
    wait_for 10 has_file status || fail "zubplay does not end on the $ending"
    [[ " $want " == *" $(cat status) "* ]] || fail "exit status $(cat status) after the $ending, not $want"
    wait_for 3 has_file after
    cmp -s before after || fail "the terminal's settings differ after the $ending: $(cat before) / $(cat after)"
    compgen -G "timeline.txt.tmp-*" >/dev/null && fail "a temporary file is left after the $ending"
    if [[ $want == 130 ]]; then
      [[ $(wc -l <timeline.txt 2>/dev/null) -gt 5 ]] || fail "no timeline of what played before the $ending"
    else
      [[ -e timeline.txt ]] && fail "a timeline is left after the $ending"
    fi
  done

  # A terminal of 80 x 25 or more shows the player screen on its alternate screen; its keys mute a
  # channel; each module leaves its status line, and the terminal is as it was.
  rm -f status after
  tmux new-session -d -s screen -x 90 -y 30 "bash --norc --noprofile -i"
  spane() { tmux capture-pane -p -t screen; }
  sshows() { spane | grep -q "$1"; }
  tmux send-keys -t screen "cd $work && stty -g >before-screen" Enter
  tmux send-keys -t screen "$zubplay first.mod second.mod; echo \$? >status; stty -g >after" Enter
  wait_for 20 sshows "file 1 of 2" || { fail "no player screen"; spane; }
  sshows "^ zubplay  zub - fly away" || fail "the screen has no title: $(spane | head -1)"
  sshows "Sound Blaster at 0x220" || fail "the screen has no device"
  [[ $(spane | grep -c "^[0-6][0-9] .*│") -ge 10 ]] || fail "the screen has no pattern rows"
  tmux send-keys -t screen 2
  wait_for 3 sshows "│2 muted" || fail "2 does not show channel 2 muted: $(spane | sed -n 5p)"
  tmux send-keys -t screen h
  wait_for 3 sshows "mute or unmute channel" || fail "h does not show the help"
  tmux send-keys -t screen n
  wait_for 10 sshows "file 2 of 2" || fail "n does not show the next file on the screen"
  tmux send-keys -t screen q
  wait_for 10 has_file status || fail "q does not end zubplay on the screen"
  wait_for 3 has_file after
  cmp -s before-screen after || fail "the terminal's settings differ after the screen"
  sshows "^zub - fly away  1/2  .* row " || fail "the first module's status line is not left: $(spane)"
  tmux kill-session -t screen

  ((failures)) && pane
  ((failures == 0)) && echo "terminal: all passed"
  exit $((failures > 0))
fi

if [[ $part == window ]]; then
  # --- inside a virtual X server (window-inner): the keys of --window, one window for the list ---
  if [[ ${3:-} == inner ]]; then
    cd "$work"
    "$zubplay" --window --scale 1 --seconds 30 first.mod second.mod >out.txt 2>err.txt &
    pid=$!
    windows() { xdotool search --onlyvisible --name '^zubplay' 2>/dev/null; }
    title() { xdotool getwindowname "$(windows | head -1)" 2>/dev/null; }
    wait_for() {  # seconds, then a command that succeeds when all is as wanted
      local limit=$1; shift
      for _ in $(seq $((limit * 10))); do "$@" && return 0; sleep 0.1; done
      return 1
    }
    titled() { [[ $(title) == "$1" ]]; }
    played() { grep -q "^zubplay: $1: played" err.txt; }
    wait_for 20 titled zubplay || { fail "no window titled zubplay"; cat err.txt; }
    # Where SDL's renderer turns out to be a software one the window is made anew, so for a moment
    # there are two: the one to talk to is the one left.
    one_window() { [[ $(windows | wc -l) == 1 ]]; }
    sleep 0.5
    wait_for 10 one_window || fail "more than one window titled zubplay"
    window=$(windows | head -1)
    # Keys as a keyboard types them (XTEST), into the window with the focus.
    xdotool windowfocus --sync "$window" 2>/dev/null
    key() { xdotool key "$1"; }
    key plus; key plus
    wait_for 3 titled "zubplay  vol 120%" || fail "+ does not raise the volume: $(title)"
    key minus
    wait_for 3 titled "zubplay  vol 110%" || fail "- does not lower the volume: $(title)"
    key space
    wait_for 3 titled "zubplay  vol 110%  [paused]" || fail "space does not pause: $(title)"
    sleep 0.5
    key space
    wait_for 3 titled "zubplay  vol 110%" || fail "space does not resume: $(title)"
    key n
    wait_for 10 played first.mod || fail "n does not end first.mod"
    sleep 0.5
    [[ $(windows | wc -l) == 1 && $(windows | head -1) == "$window" ]] || fail "second.mod is not in the same window"
    [[ $(title) == "zubplay  vol 110%" ]] || fail "the volume did not stay for second.mod: $(title)"
    key q
    wait_for 10 played second.mod || fail "q does not end second.mod"
    wait $pid
    got=$?
    [[ $got == 0 ]] || fail "exit status $got, not 0"
    grep -q "first.mod: played .*until n was pressed" err.txt && grep -q "second.mod: played .*until q was pressed" err.txt ||
      fail "the ends: $(cat err.txt)"
    # Where there is no sound device (as in CI) ALSA tells of every one it tries; that stays off the
    # terminal but for --verbose.
    for verbose in "" --verbose; do
      SDL_AUDIODRIVER=alsa "$zubplay" --window $verbose --scale 1 --seconds 0.2 first.mod >out.txt 2>"alsa$verbose.txt" ||
        fail "--window $verbose with ALSA: exit status $?: $(cat "alsa$verbose.txt")"
    done
    ! grep -q "^ALSA lib" alsa.txt || fail "ALSA's messages reach the terminal without --verbose: $(cat alsa.txt)"
    grep -q "^ALSA lib" alsa--verbose.txt || echo "(ALSA says nothing here, so the check above shows nothing)"
    ((failures)) && cat err.txt
    ((failures == 0)) && echo "window: all passed"
    exit $((failures > 0))
  fi
  for tool in Xvfb xdotool; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
  done
  start_xserver -screen 0 800x600x24 || exit 1
  bash "$0" "$build" window inner
  exit $?
fi

# --- the command line, standard output no terminal ---
cd "$work"
expect_status() {  # wanted, then the command
  local want=$1; shift
  "$@" >out.txt 2>err.txt </dev/null
  local got=$?
  [[ $got == "$want" ]] || { fail "exit status $got, not $want: $*"; cat out.txt err.txt; }
}

# A playlist: every file that cannot be played says why, the others play, exit status 1; 0 when all play.
expect_status 1 "$zubplay" --seconds 0.3 first.mod wide.mod missing.mod cut.mod empty.mod second.mod
grep -q "^zubplay: wide.mod: a module of 33 channels (tag 33CH): zubplay plays 1 to 32" err.txt || fail "no reason for wide.mod: $(cat err.txt)"
grep -q "^zubplay: cannot read missing.mod" err.txt || fail "no reason for missing.mod: $(cat err.txt)"
grep -q "^zubplay: cut.mod: the file ends after 5000 bytes" err.txt || fail "no reason for cut.mod: $(cat err.txt)"
grep -q "^zubplay: empty.mod: the file is empty" err.txt || fail "no reason for empty.mod: $(cat err.txt)"
[[ $(grep -c . out.txt) == 2 ]] || fail "not one plain line for each of the two modules played: $(cat out.txt)"
grep -q "^first.mod: .*, [0-9]* positions, Sound Blaster at 0x220$" out.txt || fail "plain line: $(cat out.txt)"
grep -q "^second.mod: " out.txt || fail "the list did not go on to second.mod"
expect_status 0 "$zubplay" --seconds 0.2 --device dac first.mod second.mod
[[ $(grep -c "Sound Blaster\|port DAC" out.txt) == 2 ]] || fail "not two plain lines: $(cat out.txt)"

# A bad command line.
expect_status 2 "$zubplay" --json first.mod
expect_status 2 "$zubplay" --device pc first.mod
expect_status 2 "$zubplay"
expect_status 2 "$zubplay" --info --render first.mod
expect_status 0 "$zubplay" --help
for option in --device --seconds --window --no-window --info --json --render --out --timeline; do
  grep -q -- "$option" out.txt || fail "--help does not describe $option"
done

# --info: every module, a bad one named with its reason; as JSON one array.
expect_status 1 "$zubplay" --info first.mod wide.mod second.mod
grep -q "^file *first.mod" out.txt && grep -q "^file *second.mod" out.txt || fail "--info: $(cat out.txt)"
grep -q "^duration *[0-9]*:[0-9][0-9]\.[0-9][0-9][0-9], " out.txt || fail "--info has no duration"
[[ $(grep -c "^[ 0-9][0-9]  " out.txt) == 62 ]] || fail "--info does not list 31 sample slots for each module"
expect_status 0 "$zubplay" --info --json first.mod
grep -q '^\[{"file": "first.mod", "title": ".*", "tag": "M.K.", "channels": 4' out.txt || fail "--json: $(head -c 300 out.txt)"
[[ $(grep -o '"slot": ' out.txt | wc -l) == 31 ]] || fail "--json does not hold 31 sample slots"

# --render writes what --headless --wav writes, beside the module or into --out.
for device in sb gus; do
  expect_status 0 "$zubplay" --render --device "$device" --seconds 4 first.mod
  expect_status 0 "$zubplay" --headless --device "$device" --seconds 4 first.mod --wav headless.wav
  cmp -s first.wav headless.wav || fail "--render on $device differs from --headless --wav"
done
# The WAV begins with the music: the Ultrasound's sample upload before it (0.84 virtual seconds of this
# module) is not in it. 4 s at 48 kHz, 16-bit stereo, and the few milliseconds until the music stops.
bytes=$(($(stat -c %s first.wav) - 80))
((bytes >= 4 * 192000 && bytes < 787200)) || fail "4 s on the Ultrasound make $bytes bytes of audio"
expect_status 1 "$zubplay" --render --seconds 1 --out rendered first.mod wide.mod second.mod
[[ -s rendered/first.wav && -s rendered/second.wav && ! -e rendered/text.wav ]] || fail "--out: $(ls rendered)"
grep -q "^first.mod -> rendered/first.wav" out.txt || fail "--render's line: $(cat out.txt)"

# Many jobs at once make the files one job makes, byte for byte, and fail as it does.
cp first.mod third.mod
expect_status 1 "$zubplay" --render -j 1 --seconds 2 --out one first.mod wide.mod second.mod third.mod
expect_status 1 "$zubplay" --render -j 3 --seconds 2 --out three first.mod wide.mod second.mod third.mod
grep -q "^zubplay: wide.mod: a module of 33 channels" err.txt || fail "-j 3 does not name wide.mod: $(cat err.txt)"
[[ $(grep -c " -> three/" out.txt) == 3 ]] || fail "-j 3's lines: $(cat out.txt)"
for name in first second third; do
  cmp -s "one/$name.wav" "three/$name.wav" || fail "-j 3 renders $name.wav otherwise than -j 1"
done
# Without --seconds the jobs go by their songs' lengths, worked out first: the same files and failures.
cp first.mod short.mod
printf '\001' | dd of=short.mod bs=1 seek=950 conv=notrunc status=none
expect_status 1 "$zubplay" --render -j 1 --out songs1 short.mod wide.mod first.mod cut.mod
expect_status 1 "$zubplay" --render -j 2 --out songs2 short.mod wide.mod first.mod cut.mod
for why in "wide.mod: a module of 33 channels" "cut.mod: the file ends after 5000 bytes"; do
  grep -q "^zubplay: $why" err.txt || fail "-j 2 by the songs' lengths does not say $why: $(cat err.txt)"
done
[[ $(grep -c " -> songs2/" out.txt) == 2 ]] || fail "-j 2 by the songs' lengths: $(cat out.txt)"
for name in first short; do
  cmp -s "songs1/$name.wav" "songs2/$name.wav" || fail "-j 2 by the songs' lengths renders $name.wav otherwise"
done
# On two cores, the whole song beside one of a single position: once the short one is done its core
# is free, and the long one's audio worker (forced) takes over halfway. The same bits as one job
# without a worker.
cores=$(awk '/^Cpus_allowed_list/ {
  n = split($2, r, ",")
  for (i = 1; i <= n; i++) { m = split(r[i], b, "-"); for (c = b[1]; c <= b[m]; c++) printf "%s%d", k++ ? "," : "", c }
}' /proc/self/status)
if command -v taskset >/dev/null && [[ $cores == *,* ]]; then
  expect_status 0 env ZUB_AUDIO_WORKER=0 "$zubplay" --render -j 1 --out plain first.mod short.mod
  expect_status 0 env ZUB_AUDIO_WORKER=1 taskset -c "$(cut -d, -f1,2 <<<"$cores")" "$zubplay" --render -j 2 \
    --out late first.mod short.mod
  for name in first short; do
    cmp -s "plain/$name.wav" "late/$name.wav" || fail "-j 2 with a worker taken late renders $name.wav otherwise"
  done
fi

# Ctrl+C while rendering (a long render, cut short at once): exit status 130, and no file left of it.
# Ten minutes of music render in a fifth of a second: a day of it, the same module ten times over, at
# as many jobs as there are cores, so that the signal surely comes while they are being written.
"$zubplay" --render --seconds 86400 --out interrupted $(printf 'first.mod %.0s' {1..10}) >/dev/null 2>&1 &
renderer=$!
sleep 0.3
kill -INT $renderer
wait $renderer
got=$?
[[ $got == 130 ]] || fail "exit status $got after Ctrl+C while rendering, not 130"
[[ -z $(ls -A interrupted) ]] || fail "an interrupted render leaves files: $(ls -A interrupted)"

((failures == 0)) && echo "command line: all passed"
exit $((failures > 0))
