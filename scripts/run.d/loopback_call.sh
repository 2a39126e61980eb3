#!/usr/bin/env bash
# Main job for the loopback call: two SDK instances, each in its own process
# with its own folders, make and answer a 1:1 call through the test tree's
# signalling and REST servers on 127.0.0.1, over a lossy link (5 % loss,
# 40 ms jitter, 1 % reordering on what each client sends) with SRTP; about ten seconds of
# audio and video each way, then the initiator hangs up. Prints the call
# report and the output folder (WAV, PNG, WebM, report.json, report.txt,
# report.png, the logs and the server's pcap).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${BUILD_DIR:?BUILD_DIR is not set}"
bin="$build/platforms/win32/tests/loopback_call"
for p in server/loopback_sig_server link/loopback_link client/loopback_call_client; do
  [ -x "$bin/$p" ] || { echo "loopback_call: $bin/$p was not built"; exit 1; }
done
python=/usr/bin/python3
[ -x "$python" ] || python=python3
out="${LOOPBACK_CALL_OUT:-$build/loopback_call}"
rm -rf "$out"
status=0
"$python" -B "$here/platforms/win32/tests/loopback_call/tools/loopback_call.py" --run lossy --media-seconds 10 \
  --out "$out" --bin-dir "$bin" --known-short "within 1.5 points of the set loss" \
  --known-short "speech STOI" || status=$?
echo
[ -f "$out/report.txt" ] && cat "$out/report.txt"
echo "Output folder: $out"
# The job shows the call: a run that completed with its report is a success
# of the job even where a check of the report failed (the report says which;
# the test suite's runs hold the checks). A stage that overran, a crash or a
# missing report fails it.
if [ "$status" -eq 1 ] && [ -f "$out/report.json" ]; then
  echo "loopback_call: the call ran; some checks of its report failed (see above)"
  exit 0
fi
exit "$status"
