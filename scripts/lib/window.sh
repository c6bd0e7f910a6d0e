# Helpers for the suites that drive the real window under Xvfb (sourced after suite.sh).
# They expect WORK (a scratch folder), CLOSE (the close-window helper) and, for close_and_wait,
# err (the program's standard error file) to be set by the suite.
# The window of this process (another run may have a window of the same title open).
find_window() { xdotool search --onlyvisible --pid "$1" --name '^Zorva Manager$' 2>/dev/null | head -1; }
# Waits for the window of a pid and reads it off the screen (the web view draws through its own
# surfaces). Answers false with the reason on standard output.
screenshot_window() {  # pid file
  local win=""
  wait_for 60 bash -c "xdotool search --onlyvisible --pid $1 --name '^Zorva Manager\$' >/dev/null" &&
    win=$(find_window "$1")
  [ -n "$win" ] || { echo "no window titled Zorva Manager"; return 1; }
  # The window maps before the page's first paint, which on a cold machine can take seconds:
  # shoot until the window shows more than one colour (or give up after 90 s and keep the last).
  local X Y WIDTH HEIGHT SCREEN WINDOW n=0
  while :; do
    eval "$(xdotool getwindowgeometry --shell "$win")"
    import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$2" 2>"$WORK/import.err" ||
      { echo "import failed: $(cat "$WORK/import.err")"; return 1; }
    [ "$(identify -format '%k' "$2" 2>/dev/null || echo 0)" -gt 1 ] && break
    ((n++ < 180)) || break
    sleep 0.5
  done
}
brightness() { convert "$1" -colorspace Gray -format '%[fx:mean]' info: 2>/dev/null || echo 0; }

close_and_wait() {  # name pid window
  local win=$3
  # A lookup can miss the window while the display is busy; without one no close is sent.
  [ -n "$win" ] || { wait_for 30 bash -c "xdotool search --onlyvisible --pid $2 --name '^Zorva Manager\$' >/dev/null" && win=$(find_window "$2"); }
  if [ -z "$win" ]; then
    failed "$1" "no window of process $2 to close"
    kill -9 $(pgrep -P "$2") "$2" 2>/dev/null; wait "$2" 2>/dev/null
    return
  fi
  "$CLOSE" "$win"
  if wait_for 45 bash -c "! kill -0 $2 2>/dev/null"; then
    wait "$2"; local status=$?
    if [ "$status" = 0 ]; then pass "$1"; else failed "$1" "exit status $status: $(tail -c 600 "$err")"; fi
  else
    failed "$1" "still running 45 s after the window was closed: $(ps -o pid,stat,args --pid "$2" --ppid "$2" | tail -n +2 | tr '\n' ';')"
    # With the dbus-run-session wrapper the program is the wrapper's child.
    kill -9 $(pgrep -P "$2") "$2" 2>/dev/null; wait "$2" 2>/dev/null
  fi
}
