#!/usr/bin/env python3
"""Independent reader and writer of MXTP payloads, written from the wire
layout alone (struct and plain integers, nothing of the C++ code).

Usage: cir_mxtp_ref.py CASES.json OUT.json
CASES.json is a list of {"seq": n, "payload": hex, "packet": fields}. Every
payload is decoded here and compared with its fields; every packet's fields
are also encoded here, and the payloads built are written to OUT.json (same
order) for the C++ side to parse. Exit status 1 on the first mismatch.

Usage: cir_mxtp_ref.py --decode PACKETS.json OUT.json
PACKETS.json is a list of {"seq": n, "payload": hex} as captured from the
wire; each is decoded and OUT receives one text line per packet: the packet
number, its element types in the order read (comma-separated), then one
"stream_id:offset:hexdata" word per stream-data element; or "error <text>"
for a payload this reader refuses.
"""
import json
import struct
import sys

STREAM_TYPES = {1, 2, 3, 12, 13}
DEFINED = {1, 2, 3, 9, 10, 11, 12, 13, 15}


def venc(v, length=None):
    if length is None:
        length = 1 if v < 64 else 2 if v < 16384 else 4 if v < (1 << 30) else 8
    prefix = {1: 0, 2: 1, 4: 2, 8: 3}[length]
    assert v < (1 << (8 * length - 2))
    raw = (v | (prefix << (8 * length - 2))).to_bytes(length, "big")
    return raw


class Rd:
    def __init__(self, b):
        self.b, self.p = b, 0

    def u8(self):
        (v,) = struct.unpack_from(">B", self.b, self.p)
        self.p += 1
        return v

    def u16(self):
        (v,) = struct.unpack_from(">H", self.b, self.p)
        self.p += 2
        return v

    def var(self):
        first = self.b[self.p]
        n = 1 << (first >> 6)
        if self.p + n > len(self.b):
            raise ValueError("short varint")
        v = int.from_bytes(self.b[self.p:self.p + n], "big") & ((1 << (8 * n - 2)) - 1)
        self.p += n
        return v

    def text(self):
        end = self.b.index(0, self.p)
        t = self.b[self.p:end].decode("latin-1")
        self.p = end + 1
        return t

    def take(self, n):
        if self.p + n > len(self.b):
            raise ValueError("short")
        v = self.b[self.p:self.p + n]
        self.p += n
        return v


def direction(b):
    return b if b in (1, 2) else 0


def dec_elem(t, r):
    e = {"type": t}
    if t == 1:
        e["stream_id"] = r.var() & 0xFFFFFFFF
        flags = [r.u8()]
        while flags[-1] & 0x80:
            flags.append(r.u8())
        e["flags"] = flags[0]
        e["media_time"] = 0
        e["source_offset"] = 0
        for i, fb in enumerate(flags):
            for bit in (0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01):
                if not fb & bit:
                    continue
                hlen = r.var()
                if i == 0 and bit == 0x01:
                    e["media_time"] = r.var()
                elif i == 0 and bit == 0x20:
                    e["source_offset"] = r.var()
                elif i == 0 and bit != 0x40:
                    pass
                else:
                    r.take(hlen)
        e["offset"] = r.var()
        size = r.var()
        if size == 0:
            raise ValueError("empty data")
        e["data"] = r.take(size).hex()
    elif t == 2:
        e["stream_id"] = r.var() & 0xFFFFFFFF
        e["dir"] = direction(r.u8())
        e["reason"] = r.text()
    elif t == 3:
        e["stream_id"] = r.var() & 0xFFFFFFFF
        e["dir"] = direction(r.u8())
        e["offset"] = r.var()
        e["ctrl"] = r.var() & 0xFFFFFFFF
        e["ssrc"], e["remain"], e["source_offset"], e["reason"] = 0, 0, 0, ""
        if e["ctrl"] == 8:
            e["ssrc"] = r.var() & 0xFFFFFFFF
            e["remain"] = 1 if r.var() else 0
            e["source_offset"] = r.var()
            e["reason"] = r.text()
        elif e["ctrl"] == 9:
            e["ssrc"] = r.var() & 0xFFFFFFFF
            e["source_offset"] = r.var()
    elif t == 9:
        e["orig"] = r.var()
    elif t == 10:
        e["mad"] = r.var() & 0xFFFFFFFF
    elif t == 11:
        e["enable"] = 1 if r.var() else 0
    elif t == 12:
        e["stream_id"] = r.var() & 0xFFFFFFFF
    elif t == 13:
        e["stream_id"] = r.var() & 0xFFFFFFFF
        e["max"] = r.var()
    elif t == 15:
        e["largest"] = r.var()
        e["reason"] = r.var() & 0xFFFFFFFF
        e["late"] = r.var() if e["reason"] == 5 else 0
        e["delay"] = r.var()
        e["pairs"] = [[r.var() & 0xFFFFFFFF, r.var() & 0xFFFFFFFF] for _ in range(r.var())]
    return e


