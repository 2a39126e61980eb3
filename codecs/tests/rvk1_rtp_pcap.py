#!/usr/bin/env python3
"""Writes RTP packets (payload type 96) into a pcap file on loopback addresses.

Usage: rvk1_rtp_pcap.py PACKETS OUT.pcap
PACKETS holds one packet per line: "<marker 0|1> <timestamp> <payload hex>",
the payload being an RVK1 payload descriptor followed by VP8 data.
"""
import struct
import sys


def checksum(data):
    if len(data) % 2:
        data += b"\0"
    s = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    s = (s >> 16) + (s & 0xFFFF)
    s += s >> 16
    return (~s) & 0xFFFF


def main():
    src, dst = bytes([127, 0, 0, 1]), bytes([127, 0, 0, 2])
    with open(sys.argv[1]) as f, open(sys.argv[2], "wb") as out:
        out.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 1))  # Ethernet
        for seq, line in enumerate(f):
            marker, ts, payload = line.split()
            rtp = struct.pack("!BBHII", 0x80, (int(marker) << 7) | 96, seq, int(ts), 0x52564B31)
            rtp += bytes.fromhex(payload)
            udp = struct.pack("!HHHH", 40000, 40002, 8 + len(rtp), 0) + rtp
            ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), seq, 0, 64, 17, 0, src, dst)
            ip = ip[:10] + struct.pack("!H", checksum(ip)) + ip[12:]
            frame = b"\0" * 12 + b"\x08\x00" + ip + udp
            out.write(struct.pack("<IIII", seq // 100, (seq % 100) * 10000, len(frame), len(frame)))
            out.write(frame)


if __name__ == "__main__":
    main()
