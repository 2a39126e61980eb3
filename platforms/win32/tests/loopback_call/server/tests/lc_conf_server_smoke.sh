#!/bin/sh
# lc_conf_server_smoke.sh SERVER DIR: the conference server started from a
# PKCS#8 key made by openssl, its ready file checked against openssl's public
# key, then stopped with SIGTERM (its media relay's pcap then holds the file
# header only and the log the relay's counters); a room type it does not
# know is refused, and so is a pcap it cannot write.
set -eu
server="$1"
dir="$2"
rm -rf "$dir"
mkdir -p "$dir"
command -v openssl >/dev/null || { echo "openssl not installed: skipped"; exit 0; }
openssl ecparam -name prime256v1 -genkey -noout -out "$dir/sec1.pem"
openssl pkcs8 -topk8 -nocrypt -in "$dir/sec1.pem" -out "$dir/key.pem"
want=$(openssl ec -in "$dir/sec1.pem" -pubout -conv_form compressed -outform DER 2>/dev/null | tail -c 33 | base64)
"$server" --key "$dir/key.pem" --ready "$dir/ready.json" --records "$dir/out.jsonl" --log "$dir/out.log" \
  --room-type subgroup --pcap "$dir/media.pcap" > "$dir/stdout" 2>&1 &
pid=$!
n=0
while [ ! -s "$dir/ready.json" ]; do
  n=$((n + 1))
  if [ $n -gt 100 ] || ! kill -0 $pid 2>/dev/null; then echo "no ready file"; kill $pid 2>/dev/null; exit 1; fi
  sleep 0.1
done
cat "$dir/ready.json"
grep -q "\"pub_key\": \"$want\"" "$dir/ready.json" || { echo "pub_key is not $want"; kill $pid; exit 1; }
grep -Eq '"ports": \[[0-9]+\], "tcp_port": [0-9]+' "$dir/ready.json" || { echo "no ports"; kill $pid; exit 1; }
grep -Eq '"clock_ms": [0-9]+\.[0-9]{3}, "unix_ms": [0-9]+\.[0-9]{3}[}]' "$dir/ready.json" ||
  { echo "no clock_ms and unix_ms"; kill $pid; exit 1; }
kill -TERM $pid
status=0
wait $pid || status=$?
[ $status -eq 0 ] || { echo "exit status $status"; exit 1; }
[ -e "$dir/out.jsonl" ] && [ ! -s "$dir/out.jsonl" ] || { echo "records of requests nobody sent"; exit 1; }
grep -q 'room type subgroup' "$dir/out.log" || { echo "log without the room type"; exit 1; }
[ "$(wc -c < "$dir/media.pcap")" -eq 24 ] || { echo "the pcap is not a bare file header"; exit 1; }
grep -q 'relay: in 0, auth failures 0' "$dir/out.log" || { echo "log without the relay's counters"; exit 1; }
status=0
"$server" --key "$dir/key.pem" --ready "$dir/r3.json" --records "$dir/o3.jsonl" --log "$dir/o3.log" \
  --pcap "$dir/no/such/dir/m.pcap" > /dev/null 2>&1 || status=$?
[ $status -eq 1 ] && [ ! -e "$dir/r3.json" ] || { echo "an unwritable pcap was taken (status $status)"; exit 1; }
status=0
"$server" --key "$dir/key.pem" --ready "$dir/r2.json" --records "$dir/o2.jsonl" --log "$dir/o2.log" \
  --room-type lobby > /dev/null 2>&1 || status=$?
[ $status -eq 2 ] && [ ! -e "$dir/r2.json" ] || { echo "room type lobby was taken (status $status)"; exit 1; }
echo ok