def decode(payload, seq):
    r = Rd(payload)
    first = payload[0]
    if first >> 6 == 2:
        hi, n = 2, 4
    elif first >> 6 == 3:
        hi, n = 6, 8
    else:
        raise ValueError("not an MXTP payload")
    pn = int.from_bytes(payload[:hi] + b"\0\0", "big") & ((1 << (8 * n - 2)) - 1) | seq
    r.p = hi
    pkt = {"pn": pn, "service": r.text(), "elements": []}
    words = [r.u16()]
    while words[-1] & 0x8000:
        words.append(r.u16())
    for t in range(15, 0, -1):
        if words[0] & (1 << (t - 1)):
            length = r.var()
            if t not in DEFINED:
                r.take(length)
            else:
                count = r.var() if t in STREAM_TYPES else 1
                for _ in range(count):
                    pkt["elements"].append(dec_elem(t, r))
        if r.p >= len(payload):
            break
    for w in words[1:]:
        for bit in range(14, -1, -1):
            if w & (1 << bit):
                r.take(r.var())
    if r.p != len(payload):
        raise ValueError("bytes left over")
    return pkt


def cut(reason):
    return reason.encode("latin-1")[:15] + b"\0"


def enc_elem(e):
    t = e["type"]
    if t == 1:
        flags = e["flags"] | (0x01 if e["media_time"] > 0 else 0)
        out = venc(e["stream_id"]) + struct.pack(">B", flags)
        if flags & 0x20:
            so = venc(e["source_offset"])
            out += venc(len(so)) + so
        for bit in (0x10, 0x08, 0x04, 0x02):
            if flags & bit:
                out += venc(0)
        if flags & 0x01:
            mt = venc(e["media_time"])
            out += venc(len(mt)) + mt
        data = bytes.fromhex(e["data"])
        return out + venc(e["offset"]) + venc(len(data)) + data
    if t == 2:
        return venc(e["stream_id"]) + struct.pack(">B", e["dir"] if e["dir"] in (1, 2) else 0) + cut(e["reason"])
    if t == 3:
        out = venc(e["stream_id"]) + struct.pack(">B", e["dir"] if e["dir"] in (1, 2) else 0)
        out += venc(e["offset"]) + venc(e["ctrl"])
        if e["ctrl"] == 8:
            out += venc(e["ssrc"]) + venc(1 if e["remain"] else 0) + venc(e["source_offset"]) + cut(e["reason"])
        elif e["ctrl"] == 9:
            out += venc(e["ssrc"]) + venc(e["source_offset"])
        return out
    if t == 9:
        return venc(e["orig"])
    if t == 10:
        return venc(e["mad"])
    if t == 11:
        return venc(1 if e["enable"] else 0)
    if t == 12:
        return venc(e["stream_id"])
    if t == 13:
        return venc(e["stream_id"]) + venc(e["max"])
    if t == 15:
        out = venc(e["largest"]) + venc(e["reason"])
        if e["reason"] == 5:
            out += venc(e["late"])
        out += venc(e["delay"]) + venc(len(e["pairs"]))
        for g, a in e["pairs"]:
            out += venc(g) + venc(a)
        return out
    raise ValueError("type %d" % t)


def encode(pkt):
    pn = pkt["pn"]
    full = venc(pn, 4 if pn < (1 << 30) else 8)
    out = full[:-2] + pkt["service"].encode("latin-1") + b"\0"
    groups = {}
    for e in pkt["elements"]:
        groups.setdefault(e["type"], []).append(enc_elem(e))
    flags = 0
    for t in groups:
        flags |= 1 << (t - 1)
    out += struct.pack(">H", flags)
    for t in range(15, 0, -1):
        if t not in groups:
            continue
        body = b"".join(groups[t])
        if t in STREAM_TYPES:
            cnt = venc(len(groups[t]))
            out += venc(len(body) + len(cnt)) + cnt + body
        else:
            out += venc(len(body)) + body
    return out, pn & 0xFFFF


def normalise(pkt):
    # The media time a writer puts on the wire sets the timestamp flag.
    for e in pkt["elements"]:
        if e["type"] == 1 and e["media_time"] > 0:
            e["flags"] |= 0x01
    return pkt


def decode_only(src, dst):
    lines = []
    for c in json.load(open(src)):
        try:
            pkt = decode(bytes.fromhex(c["payload"]), c["seq"])
        except (ValueError, IndexError, struct.error) as e:
            lines.append("error %s" % e)
            continue
        words = [str(pkt["pn"]), ",".join(str(e["type"]) for e in pkt["elements"]) or "-"]
        for e in pkt["elements"]:
            if e["type"] == 1:
                words.append("%d:%d:%s" % (e["stream_id"], e["offset"], e["data"]))
        lines.append(" ".join(words))
    with open(dst, "w") as f:
        f.write("\n".join(lines) + "\n")
    return 0


def main():
    if sys.argv[1] == "--decode":
        return decode_only(sys.argv[2], sys.argv[3])
    cases = json.load(open(sys.argv[1]))
    built = []
    for i, c in enumerate(cases):
        want = normalise(c["packet"])
        got = decode(bytes.fromhex(c["payload"]), c["seq"])
        if got != want:
            print("case %d: decoded %s\n  expected %s" % (i, json.dumps(got), json.dumps(want)))
            return 1
        payload, seq = encode(c["packet"])
        if payload.hex() != c["payload"] or seq != c["seq"]:
            print("case %d: built %s (seq %d), ours %s (seq %d)" % (i, payload.hex(), seq, c["payload"], c["seq"]))
            return 1
        built.append({"seq": seq, "payload": payload.hex()})
    json.dump(built, open(sys.argv[2], "w"))
    print("%d packets agree" % len(cases))
    return 0


if __name__ == "__main__":
    sys.exit(main())
