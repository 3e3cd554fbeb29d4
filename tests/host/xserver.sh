# An X server of the calling test's own, for tests that open windows. Sourced:
#   start_xserver [Xvfb options...]   starts Xvfb on the first free display and sets DISPLAY once the
#                                     server accepts connections; false (a line on standard error) when
#                                     none starts within 30 s
#   stop_xserver                      ends it and waits until it has gone (its lock and socket with it)
# Xvfb picks the display itself (-displayfd): it takes the first display whose lock it can make and
# writes the number only when it is ready, so tests started at once, by several users too, never share
# one, and nothing waits by the clock. No xvfb-run: its clean-up of its own temporary folder races with
# a server still going down.

xserver_pid=

start_xserver() {
  local dir display= options=("$@")
  ((${#options[@]})) || options=(-screen 0 1024x768x24)
  dir=$(mktemp -d) || return 1
  mkfifo "$dir/display"
  # No TCP, no reset when the last client goes: the test's runs one after another find the same server.
  Xvfb -displayfd 3 -nolisten tcp -noreset "${options[@]}" 3>"$dir/display" 2>"$dir/log" &
  xserver_pid=$!
  # Opening the pipe waits for the server to open its end; the line comes when it is ready, or the end
  # of the pipe when it died first.
  read -r -t 30 display <"$dir/display"
  if [[ -z $display ]]; then
    echo "Xvfb did not start:" >&2
    cat "$dir/log" >&2
    rm -rf "$dir"
    stop_xserver
    return 1
  fi
  rm -rf "$dir"
  export DISPLAY=:$display
}

stop_xserver() {
  [[ -n $xserver_pid ]] || return 0
  kill -TERM "$xserver_pid" 2>/dev/null
  wait "$xserver_pid" 2>/dev/null
  xserver_pid=
  unset DISPLAY
}
