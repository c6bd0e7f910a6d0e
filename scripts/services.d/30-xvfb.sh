# A virtual X display for the window smoke test, and a notification daemon on the private
# session bus (started by 00-dbus.sh) drawing on that display.
#   DISPLAY   the Xvfb display, e.g. ":57"
xvfb_start() {
  local dir=$SERVICES_DIR/xvfb; mkdir -p "$dir"
  xvfb_stop
  local n=57
  while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
  Xvfb ":$n" -screen 0 1600x1000x24 -nolisten tcp >"$dir/xvfb.log" 2>&1 &
  echo $! >"$dir/xvfb.pid"
  local tries=1200
  until xdpyinfo -display ":$n" >/dev/null 2>&1; do
    tries=$((tries - 1))
    if [ $tries -le 0 ] || ! kill -0 "$(cat "$dir/xvfb.pid")" 2>/dev/null; then
      echo "services: Xvfb did not start on :$n" >&2; cat "$dir/xvfb.log" >&2; return 1
    fi
    sleep 0.1
  done
  env_set DISPLAY ":$n"
  # dunst owns org.freedesktop.Notifications on the private bus; notifications need it.
  DISPLAY=":$n" dunst >"$dir/dunst.log" 2>&1 &
  echo $! >"$dir/dunst.pid"
}
xvfb_stop() {
  kill_pidfile "$SERVICES_DIR/xvfb/dunst.pid"
  kill_pidfile "$SERVICES_DIR/xvfb/xvfb.pid"
}
