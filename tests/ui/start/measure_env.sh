# Sourced by the measurement scripts beside it: the private surroundings of one run of the real program.
#
# start_surroundings DIR [FAKE_SERVICE_ARGS...]: call it inside the run's subshell. Points HOME, the XDG
# folders and the daemon root into DIR (no credential store is reachable, the daemon installation is skipped
# because its file is in place), starts the helper daemon and the fake service with the given arguments,
# and waits until both listen. Leaves their process ids in HPID and FPID. Needs BIN (the build's bin folder).
start_surroundings() {
  local W=$1
  shift
  mkdir -p "$W/home" "$W/root/run" "$W/root/usr/local/libexec" "$W/xdg-run"
  chmod 700 "$W/xdg-run"
  export HOME=$W/home XDG_CONFIG_HOME=$W/home/.config XDG_DATA_HOME=$W/home/.local/share
  export XDG_CACHE_HOME=$W/home/.cache XDG_RUNTIME_DIR=$W/xdg-run
  export ZARVO_DAEMON_ROOT=$W/root ZARVO_SYSTEMCTL=/bin/true ZARVO_PKEXEC=/bin/false
  cp "$BIN/zarvo_helperd" "$W/root/usr/local/libexec/net.zarvo.desktop.helper"
  "$BIN/zarvo_helperd" 2>"$W/helperd.log" &
  HPID=$!
  "$BIN/zarvo_fake_service_runner" "$@" --port-file "$W/base.txt" >"$W/fake.log" 2>&1 &
  FPID=$!
  for _ in $(seq 200); do
    [ -s "$W/base.txt" ] && [ -S "$W/root/run/net.zarvo.desktop.helper/net.zarvo.desktop.helper.sock" ] && break
    sleep 0.05
  done
}
