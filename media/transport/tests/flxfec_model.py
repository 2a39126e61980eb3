#!/usr/bin/env python3
"""A model of the FlexFEC repair packets the encoder must write, computed
from the grid's definition (each repair packet as the XOR of its member
packets, not incrementally).

  flxfec_model.py MODE W H OPS SOURCES OUT

MODE 0 flexible, 1 fixed; OPS a string of 'a' (add the next source packet)
and 'f' (flush with the last packet added). SOURCES holds the source
packets (records of a 16-bit big-endian length and the bytes); OUT gets one
record per repair packet: the 16-bit index of the operation that emitted
it, then the packet as a length record.
"""
import struct
import sys


def read_records(path):
    data = open(path, "rb").read()
    out, pos = [], 0
    while pos < len(data):
        n = struct.unpack(">H", data[pos:pos + 2])[0]
        out.append(data[pos + 2:pos + 2 + n])
        pos += 2 + n
    return out


def xor_into(dst, src):
    for i, b in enumerate(src):
        dst[i] ^= b


def repair(mode, members, snb, l, d):
    """The repair packet of `members` (source RTP packets)."""
    b0 = b1 = length = ts = 0
    payload = bytearray(max(len(p) for p in members) - 12)
    for p in members:
        b0 ^= p[0]
        b1 ^= p[1]
        length ^= len(p)
        ts ^= struct.unpack(">I", p[4:8])[0]
        xor_into(payload, p[12:])
    b0 = (b0 & 0x3F) | (0x40 if mode == 1 else 0)
    base = bytes([b0, b1]) + struct.pack(">HI", length, ts)
    if mode == 1:
        first_seq = struct.unpack(">H", members[0][2:4])[0]
        return base + struct.pack(">HBB", first_seq, l, d) + bytes(payload)
    bits = [((struct.unpack(">H", p[2:4])[0] - snb) & 0xFFFF) for p in members]
    bits = [b for b in bits if b < 110]
    top = max(bits)
    size = 12 if top < 15 else (16 if top < 46 else 24)
    # The mask as one bit string after SN base, continuation bits in place.
    nbits = {12: 16, 16: 48, 24: 112}[size]
    mask = [0] * nbits
    for b in bits:
        pos = b + 1 if b < 15 else (b + 2 if b < 46 else b + 2)
        mask[pos] = 1
    if size >= 16:
        mask[0] = 1
    if size == 24:
        mask[16] = 1
    mb = bytes(int("".join(map(str, mask[i:i + 8])), 2) for i in range(0, nbits, 8))
    return base + struct.pack(">H", snb) + mb + bytes(payload)


def main(argv):
    mode, w, h = int(argv[1]), int(argv[2]), int(argv[3])
    ops, sources = argv[4], read_records(argv[5])
    wh = w * h
    block = []  # packets of the current block, by index
    cnt = 0
    snb = 0
    emitted_rows = set()
    out = []
    src_i = 0
    last = None
    for op_i, op in enumerate(ops):
        if op == "a":
            p = sources[src_i]
            src_i += 1
            last = p
            if cnt == 0:
                block = []
                emitted_rows = set()
                snb = struct.unpack(">H", p[2:4])[0]
            idx = cnt
            block.append(p)
            row, col = idx // w, idx % w
            cnt = (cnt + 1) % wh
            if row == h - 1 and h > 1:
                members = [block[r * w + col] for r in range(h)]
                out.append((op_i, repair(mode, members, snb, w, h)))
            elif w > 1 and (idx + 1) % w == 0 and cnt != 0:
                out.append((op_i, repair(mode, block[row * w:row * w + w], snb, w, 1 if h > 1 else 0)))
                emitted_rows.add(row)
        else:
            n = cnt
            if n > 0 and n % w == 0:
                continue
            idx = n - 1 if n > 0 else wh - 1
            if idx % w == 0:
                out.append((op_i, bytes([(last[0] & 0x3F) | 0x80]) + last[1:]))
                continue
            row = idx // w
            if row in emitted_rows:
                continue
            members = block[row * w:idx + 1]
            out.append((op_i, repair(mode, members, snb, n % w or w, 1 if h > 1 else 0)))
            emitted_rows.add(row)
            cnt = 0
    with open(argv[6], "wb") as f:
        for op_i, p in out:
            f.write(struct.pack(">HH", op_i, len(p)) + p)
    print("repair=%d" % len(out))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
