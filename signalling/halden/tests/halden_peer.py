#!/usr/bin/env python3
"""A peer's side of the offer/answer binary form, through Python's protobuf
module over halden_peer.proto (compiled here with protoc).

  halden_peer.py PROTOC make   writes the sample offer's bytes to stdout
  halden_peer.py PROTOC read   reads bytes from stdin and prints them as
                               sorted JSON (bytes as hex), absent fields left out
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile


def load(protoc):
    here = os.path.dirname(os.path.abspath(__file__))
    out = tempfile.mkdtemp(prefix="halden_peer_")
    try:
        subprocess.check_call([protoc, "-I" + here, "--python_out=" + out,
                               os.path.join(here, "halden_peer.proto")])
        sys.path.insert(0, out)
        import halden_peer_pb2
        return halden_peer_pb2
    finally:
        shutil.rmtree(out, ignore_errors=True)


def sample(pb):
    m = pb.halden_message()
    a = m.session.add()
    a.head.name = "A"
    a.head.direction = 3
    a.head.initial_state = True
    a.head.rx_kbps = 32
    a.head.pmap_list.extend([1, 6])
    a.rtp.payload = 111
    a.rtp.local_srcid = 1000
    a.rtp.remote_srcid = 2000
    x = a.rtp.local_xsrcs.add()
    x.type = 0x161  # only the low 8 bits name the letter: 'a'
    x.srcid = 5
    x = a.rtp.remote_xsrcs.add()
    x.type = ord("b")
    x.srcid = 6
    a.fec.payload = 120
    a.fec.rtp.payload = 111
    a.fec.local_srcid = 11
    a.fec.remote_srcid = 12
    e = a.scrypto.add().e2ee
    e.key = bytes(range(0x20, 0x30))
    e.kdf_iter = 1000
    e.nonce = bytes(range(0x40, 0x4c))
    f = a.sfeat.add()
    f.id = 2
    f.version = 3

    v = m.session.add()
    v.head.name = "V"
    v.head.direction = 2
    v.head.initial_state = False
    v.head.rx_fps = 15
    v.head.rx_vres = 3
    v.head.pmap_list.extend([2, 3, 9])
    v.fec.payload = 121  # no rtp member: FEC transport 0

    m.dcrypto.add().simple.key = b"\x01\x02\x03"
    f = m.dfeat.add()
    f.id = 7
    f.version = 1
    return m


def to_plain(msg):
    out = {}
    for field, value in msg.ListFields():
        if field.label == field.LABEL_REPEATED:
            out[field.name] = [to_plain(v) if field.message_type else value_of(v) for v in value]
        elif field.message_type:
            out[field.name] = to_plain(value)
        else:
            out[field.name] = value_of(value)
    return out


def value_of(v):
    if isinstance(v, bytes):
        return v.hex()
    if isinstance(v, bool):
        return int(v)
    return v


def main():
    pb = load(sys.argv[1])
    if sys.argv[2] == "make":
        sys.stdout.buffer.write(sample(pb).SerializeToString())
    else:
        m = pb.halden_message()
        m.ParseFromString(sys.stdin.buffer.read())
        print(json.dumps(to_plain(m), sort_keys=True, separators=(",", ":")))


if __name__ == "__main__":
    main()
