#!/bin/sh
# lc_conf_server_smoke.sh SERVER DIR: the conference server started from a
# PKCS#8 key made by openssl, its ready file checked against openssl's public
# key, then stopped with SIGTERM (its media relay's pcap then holds the file
# header only and the log the relay's counters); a room type it does not
# know is refused, and so is a pcap it cannot write. With synthetic tones
# the log names each talker's id and frequency in order and the relay
# stepped them; tone lists it must not take are refused with status 2.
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

# Eleven synthetic talkers, the most it takes, in a default room, the
# lowest and highest tones among them.
"$server" --key "$dir/key.pem" --ready "$dir/r4.json" --records "$dir/o4.jsonl" --log "$dir/o4.log" \
  --synth-tones 100,7000,440,1000,2900,250,5000,6000,300,3000,07000 > "$dir/stdout4" 2>&1 &
pid=$!
n=0
while [ ! -s "$dir/r4.json" ]; do
  n=$((n + 1))
  if [ $n -gt 100 ] || ! kill -0 $pid 2>/dev/null; then echo "no ready file with tones"; kill $pid 2>/dev/null; exit 1; fi
  sleep 0.1
done
sleep 0.3
kill -TERM $pid
status=0
wait $pid || status=$?
[ $status -eq 0 ] || { echo "exit status $status with tones"; exit 1; }
talkers=$(grep -o 'synthetic talker [0-9]*: [0-9]* Hz' "$dir/o4.log" | tr '\n' ';')
want=""
id=1100
for hz in 100 7000 440 1000 2900 250 5000 6000 300 3000 7000; do
  want="${want}synthetic talker $id: $hz Hz;"
  id=$((id + 1))
done
[ "$talkers" = "$want" ] ||
  { echo "synthetic talkers logged as: $talkers"; exit 1; }
grep -Eq 'synth frames [1-9][0-9]*,' "$dir/o4.log" || { echo "the relay stepped no synthetic talker"; exit 1; }

# Tone lists refused: out of range, too many, not whole numbers, empty
# items, no value at all. A list taken would leave the server listening:
# timeout ends it then, and its status 0 and ready file say so.
i=0
for tones in 99 7001 0 -440 +440 440.5 ' 440' '440 ' 0x1b8 abc '' , 440, ,440 440,,880 100000000000 \
  100,200,300,400,500,600,700,800,900,1000,1100,1200; do
  i=$((i + 1))
  status=0
  timeout 10 "$server" --key "$dir/key.pem" --ready "$dir/rt$i.json" --records "$dir/ot$i.jsonl" --log "$dir/ot$i.log" \
    --synth-tones "$tones" > "$dir/err$i" 2>&1 || status=$?
  [ $status -eq 2 ] && [ ! -e "$dir/rt$i.json" ] && grep -q 'synth-tones' "$dir/err$i" ||
    { echo "tones '$tones' were taken (status $status)"; exit 1; }
done
status=0
timeout 10 "$server" --key "$dir/key.pem" --ready "$dir/rt0.json" --records "$dir/ot0.jsonl" --log "$dir/ot0.log" \
  --synth-tones > /dev/null 2>&1 || status=$?
[ $status -eq 2 ] && [ ! -e "$dir/rt0.json" ] || { echo "--synth-tones without a value was taken (status $status)"; exit 1; }
echo ok
