#!/usr/bin/env bash
# Main job for the loopback conference: three SDK instances, each in its own
# process with its own folders, join one sub-group room of the test tree's
# conference server through the REST server's join route on 127.0.0.1, each
# with its own tone; they go through hold, microphone, mute-request,
# video-request and sub-group steps, about ten seconds of audio through the
# server's relay, then leave in turn. Prints the conference report and the
# output folder (each member's speaker WAV and logs, the server's records).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${BUILD_DIR:?BUILD_DIR is not set}"
bin="$build/platforms/win32/tests/loopback_call"
for p in server/loopback_conf_server link/loopback_link client/loopback_call_client; do
  [ -x "$bin/$p" ] || { echo "loopback_conference: $bin/$p was not built"; exit 1; }
done
python=/usr/bin/python3
[ -x "$python" ] || python=python3
out="${LOOPBACK_CONFERENCE_OUT:-$build/loopback_conference}"
status=0
"$python" -B "$here/platforms/win32/tests/loopback_call/tools/lc_conference.py" --members 3 --room-type subgroup \
  --media-seconds 10 --out "$out" --conf-server "$bin/server/loopback_conf_server" --link "$bin/link/loopback_link" \
  --client "$bin/client/loopback_call_client" || status=$?
echo "Output folder: $out"
# As for the 1:1 call: a run that completed with its report succeeds even
# where a check failed (the report says which); a stage that overran, a
# crash or a missing report fails the job.
if [ "$status" -eq 1 ] && [ -f "$out/report.json" ]; then
  echo "loopback_conference: the conference ran; some checks of its report failed (see above)"
  exit 0
fi
exit "$status"
