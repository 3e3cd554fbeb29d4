#!/usr/bin/env bash
# The front ends' failure paths as a user meets them: a full disk, a missing folder, a folder or an
# oversized file as input, numbers out of range, a program that fails, and signals during a headless
# run. Every case checks the exit status, the message on standard error and what is left on disk.
#   failures.sh BUILD_DIR SOURCE_DIR
set -u
build=$1 source=$2
zub=$build/zub zubplay=$build/zubplay song=$source/data/song.mod
work=$(mktemp -d)
source "$source/tests/host/xserver.sh"
trap 'stop_xserver; rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAIL [$name]: $*"
  sed 's/^/  stderr: /' "$work/stderr"
  failures=$((failures + 1))
}

# expect NAME STATUS MESSAGE ONLY -- COMMAND...: runs COMMAND; its exit status must be STATUS and its
# standard error must hold the line MESSAGE (and nothing else when ONLY is "only").
expect() {
  name=$1 status=$2 message=$3 only=$4
  shift 5
  "$@" >/dev/null 2>"$work/stderr"
  local got=$?
  [[ $got == "$status" ]] || fail "exit status $got, expected $status"
  grep -qFx -- "$message" "$work/stderr" || fail "no line '$message'"
  if [[ $only == only && $(wc -l <"$work/stderr") != 1 ]]; then fail "more than the one line"; fi
}

