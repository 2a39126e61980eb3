#!/usr/bin/env python3
"""Writes small uncompressed Microsoft cabinets for the tests, including ones
that a cabinet library must refuse (a file continued into a next cabinet or
from a previous one).

usage: make_cabinet.py OUT [--next NAME] [--prev NAME] [--reserve H,F,D] [--decoy]
                        NAME=FILE[:FOLDER[:ATTRIBS]]...
FOLDER is the file entry's folder number (0, or 0xFFFD / 0xFFFE / 0xFFFF for
continued files); ATTRIBS the attribute bits (default 0x20). --reserve adds
reserved areas of H bytes to the header, F bytes to the folder entry and D
bytes to every data block. --decoy appends a second copy of the file entries,
all in folder 0, and points the header's file-entry offset at it, while the
real entries stay behind the folder entry.
"""
import struct
import sys

FLAG_PREV, FLAG_NEXT, FLAG_RESERVE = 0x1, 0x2, 0x4


def build(entries, prev_name=None, next_name=None, reserve=None, decoy=False):
    flags = 0
    extra = b''
    folder_reserve = data_reserve = 0
    if reserve:
        flags |= FLAG_RESERVE
        header_reserve, folder_reserve, data_reserve = reserve
        extra += struct.pack('<HBB', header_reserve, folder_reserve, data_reserve) + b'\xAA' * header_reserve
    if prev_name:
        flags |= FLAG_PREV
        extra += prev_name.encode() + b'\0' + b'disk1\0'
    if next_name:
        flags |= FLAG_NEXT
        extra += next_name.encode() + b'\0' + b'disk2\0'
    data = b''
    files = b''
    decoys = b''
    for name, content, folder, attribs in entries:
        files += struct.pack('<IIHHHH', len(content), len(data), folder, 0x5A21, 0x6000, attribs)
        files += name.encode() + b'\0'
        decoys += struct.pack('<IIHHHH', len(content), len(data), 0, 0x5A21, 0x6000, attribs)
        decoys += name.encode() + b'\0'
        data += content
    header_size = 36 + len(extra)
    files_offset = header_size + 8 + folder_reserve
    data_offset = files_offset + len(files)
    blocks = b''
    count = 0
    for start in range(0, max(len(data), 1), 32768):
        chunk = data[start:start + 32768]
        blocks += struct.pack('<IHH', 0, len(chunk), len(chunk)) + b'\xBB' * data_reserve + chunk
        count += 1
    total = data_offset + len(blocks)
    if decoy:
        files_offset = total
        total += len(decoys)
    header = b'MSCF' + struct.pack('<IIIIIBBHHHHH', 0, total, 0, files_offset, 0, 3, 1, 1,
                                   len(entries), flags, 0x1234, 1 if prev_name else 0)
    folder = struct.pack('<IHH', data_offset, count, 0) + b'\xCC' * folder_reserve  # no compression
    return header + extra + folder + files + blocks + (decoys if decoy else b'')


def main(argv):
    out = argv[1]
    prev_name = next_name = reserve = None
    decoy = False
    entries = []
    i = 2
    while i < len(argv):
        if argv[i] == '--reserve':
            reserve = tuple(int(x) for x in argv[i + 1].split(','))
            i += 2
            continue
        if argv[i] == '--decoy':
            decoy = True
            i += 1
            continue
        if argv[i] == '--next':
            next_name = argv[i + 1]
            i += 2
            continue
        if argv[i] == '--prev':
            prev_name = argv[i + 1]
            i += 2
            continue
        name, spec = argv[i].split('=', 1)
        parts = spec.split(':')
        folder = int(parts[1], 0) if len(parts) > 1 else 0
        attribs = int(parts[2], 0) if len(parts) > 2 else 0x20
        with open(parts[0], 'rb') as f:
            entries.append((name, f.read(), folder, attribs))
        i += 1
    with open(out, 'wb') as f:
        f.write(build(entries, prev_name, next_name, reserve, decoy))


if __name__ == '__main__':
    main(sys.argv)
