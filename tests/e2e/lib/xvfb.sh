# Sourced by the runner scripts: starts Xvfb on a free display and exports DISPLAY, a private
# HOME and XDG_RUNTIME_DIR under $tmp, and the environment the program runs in under test.
# Needs $tmp (an existing folder); sets $xvfb_pid for the caller's clean-up.
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$tmp/display" >"$tmp/xvfb.log" 2>&1 &
xvfb_pid=$!
display=""
for _ in $(seq 1 100); do
  display="$(tr -dc 0-9 <"$tmp/display" 2>/dev/null || true)"
  [ -n "$display" ] && break
  sleep 0.1
done
[ -n "$display" ] || { echo "Xvfb did not start" >&2; cat "$tmp/xvfb.log" >&2; exit 1; }
export DISPLAY=":$display"
export HOME="$tmp/runner-home" XDG_RUNTIME_DIR="$tmp/runner-run"
mkdir -p "$HOME" && mkdir -m 700 -p "$XDG_RUNTIME_DIR"
export NO_AT_BRIDGE=1 GDK_BACKEND=x11 LIBGL_ALWAYS_SOFTWARE=1