# Nothing under these names, and no temporary file anywhere in the work folder.
absent() {
  local path
  for path in "$@"; do
    [[ -e $path ]] && fail "$path is left"
  done
  compgen -G "$work/*.tmp-*" >/dev/null && fail "a temporary file is left: $(compgen -G "$work/*.tmp-*")"
}

# A complete WAV: its header's sizes agree with the file, and it holds at least SECONDS of audio.
complete_wav() {
  local path=$1 seconds=$2 size riff data
  [[ -f $path ]] || { fail "no $path"; return; }
  size=$(stat -c %s "$path")
  [[ $(head -c 4 "$path") == RIFF ]] || fail "$path does not begin with RIFF"
  riff=$(od -An -t u4 -j 4 -N 4 "$path" | tr -d ' ')
  data=$(od -An -t u4 -j 76 -N 4 "$path" | tr -d ' ')
  [[ $riff == $((size - 8)) && $data == $((size - 80)) ]] || fail "$path: sizes $riff and $data in a file of $size bytes"
  ((data >= seconds * 48000 * 4)) || fail "$path: only $data bytes of audio"
}

run_for=(--headless --keys 1,2 --until 3)

# --- outputs on a full disk: each is checked through its close ---
for output in --wav --text --summary; do
  expect "$output on a full disk" 74 "zub: cannot write /dev/full: No space left on device" only -- \
    "$zub" "${run_for[@]}" "$output" /dev/full
done
expect "--timeline on a full disk" 74 "zubplay: cannot write /dev/full: No space left on device" any -- \
  "$zubplay" "$song" --headless --seconds 5 --timeline /dev/full
expect "--frames on a device" 74 "zub: cannot create the folder /dev/full: Not a directory" only -- \
  "$zub" "${run_for[@]}" --frames /dev/full

# A regular file on a disk that fills up during the run (a file size limit makes the write fail the same
# way): neither the new file nor the old one of that name is left, nor the other outputs.
echo "an older run" >"$work/full.wav"
expect "a disk that fills up" 74 "zubplay: cannot write $work/full.wav: File too large" only -- \
  bash -c 'trap "" XFSZ; ulimit -f 2000; exec "$@"' - "$zubplay" "$song" --headless --seconds 60 \
  --wav "$work/full.wav" --summary "$work/full.json" --timeline "$work/full.txt"
absent "$work/full.wav" "$work/full.json" "$work/full.txt"

# Through a symbolic link the same: the file it names is written under a temporary name beside it; the
# link stays a link, and no partial file is left under either name.
mkdir "$work/real"
echo "an older run" >"$work/real/full.wav"
ln -s real/full.wav "$work/link.wav"
expect "a link on a disk that fills up" 74 "zubplay: cannot write $work/link.wav: File too large" only -- \
  bash -c 'trap "" XFSZ; ulimit -f 2000; exec "$@"' - "$zubplay" "$song" --headless --seconds 60 --wav "$work/link.wav"
[[ -L $work/link.wav ]] || fail "the link is replaced"
absent "$work/real/full.wav" "$work/real/full.wav".tmp-*
name="a link to a file"
"$zubplay" "$song" --headless --seconds 2 --wav "$work/link.wav" 2>"$work/stderr" || fail "exit status $?"
[[ -L $work/link.wav ]] || fail "the link is replaced"
complete_wav "$work/real/full.wav" 2
rm -rf "$work/real" "$work/link.wav"
# A link into a folder that is not there names the link, and stays.
ln -s missing/x "$work/dangling"
for output in --wav --text --video; do
  [[ $output == --video ]] && ext=.mp4 || ext=""
  [[ -n $ext ]] && ln -s missing/x$ext "$work/dangling$ext"
  expect "$output through a dangling link" 74 "zub: cannot write${ext:+ a video beside} $work/dangling$ext: No such file or directory" only -- \
    "$zub" "${run_for[@]}" "$output" "$work/dangling$ext"
  [[ -L $work/dangling$ext ]] || fail "the link is replaced"
  absent "$work/missing"
done
rm -f "$work"/dangling*

# --- outputs into a folder that is not there ---
for output in --wav --text --summary; do
  expect "$output into a missing folder" 74 "zub: cannot write $work/missing/out: No such file or directory" only -- \
    "$zub" "${run_for[@]}" "$output" "$work/missing/out"
  absent "$work/missing"
done
# zubplay's timeline is opened before the run, as the headless outputs are: the one line, nothing played.
expect "--timeline into a missing folder" 74 "zubplay: cannot write $work/missing/rows.txt: No such file or directory" only -- \
  "$zubplay" "$song" --headless --seconds 5 --timeline "$work/missing/rows.txt" --wav "$work/rows.wav"
absent "$work/missing" "$work/rows.wav"
touch "$work/plain"
expect "--frames under a regular file" 74 "zub: cannot create the folder $work/plain/frames: Not a directory" only -- \
  "$zub" "${run_for[@]}" --frames "$work/plain/frames"
expect "--wav naming a folder" 74 "zub: cannot write $work: Is a directory" only -- "$zub" "${run_for[@]}" --wav "$work"

# --- inputs ---
# A folder is a list of the modules in it: this one has none.
expect "a folder as the module" 1 "zubplay: $work: no modules in the folder (NAME.mod or mod.NAME)" only -- "$zubplay" "$work" --headless
expect "a folder as --program" 1 "zub: cannot read $work: Is a directory" only -- "$zub" --headless --program "$work"
expect "a missing module" 1 "zubplay: cannot read $work/none.mod: No such file or directory" only -- \
  "$zubplay" "$work/none.mod" --headless
# Refused by its size at once, never read: no module is that large; a device is read only up to it.
truncate -s 4294967295 "$work/huge.mod"
limit="6161406: 256 patterns of 32 channels, 31 samples of 128 KiB"
expect "a 4 GiB module" 1 \
  "zubplay: cannot read $work/huge.mod: 4294967295 bytes, more than any module can be ($limit)" only -- \
  "$zubplay" "$work/huge.mod" --headless
expect "/dev/zero as the module" 1 \
  "zubplay: cannot read /dev/zero: more than 6161406 bytes, more than any module can be ($limit)" only -- \
  "$zubplay" /dev/zero --info
truncate -s 4G "$work/huge.mod"
expect "a 4 GiB --program" 1 \
  "zub: cannot read $work/huge.mod: 4294967296 bytes, more than a DOS file can hold (4294967295)" only -- \
  "$zub" --headless --program "$work/huge.mod"
rm -f "$work/huge.mod"
# A module that is refused leaves no capture, as if something had played; nor the older file.
head -c 3000 "$song" >"$work/cut.mod"
echo "an older run" >"$work/cut.wav"
expect "a module cut short" 1 "zubplay: $work/cut.mod: the file ends after 3000 bytes, before the 3132 that its headers announce" only -- \
  "$zubplay" "$work/cut.mod" --headless --wav "$work/cut.wav" --summary "$work/cut.json" --timeline "$work/cut.txt"
absent "$work/cut.wav" "$work/cut.json" "$work/cut.txt"
# No card at the port the module is to play on: the writes go nowhere, as on the real machine.
expect "--device dac --dac none" 0 "zubplay: $song: played 2.001 virtual seconds, 18 rows, until time was up; exit code 0" only -- \
  "$zubplay" "$song" --headless --device dac --dac none --seconds 2 --wav "$work/none.wav"
complete_wav "$work/none.wav" 2
rm -f "$work/none.wav"

# --- names: an empty one is no file, two outputs to one file would lose one ---
while IFS='|' read -r program message args; do
  eval "args=($args)"
  expect "$program ${args[*]}" 2 "$program: $message" only -- "${!program}" "${args[@]}" --wav "$work/n.wav"
  absent "$work/n.wav"
done <<EOF
zub|option --program needs a file name, not an empty one|--headless --program ''
zub|option --text needs a file name, not an empty one|--headless --text ''
zub|option --summary needs a file name, not an empty one|--headless --summary ''
zub|option --frames needs a file name, not an empty one|--headless --frames ''
zub|--video needs a file name|--headless --video ''
zub|unknown video type '$work/n.avi' (.mp4, .mkv or .webm)|--headless --video $work/n.avi
zub|--text and --summary name one file, $work/t: the one would replace the other|--headless --text $work/t --summary $work/t
zubplay|an empty module name: give a file|'' --headless
zubplay|option --timeline needs a file name, not an empty one|$song --headless --timeline ''
zubplay|option --out needs a folder name, not an empty one|$song --render --out ''
zubplay|--timeline and --wav name one file, $work/n.wav: the one would replace the other|$song --headless --timeline $work/n.wav
zubplay|--video-srt: a module shows no words to write (the intro's lyrics are zub's)|$song --headless --video $work/n.mp4 --video-srt $work/n.srt
EOF
expect "--wav ''" 2 "zub: option --wav needs a file name, not an empty one" only -- "$zub" --headless --wav ''
expect "--wav and --video on one file" 2 "zub: --wav and --video name one file, $work/n.mp4: the one would replace the other" only -- \
  "$zub" --headless --wav "$work/n.mp4" --video "$work/n.mp4"
# A video of each module of a list would leave the last one's only.
expect "two modules, one video" 2 \
  "zubplay: --timeline, --wav, --text, --summary, --frames and --video name one file: give one module with them" only -- \
  "$zubplay" "$song" "$song" --headless --video "$work/v.mp4"
absent "$work/v.mp4"
ln -s n.wav "$work/link.wav"
expect "a link and its target" 2 "zub: --wav and --text name one file, $work/n.wav: the one would replace the other" only -- \
  "$zub" --headless --wav "$work/link.wav" --text "$work/n.wav"
absent "$work/n.wav"
rm -f "$work/link.wav"

# --- numbers: refused before anything runs or is written ---
while IFS='|' read -r option value message; do
  expect "$option $value" 2 "zub: $message" only -- "$zub" --headless "$option" "$value" --wav "$work/n.wav"
  absent "$work/n.wav"
done <<'EOF'
--keys|@1e12:1|bad key time in '@1e12:1' (expected @SECONDS:KEY, at most 86400 seconds)
--keys|@nan:1|bad key time in '@nan:1' (expected @SECONDS:KEY, at most 86400 seconds)
--until|1e12|bad --until '1e12' (seconds, at most 86400)
--until|-1|bad --until '-1' (seconds, at most 86400)
--frame-step|1e12|bad --frame-step '1e12' (a whole number from 1 to 1000000)
--frame-step|1.5|bad --frame-step '1.5' (a whole number from 1 to 1000000)
--frame-step|0|bad --frame-step '0' (a whole number from 1 to 1000000)
--memory|99999999999999999999|bad --memory '99999999999999999999' (a whole number of kilobytes, at most 640)
EOF
expect "zubplay's --program" 2 "zubplay: unknown option --program (see --help)" only -- \
  "$zubplay" "$song" --headless --program "$song"
"$zubplay" --help | grep -q -- --program && { name="zubplay --help"; fail "lists --program"; }

# --- a program that fails says why on standard error, in its own words ---
expect "no card at the port" 1 "zub: No Sound Blaster answers at port \$220." any -- \
  "$zub" --headless --sb none --keys 1,2 --text "$work/screen.txt"
grep -qF 'No Sound Blaster answers at port $220.' "$work/screen.txt" || fail "the text screen does not say so"
# The intro says only that its music could not be loaded; the reason follows, as zubplay gives it.
expect "too little memory" 1 "zub: zub.exe: not enough memory for pattern 1" any -- "$zub" --headless --memory 1 --keys 1,2
grep -qFx "zub: The music could not be loaded from zub.exe." "$work/stderr" || fail "not the intro's own words first"
expect "no coprocessor" 255 "zub: Numeric co-processor required" any -- "$zub" --headless --no-fpu

# The same in the window (a virtual X server, when there is one): a runtime error under the program's
# name. The window then stays until a key; Ctrl+C closes it with the program's exit status.
if command -v Xvfb >/dev/null; then
  name="a runtime error in the window"
  head -c $(($(stat -c %s "$zub") - 20000)) "$zub" >"$work/cut.exe"
  if start_xserver; then
    SDL_AUDIODRIVER=dummy LSAN_OPTIONS=detect_leaks=0 "$zub" --program "$work/cut.exe" --keys 1,2 \
      >/dev/null 2>"$work/stderr" &
    pid=$!
    for _ in $(seq 600); do
      grep -q "Runtime error" "$work/stderr" && break
      kill -0 $pid 2>/dev/null || break
      sleep 0.1
    done
    kill -INT $pid
    wait $pid
    got=$?
    stop_xserver
    [[ $got == 100 ]] || fail "exit status $got, expected 100"
    grep -qFx "zub: Runtime error 100: disk read error (zub.exe)" "$work/stderr" || fail "no line with the program's name"
  else
    fail "no X server"
  fi
fi

# --- signals: the program ends through its exit chain, what was made so far is written ---
# Two signals at once: the second ends the process by its own default at once, and removes the outputs'
# temporary files and the older files they were to replace.
for signal in INT TERM HUP "TERM HUP"; do
  name="SIG${signal// / and SIG}"
  echo "an older run" >"$work/sig.wav"
  "$zubplay" "$song" --headless --seconds 86400 --wav "$work/sig.wav" --summary "$work/sig.json" \
    --timeline "$work/sig.txt" >/dev/null 2>"$work/stderr" &
  pid=$!
  # Once audio reaches the file the run is under way, with its handlers in place.
  for _ in $(seq 600); do
    temporary=$(compgen -G "$work/sig.wav.tmp-*" | head -1)
    [[ -n $temporary && $(stat -c %s "$temporary" 2>/dev/null || echo 0) -gt 200000 ]] && break
    sleep 0.05
  done
  if [[ $signal == *" "* ]]; then
    # Held stopped, both are pending when it goes on: one is the first, the other the second.
    kill -STOP $pid
    for one in $signal; do kill -"$one" $pid; done
    kill -CONT $pid
    wait $pid
    got=$?
    [[ $got == 129 || $got == 143 ]] || fail "exit status $got, expected death by the second signal"
    absent "$work/sig.wav" "$work/sig.json" "$work/sig.txt"
    continue
  fi
  kill -"$signal" $pid
  wait $pid
  got=$?
  [[ $got == 130 ]] || fail "exit status $got, expected 130"
  grep -qFx "zubplay: SIG$signal: the program was ended through its exit chain" "$work/stderr" || fail "no message"
  grep -qE "^zubplay: .*song.mod: played [1-9][0-9]*\.[0-9]{3} virtual seconds, [0-9]+ rows, until it was broken off; exit code 130$" \
    "$work/stderr" || fail "zubplay's last line does not say what played and that it was broken off"
  complete_wav "$work/sig.wav" 1
  grep -q '"exitCode": 130' "$work/sig.json" || fail "the summary does not say 130"
  [[ $(wc -l <"$work/sig.txt") -gt 10 ]] || fail "the timeline is short"
  absent
  rm -f "$work"/sig.*
done

# Two signals back to back, as a user's two Ctrl+C, while the process runs: the first may be in its
# handler on one thread when another thread takes the second. Either way no temporary file is left and
# no older file: what is there is this run's and complete. Many times over, for the moment to vary.
grown() {  # FILE BYTES: a temporary file of FILE of more than BYTES, within 30 s
  local temporary
  for _ in $(seq 600); do
    temporary=$(compgen -G "$1.tmp-*" | head -1)
    [[ -n $temporary && $(stat -c %s "$temporary" 2>/dev/null || echo 0) -gt $2 ]] && return 0
    sleep 0.05
  done
  return 1
}
two_ints() {  # OUTPUTS..., then -- and the command
  local outputs=() path got
  while [[ $1 != -- ]]; do outputs+=("$1"); shift; done
  shift
  for path in "${outputs[@]}"; do echo "an older run" >"$path"; done
  "$@" >/dev/null 2>"$work/stderr" &
  pid=$!
  grown "${outputs[0]}" 100000 || fail "the run did not get under way"
  kill -INT $pid
  kill -INT $pid
  wait $pid
  got=$?
  [[ $got == 130 ]] || fail "exit status $got, expected 130"
  for path in "${outputs[@]}"; do
    [[ -e $path ]] && grep -q "an older run" "$path" && fail "the older $path is left"
    [[ $path == *.wav && -e $path ]] && complete_wav "$path" 0
  done
  absent
  rm -f "${outputs[@]}" "$work"/*.tmp-*
}
for try in $(seq 12); do
  name="two SIGINTs, headless ($try)"
  two_ints "$work/sig.wav" "$work/sig.json" "$work/sig.txt" -- "$zubplay" "$song" --headless --seconds 86400 \
    --wav "$work/sig.wav" --summary "$work/sig.json" --timeline "$work/sig.txt"
done
for try in $(seq 4); do
  name="two SIGINTs, rendering ($try)"
  mkdir -p "$work/render"
  two_ints "$work/render/song.wav" -- "$zubplay" --render --seconds 86400 --out "$work/render" "$song"
  name="two SIGINTs, a video ($try)"
  two_ints "$work/sig.mkv" -- "$zub" --headless --keys 1,2 --video-size 320x240 --video "$work/sig.mkv"
done
compgen -G "$work/render/*.tmp-*" >/dev/null && { name="two SIGINTs, rendering"; fail "a temporary file is left"; }
rm -rf "$work/render"

# A killed run (SIGKILL: no handler) leaves its temporary files. The next run that writes the same
# target says so and removes them, but never one that a running process holds.
name="a killed run's temporary files"
"$zubplay" "$song" --headless --seconds 86400 --wav "$work/k.wav" --summary "$work/k.json" >/dev/null 2>&1 &
pid=$!
grown "$work/k.wav" 100000 || fail "the run did not get under way"
kill -KILL $pid
wait $pid 2>/dev/null
stale=$(compgen -G "$work/k.wav.tmp-*") stale_json=$(compgen -G "$work/k.json.tmp-*")
[[ -n $stale && -n $stale_json ]] || fail "no temporary files of the killed run"
"$zubplay" "$song" --headless --seconds 86400 --wav "$work/k.wav" --summary "$work/k.json" >/dev/null 2>"$work/held.stderr" &
holder=$!
# Under way once it has its own temporary files, both opened after the clean-up.
for _ in $(seq 600); do
  held=$(compgen -G "$work/k.wav.tmp-*")
  [[ -n $held && $held != "$stale" ]] && compgen -G "$work/k.json.tmp-*" >/dev/null && [[ ! -e $stale_json ]] && break
  sleep 0.05
done
[[ -e $stale || -e $stale_json ]] && fail "the killed run's temporary files are still there"
grep -qFx "zubplay: removed $stale, left by a run that was killed" "$work/held.stderr" || fail "not said: $(cat "$work/held.stderr")"
grep -qFx "zubplay: removed $stale_json, left by a run that was killed" "$work/held.stderr" || fail "not said for the summary"
expect "a run beside a running one" 0 "zubplay: $song: played 1.001 virtual seconds, 9 rows, until time was up; exit code 0" only -- \
  "$zubplay" "$song" --headless --seconds 1 --wav "$work/k.wav"
[[ -e $held ]] || fail "the running process's temporary file $held was removed"
complete_wav "$work/k.wav" 1
kill -INT $holder
wait $holder
[[ $? == 130 ]] || fail "the running one did not end as it should"
absent
rm -f "$work"/k.*

# The video's muxer makes its own temporary file; two signals at once remove it and the older video too.
name="SIGTERM and SIGHUP during a video"
echo "an older video" >"$work/sig.mkv"
"$zub" --headless --keys 1,2 --video-size 320x240 --video "$work/sig.mkv" >/dev/null 2>"$work/stderr" &
pid=$!
for _ in $(seq 600); do
  temporary=$(compgen -G "$work/sig.mkv.tmp-*" | head -1)
  [[ -n $temporary && $(stat -c %s "$temporary" 2>/dev/null || echo 0) -gt 100000 ]] && break
  sleep 0.05
done
kill -STOP $pid
kill -TERM $pid
kill -HUP $pid
kill -CONT $pid
wait $pid
got=$?
[[ $got == 129 || $got == 143 ]] || fail "exit status $got, expected death by the second signal"
absent "$work/sig.mkv"
rm -f "$work"/sig.*

# The first signal during a long hold of the video's final screen ends it, as during the run: the other
# outputs are written, no video, the signal's exit status.
name="SIGINT during --video-hold"
echo "an older video" >"$work/hold.mp4"
"$zub" --headless --keys 1,2 --until 1 --video-size 64x48 --video-hold 3600 --video "$work/hold.mp4" \
  --wav "$work/hold.wav" --summary "$work/hold.json" >/dev/null 2>"$work/stderr" &
pid=$!
sleep 2
kill -INT $pid
for _ in $(seq 200); do
  kill -0 $pid 2>/dev/null || break
  sleep 0.05
done
if kill -0 $pid 2>/dev/null; then
  fail "still running 10 s after the signal"
  kill -KILL $pid
fi
wait $pid
got=$?
[[ $got == 130 ]] || fail "exit status $got, expected 130"
grep -qFx "zub: the run was broken off: no video written" "$work/stderr" || fail "no word of the video"
complete_wav "$work/hold.wav" 1
grep -q '"exitCode": 130,' "$work/hold.json" || fail "the summary says: $(head -2 "$work/hold.json" | tail -1)"
absent "$work/hold.mp4"
rm -f "$work"/hold.*

# A picture too large for the memory the process may have is refused before the run, with the figure;
# one that fits is written in a few pictures' memory.
# (A sanitized build, which reserves terabytes of address space, cannot start in 1 GB at all.)
name="--video-size 8192x8192 in 1 GB"
if (ulimit -v 1000000 && exec "$zub" --help) >/dev/null 2>&1; then
  (ulimit -v 1000000 && exec "$zub" --headless --keys 1,2 --until 1 --video-size 8192x8192 --video "$work/big.mp4") \
    >/dev/null 2>"$work/stderr"
  got=$?
  [[ $got == 74 ]] || fail "exit status $got, expected 74"
  grep -qEx "zub: a 8192x8192 video needs about [0-9.]+ GB of memory, and [0-9.]+ GB is free" "$work/stderr" ||
    fail "no line with the figures"
  absent "$work/big.mp4"
fi

# --- and a run that succeeds leaves complete files under their names only ---
name="a whole run"
"$zub" --headless --keys 1,2 --until 3 --wav "$work/ok.wav" --text "$work/ok.txt" 2>"$work/stderr"
[[ $? == 124 ]] || fail "exit status, expected 124 (stopped)"
complete_wav "$work/ok.wav" 3
[[ -s $work/ok.txt ]] || fail "no text screen"
absent

# A terminal that cannot draw over a line (TERM=dumb) gets zubplay's plain line, no escapes, and so
# does one with no TERM at all.
if command -v script >/dev/null; then
  for term in dumb ""; do
    name="TERM=$term"
    TERM=$term SDL_AUDIODRIVER=dummy script -qec "$zubplay --seconds 0.3 $song" /dev/null </dev/null >"$work/term.txt" 2>&1
    grep -q $'\e' "$work/term.txt" && fail "escape sequences: $(cat -v "$work/term.txt")"
    grep -q "^$song: \"zub - fly away\", " "$work/term.txt" || fail "no plain line: $(cat -v "$work/term.txt")"
  done
fi

# --info --json is valid JSON, in UTF-8, whatever the file name's bytes: a byte that is no part of UTF-8
# becomes U+FFFD. A title's and a sample name's bytes above 0x7F are code page 437, as the DOS screen
# shows them: "caf\x82 \x81ber" is "café über".
name="--info --json with a file name that is not UTF-8"
odd=$work/$'na\xe9\xffme.mod'
cp "$song" "$odd"
printf 'caf\x82 \x81ber\0\0\0\0\0\0\0\0\0\0\0' | dd of="$odd" bs=1 conv=notrunc status=none
printf 'dr\x9b\x94m\0' | dd of="$odd" bs=1 seek=20 conv=notrunc status=none
"$zubplay" --info --json "$odd" >"$work/info.json" 2>"$work/stderr" || fail "exit status $?"
python3 -c '
import json, sys
info = json.loads(open(sys.argv[1], "rb").read().decode("utf-8"))[0]
assert info["file"].endswith("/na\ufffd\ufffdme.mod"), info["file"]
assert info["title"] == "caf\u00e9 \u00fcber", info["title"]
assert info["samples"][0]["name"] == "dr\u00a2\u00f6m", info["samples"][0]["name"]
' "$work/info.json" || fail "not the JSON wanted: $(cat "$work/info.json" | head -c 300)"
"$zubplay" --info "$odd" >"$work/info.txt" 2>"$work/stderr" || fail "exit status $?"
grep -qx "title     café über" "$work/info.txt" || fail "the text's title: $(grep title "$work/info.txt")"
grep -qE "^ 1  dr¢öm {18} " "$work/info.txt" || fail "the text's sample name: $(grep "^ 1 " "$work/info.txt")"
rm -f "$odd"

# A pipe that its reader closes: a failed write like any other, not the end of the process.
name="a pipe closed by its reader"
echo "an older run" >"$work/pipe.txt"
"$zub" --headless --keys 1,2 --until 20 --wav /dev/stdout --text "$work/pipe.txt" 2>"$work/stderr" | head -c 1000 >/dev/null
got=${PIPESTATUS[0]}
[[ $got == 74 ]] || fail "exit status $got, expected 74"
grep -qFx "zub: cannot write /dev/stdout: Broken pipe" "$work/stderr" || fail "no line saying so"
[[ $(wc -l <"$work/stderr") == 1 ]] || fail "more than the one line"
absent "$work/pipe.txt"

# zubplay's plain lines into a pipe that its reader closes: the list ends there, not a module later.
name="zubplay's lines into a closed pipe"
SDL_AUDIODRIVER=dummy "$zubplay" --seconds 0.5 "$song" "$song" "$song" "$song" 2>"$work/stderr" | head -c 1 >/dev/null
got=${PIPESTATUS[0]}
[[ $got == 74 ]] || fail "exit status $got, expected 74"
grep -qFx "zubplay: cannot write standard output: Broken pipe" "$work/stderr" || fail "no line saying so: $(cat "$work/stderr")"

# A link is written through, not replaced: /dev/stdout stays the link it is.
name="--text /dev/stdout"
"$zub" --headless --keys 1,2 --until 1 --text /dev/stdout 2>"$work/stderr" | grep -q "spliff the light" ||
  fail "the text screen did not come through the pipe"
[[ -L /dev/stdout ]] || fail "/dev/stdout is no longer a link"

# --- zubplay: files that are no module it plays, named for what they are; nothing written ---
printf 'Extended Module: a song%.0s' {1..80} >"$work/song.xm.mod"
printf 'plain words in a text file\n%.0s' {1..80} >"$work/words.mod"
cp "$song" "$work/wide.mod"
printf 33CH | dd of="$work/wide.mod" bs=1 seek=1080 conv=notrunc status=none
expect "an XM module named .mod" 1 "zubplay: $work/song.xm.mod: an XM module: zubplay plays ProTracker modules" only -- \
  "$zubplay" "$work/song.xm.mod" --headless --wav "$work/song.xm.wav"
expect "a text file named .mod" 1 \
  "zubplay: $work/words.mod: not a module: no ProTracker tag, and its headers are not those of a 15-sample module" \
  only -- "$zubplay" "$work/words.mod" --render --out "$work/rendered-words"
expect "a module of 33 channels" 1 "zubplay: $work/wide.mod: a module of 33 channels (tag 33CH): zubplay plays 1 to 32" \
  only -- "$zubplay" "$work/wide.mod" --info
expect "--subsong 0" 2 "zubplay: bad --subsong '0' (a number from 1, or all)" only -- "$zubplay" "$song" --headless --subsong 0
expect "a sub-song the module does not have" 1 "zubplay: $song: no sub-song 2: the module has 1" only -- \
  "$zubplay" "$song" --headless --subsong 2 --wav "$work/sub.wav"
absent "$work/song.xm.wav" "$work/rendered-words/words.wav" "$work/sub.wav"
rm -rf "$work/song.xm.mod" "$work/words.mod" "$work/wide.mod" "$work/rendered-words"

# --- zubplay --render: names kept apart, a module never replaced, outputs that cannot be written ---
mkdir -p "$work/d1" "$work/d2"
cp "$song" "$work/d1/song.mod"
cp "$song" "$work/d2/song.mod"
name="two modules of one name into one --out"
"$zubplay" --render --seconds 1 --out "$work/both" "$work/d1/song.mod" "$work/d2/song.mod" >"$work/stdout" 2>"$work/stderr" ||
  fail "exit status $?"
grep -qx "$work/d2/song.mod -> $work/both/song-2.wav  0:01" "$work/stdout" || fail "no line naming song-2.wav: $(cat "$work/stdout")"
complete_wav "$work/both/song.wav" 1
complete_wav "$work/both/song-2.wav" 1
cmp -s "$work/both/song.wav" "$work/both/song-2.wav" || fail "the same module rendered twice differs"
cp "$song" "$work/module.wav"
expect "a module named .wav" 1 "zubplay: $work/module.wav: its rendering $work/module.wav would replace the module itself" \
  only -- "$zubplay" --render --seconds 1 "$work/module.wav"
cmp -s "$song" "$work/module.wav" || { name="a module named .wav"; fail "the module was changed"; }
touch "$work/afile"
expect "--out that cannot be made" 74 "zubplay: cannot make $work/afile/out: Not a directory" only -- \
  "$zubplay" --render --seconds 1 --out "$work/afile/out" "$work/d1/song.mod"
expect "--out where nothing can be written" 74 "zubplay: cannot write /proc/song.wav: No such file or directory" only -- \
  "$zubplay" --render --seconds 1 --out /proc "$work/d1/song.mod"
for jobs in 1 2; do
  expect "--render -j $jobs on a disk that fills up" 74 "zubplay: cannot write $work/full/song-2.wav: File too large" any -- \
    bash -c 'trap "" XFSZ; ulimit -f 2000; exec "$@"' - "$zubplay" --render -j $jobs --seconds 60 --out "$work/full" \
    "$work/d1/song.mod" "$work/d2/song.mod"
  absent "$work/full/song.wav" "$work/full/song-2.wav"
  compgen -G "$work/full/*.tmp-*" >/dev/null && fail "a temporary file is left in $work/full"
done
rm -rf "$work/d1" "$work/d2" "$work/both" "$work/module.wav" "$work/afile" "$work/full"

if ((failures)); then
  echo "$failures failures"
  exit 1
fi
echo "all failure paths behave"
