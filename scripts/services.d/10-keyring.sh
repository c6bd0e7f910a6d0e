# A Secret Service (gnome-keyring) on the private session bus of 00-dbus.sh, for the vault's
# remembered-key tests. Its keyring files live in a throw-away home under $SERVICES_DIR/keyring;
# the login keyring is created and unlocked with a password given on stdin.
keyring_start() {
  local dir=$SERVICES_DIR/keyring
  rm -rf "$dir"; mkdir -p "$dir/home" "$dir/data" "$dir/run"; chmod 700 "$dir/run"
  : "${DBUS_SESSION_BUS_ADDRESS:?keyring needs the dbus service started first}"
  printf 'zorva-test-keyring' | HOME=$dir/home XDG_DATA_HOME=$dir/data XDG_RUNTIME_DIR=$dir/run \
    gnome-keyring-daemon --foreground --unlock --components=secrets \
      --control-directory="$dir/run" >"$dir/log" 2>&1 &
  echo $! >"$dir/pid"
  local n=1200
  until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null \
        | grep -q 'boolean true'; do
    if ((n-- <= 0)) || ! kill -0 "$(cat "$dir/pid")" 2>/dev/null; then
      echo "services: the keyring did not come up (see $dir/log)" >&2; return 1
    fi
    sleep 0.1
  done
  env_set ZORVA_KEYRING 1
}
keyring_stop() { kill_pidfile "$SERVICES_DIR/keyring/pid"; }
