#!/usr/bin/env bash
# Runs a command on a private Xvfb display, so GUI tests running in parallel
# never share a pointer, a keyboard focus or a window stack.
set -u
fdfile=$(mktemp)
# -noreset: the server keeps its listening sockets when its last client
# leaves. A reset remakes them when the socket file has gone (another server
# with the same display number in another network namespace removed it), and
# then never answers the next client, which hangs in XOpenDisplay.
# QUARN_XVFB_SCREEN sets the screen (WIDTHxHEIGHTxDEPTH).
Xvfb -displayfd 3 -screen 0 "${QUARN_XVFB_SCREEN:-1920x1080x24}" -nolisten tcp -noreset 3>"$fdfile" 2>/dev/null &
xpid=$!
for _ in $(seq 1 200); do
  [ -s "$fdfile" ] && break
  sleep 0.02
done
display=$(head -n1 "$fdfile")
rm -f "$fdfile"
if [ -z "$display" ]; then
  echo "with-xvfb: Xvfb did not start" >&2
  kill "$xpid" 2>/dev/null
  exit 1
fi
DISPLAY=":$display" "$@"
status=$?
kill "$xpid" 2>/dev/null
wait "$xpid" 2>/dev/null
exit $status
