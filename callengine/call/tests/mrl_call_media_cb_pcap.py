#!/usr/bin/env python3
"""Writes a classic pcap of UDP datagrams to one port: RTP packets of
payload types 0, 96 and 111, RTCP sender and receiver reports, and RTCP
feedback packets (205, 206), built field by field with struct.

usage: mrl_call_media_cb_pcap.py OUT.pcap PORT SSRC_AUDIO SSRC_VIDEO
"""
import struct
import sys


def rtp(pt, ssrc, seq, payload_len=20):
    # V=2, no padding, no extension, no CSRC; marker clear.
    return struct.pack("!BBHII", 0x80, pt & 0x7F, seq, seq * 160, ssrc) + bytes(payload_len)


def rtcp(pt, count, sender, media=None, extra_words=0):
    # Common header: V=2, count/FMT, packet type, length in words minus one.
    body = struct.pack("!I", sender)
    if media is not None:
        body += struct.pack("!I", media)
    body += bytes(4 * extra_words)
    return struct.pack("!BBH", 0x80 | count, pt, len(body) // 4) + body


def main():
    out, port, ssrc_a, ssrc_v = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    pkts = [
        rtp(0, ssrc_a, 1),
        rtp(96, ssrc_v, 2),
        rtp(111, ssrc_a, 3),
        rtp(96, ssrc_v, 4, 200),
        rtcp(200, 0, ssrc_a, extra_words=5),   # SR without report blocks
        rtcp(201, 0, ssrc_a),                  # RR without report blocks
        rtcp(205, 1, 0x1234, ssrc_v, 1),       # generic NACK
        rtcp(206, 1, 0x1234, ssrc_v),          # PLI
        rtcp(206, 15, 0x1234, ssrc_a, 2),      # application-layer feedback
    ]
    with open(out, "wb") as f:
        f.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 1))
        for i, p in enumerate(pkts):
            udp = struct.pack("!HHHH", 40000, port, 8 + len(p), 0) + p
            ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), i + 1, 0, 64, 17, 0,
                             bytes([127, 0, 0, 1]), bytes([127, 0, 0, 1]))
            frame = bytes(12) + b"\x08\x00" + ip + udp
            f.write(struct.pack("<IIII", 1000 + i, 0, len(frame), len(frame)) + frame)


if __name__ == "__main__":
    main()
