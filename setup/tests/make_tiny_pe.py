#!/usr/bin/env python3
"""Writes a tiny 32-bit PE program (one .text section that returns) for the
signature tests: make_tiny_pe.py OUT"""
import struct
import sys

FILE_ALIGN = 0x200


def build():
    dos = bytearray(0x40)
    dos[0:2] = b'MZ'
    struct.pack_into('<I', dos, 0x3C, 0x40)
    coff = struct.pack('<HHIIIHH', 0x14C, 1, 0, 0, 0, 0xE0, 0x0102)
    opt = struct.pack('<HBBIIIIIIIIIHHHHHHIIIIHHIIIIII',
                      0x10B, 14, 0, FILE_ALIGN, 0, 0, 0x1000, 0x1000, 0x2000,
                      0x400000, 0x1000, FILE_ALIGN, 6, 0, 0, 0, 6, 0, 0,
                      0x2000, FILE_ALIGN, 0, 3, 0x8540, 0x100000, 0x1000, 0x100000, 0x1000, 0, 16)
    opt += bytes(16 * 8)  # data directories, all empty
    section = struct.pack('<8sIIIIIIHHI', b'.text', 0x10, 0x1000, FILE_ALIGN, FILE_ALIGN,
                          0, 0, 0, 0, 0x60000020)
    headers = bytes(dos) + b'PE\0\0' + coff + opt + section
    headers += bytes(FILE_ALIGN - len(headers))
    text = b'\x31\xC0\xC3' + bytes(range(32, 96))  # xor eax,eax; ret; then some bytes
    text += bytes(FILE_ALIGN - len(text))
    return headers + text


if __name__ == '__main__':
    with open(sys.argv[1], 'wb') as f:
        f.write(build())
