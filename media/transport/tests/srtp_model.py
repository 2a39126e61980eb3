#!/usr/bin/env python3
"""An RFC 3711 model of SRTP with AES_CM_128_HMAC_SHA1_80, written with the
`cryptography` package, for checking the SRTP nodes from outside.

  srtp_model.py selftest                      key-derivation vectors of RFC 3711 B.3
  srtp_model.py unprotect KEYHEX IN OUT       protected packets -> plain packets
  srtp_model.py protect KEYHEX IN OUT         plain packets -> protected packets

Packet files are records of a 16-bit big-endian length and the bytes. The
streams start with roll-over counter 0 and follow RFC 3711 section 3.3.1's
index estimate, so a sequence-number wrap raises the counter.
"""
import hashlib
import hmac
import struct
import sys

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

TAG_LEN = 10


def aes_ctr(key, iv16, data):
    enc = Cipher(algorithms.AES(key), modes.CTR(iv16)).encryptor()
    return enc.update(data) + enc.finalize()


def derive(master_key, master_salt, label, n, index=0, kdr=0):
    r = index // kdr if kdr else 0
    key_id = (label << 48) | r
    x = int.from_bytes(master_salt, "big") ^ key_id
    return aes_ctr(master_key, (x << 16).to_bytes(16, "big"), b"\0" * n)


class Session:
    def __init__(self, key30):
        mk, ms = key30[:16], key30[16:30]
        self.ck = derive(mk, ms, 0, 16)
        self.ak = derive(mk, ms, 1, 20)
        self.cs = derive(mk, ms, 2, 14)
        self.roc = 0
        self.s_l = None

    def index_of(self, seq):
        if self.s_l is None:
            return self.roc, seq
        v = self.roc
        if self.s_l < 32768:
            if seq - self.s_l > 32768:
                v = (self.roc - 1) % (1 << 32)
        elif self.s_l - 32768 > seq:
            v = (self.roc + 1) % (1 << 32)
        return v, seq

    def update(self, v, seq):
        if self.s_l is None or v > self.roc or (v == self.roc and seq > self.s_l):
            self.roc, self.s_l = v, seq

    def keystream_iv(self, ssrc, index):
        x = (int.from_bytes(self.cs, "big") << 16) ^ (ssrc << 64) ^ (index << 16)
        return (x & ((1 << 128) - 1)).to_bytes(16, "big")

    @staticmethod
    def header_len(pkt):
        cc = pkt[0] & 0x0F
        n = 12 + 4 * cc
        if pkt[0] & 0x10:
            n += 4 + 4 * struct.unpack(">H", pkt[n + 2:n + 4])[0]
        return n

    def tag(self, authed, roc):
        return hmac.new(self.ak, authed + struct.pack(">I", roc), hashlib.sha1).digest()[:TAG_LEN]

    def protect(self, pkt):
        seq, ssrc = struct.unpack(">H", pkt[2:4])[0], struct.unpack(">I", pkt[8:12])[0]
        v, _ = self.index_of(seq)
        self.update(v, seq)
        h = self.header_len(pkt)
        body = aes_ctr(self.ck, self.keystream_iv(ssrc, (v << 16) | seq), pkt[h:])
        out = pkt[:h] + body
        return out + self.tag(out, v)

    def unprotect(self, pkt):
        seq, ssrc = struct.unpack(">H", pkt[2:4])[0], struct.unpack(">I", pkt[8:12])[0]
        v, _ = self.index_of(seq)
        authed, tag = pkt[:-TAG_LEN], pkt[-TAG_LEN:]
        if not hmac.compare_digest(self.tag(authed, v), tag):
            raise ValueError("authentication failed at seq %d" % seq)
        self.update(v, seq)
        h = self.header_len(authed)
        return authed[:h] + aes_ctr(self.ck, self.keystream_iv(ssrc, (v << 16) | seq), authed[h:])


def selftest():
    mk = bytes.fromhex("E1F97A0D3E018BE0D64FA32C06DE4139")
    ms = bytes.fromhex("0EC675AD498AFEEBB6960B3AABE6")
    assert derive(mk, ms, 0, 16).hex().upper() == "C61E7A93744F39EE10734AFE3FF7A087"
    assert derive(mk, ms, 2, 14).hex().upper() == "30CBBC08863D8C85D49DB34A9AE1"
    assert derive(mk, ms, 1, 20).hex().upper() == "CEBE321F6FF7716B6FD4AB49AF256A156D38BAA4"
    print("selftest ok")


def read_records(path):
    data = open(path, "rb").read()
    out, pos = [], 0
    while pos < len(data):
        n = struct.unpack(">H", data[pos:pos + 2])[0]
        out.append(data[pos + 2:pos + 2 + n])
        pos += 2 + n
    return out


def write_records(path, pkts):
    with open(path, "wb") as f:
        for p in pkts:
            f.write(struct.pack(">H", len(p)) + p)


def main(argv):
    if argv[1] == "selftest":
        selftest()
        return 0
    sess = Session(bytes.fromhex(argv[2]))
    pkts = read_records(argv[3])
    fn = sess.protect if argv[1] == "protect" else sess.unprotect
    write_records(argv[4], [fn(p) for p in pkts])
    print("roc=%d" % sess.roc)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
