# A private session bus for the desktop services (secret service, notifications).
dbus_start() {
  local dir=$SERVICES_DIR/dbus; mkdir -p "$dir"
  local out; out=$(dbus-daemon --session --fork --print-address=1 --print-pid=1 --nopidfile)
  local addr pid; addr=$(sed -n 1p <<<"$out"); pid=$(sed -n 2p <<<"$out")
  echo "$pid" >"$dir/pid"
  env_set DBUS_SESSION_BUS_ADDRESS "$addr"
}
dbus_stop() { kill_pidfile "$SERVICES_DIR/dbus/pid"; }
