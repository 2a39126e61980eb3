#!/usr/bin/env python3
"""Converts H.264 NAL units with 4-byte big-endian length prefixes (the RVK3
AVC encoder's layout) into an Annex-B byte stream.

Usage: avc_lp_to_annexb.py IN OUT. Exits 1 when a length runs past the end.
"""
import struct
import sys


def main():
    data = open(sys.argv[1], "rb").read()
    out = bytearray()
    pos = 0
    while pos < len(data):
        if len(data) - pos < 4:
            sys.exit("truncated length field at %d" % pos)
        (n,) = struct.unpack(">I", data[pos:pos + 4])
        pos += 4
        if n > len(data) - pos:
            sys.exit("unit of %d bytes runs past the end at %d" % (n, pos))
        out += b"\x00\x00\x00\x01" + data[pos:pos + n]
        pos += n
    open(sys.argv[2], "wb").write(out)


if __name__ == "__main__":
    main()
