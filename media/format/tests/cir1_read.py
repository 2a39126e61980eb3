#!/usr/bin/env python3
"""Reads a CIR1 file with the struct module and prints what it holds.

Output lines: "header <magic> <version> <tag> <start_time_ns> <header_len>",
one "record <offset> <payload_type> <payload_len> <ssrc> <time_us>
<media_time_ns> <nsec_from_start> <record_len> <details...>" per record, and
"end <bytes walked> <file size>".

File header (32 bytes, big-endian): magic "ric!", version (u32), tag (4
bytes), reserved (4), start time (i64), reserved (8). A file without the magic
has no header (version 0). Records: payload_len (u32), payload_type (u8), 3
reserved, ssrc (u32), time_us (u32); version 2 and up media_time_ns (i64);
version 3 and up nsec_from_start (i64); then the payload header (audio 16,
video 12, data 40 bytes, RTP none) and the payload.
"""
import struct
import sys

PH_LEN = {0: 0, 1: 16, 2: 12, 3: 40}


def main(path):
    data = open(path, "rb").read()
    pos = 0
    version = 0
    magic, tag, start = "-", "-", 0
    if data[:4] == b"ric!" and len(data) >= 32:
        magic, version, tag, _, start, _ = struct.unpack(">4sI4sIqq", data[:32])
        magic, tag = magic.decode(), tag.decode("latin-1")
        pos = 32
    print("header", magic, version, tag, start, pos)
    while pos + 16 <= len(data):
        plen, ptype, ssrc, time_us = struct.unpack(">IB3xII", data[pos:pos + 16])
        hlen = 16
        media_time = nsec = 0
        if version >= 2:
            (media_time,) = struct.unpack(">q", data[pos + 16:pos + 24])
            hlen = 24
        if version >= 3:
            (nsec,) = struct.unpack(">q", data[pos + 24:pos + 32])
            hlen = 32
        ph = data[pos + hlen:pos + hlen + PH_LEN.get(ptype, 0)]
        details = []
        if ptype == 1:
            details = list(struct.unpack(">IIIB3x", ph))
        elif ptype == 2:
            details = list(struct.unpack(">B3xHHI", ph))
        elif ptype == 3:
            f1, f6, f7, f3, f4, f5, f2 = struct.unpack(">qqqIIBB6x", ph)
            details = [f1, f2, f3, f4, f5, f6, f7]
        hlen += PH_LEN.get(ptype, 0)
        print("record", pos, ptype, plen, ssrc, time_us, media_time, nsec, hlen + plen, *details)
        pos += hlen + plen
    print("end", pos, len(data))


if __name__ == "__main__":
    main(sys.argv[1])
