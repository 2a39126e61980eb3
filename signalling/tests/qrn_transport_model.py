#!/usr/bin/env python3
"""Independent model of signalling packet protection, for the transport tests.

Reads one JSON object on standard input:
  secret    hex, the elliptic-curve shared secret (x coordinate)
  recv_pub  hex, the receiver's compressed public key (A)
  send_pub  hex, the sender's compressed public key (B)
  packet    hex, one protected packet that carries a security spec
  roc       the receiver's roll-over counter for this packet (default 0)
Writes one JSON object: the derived keys, whether the tag verifies, the
sequence number and the decrypted first chunk (AES-128-CTR through the
openssl command line tool).

Key derivation, written from the wire rules and not from the C++ code:
  H by KDF type: 5 SHA-256, 6 SHA-512
  expand(H, ikm, salt, info, n): prk = HMAC(salt, ikm); blocks HMAC(prk, info | BE32(i)), i = 0, 1, ...
  M = expand(H, secret, A, B, h)           (h = digest size)
  K = expand(H, M, nonce, BE16(kdf info), 64)[:64]
  AES key K[0:16], IV base K[16:32], authentication key K[32:64]
  IV[2i] = base[2i] ^ seq_hi ^ roc_hi, IV[2i+1] = base[2i+1] ^ seq_lo ^ roc_lo
  tag = first h/2 bytes of HMAC(auth hash, auth key, packet without the tag)
"""
import hashlib
import hmac
import json
import struct
import subprocess
import sys

# SHA-1 is left out: the system's HMAC-SHA-1 uses a 40-byte block, which
# Python's hmac module does not offer.
HASHES = {2: hashlib.sha256, 3: hashlib.sha512}
KDF_HASH = {5: hashlib.sha256, 6: hashlib.sha512}


def expand(h, ikm, salt, info, length):
    prk = hmac.new(salt, ikm, h).digest()
    out = b""
    i = 0
    while len(out) < length:
        out += hmac.new(prk, info + struct.pack(">I", i), h).digest()
        i += 1
    return out


def aes_ctr(key, iv, data):
    r = subprocess.run(["openssl", "enc", "-aes-128-ctr", "-K", key.hex(), "-iv", iv.hex(), "-nopad"],
                       input=data, stdout=subprocess.PIPE, check=True)
    return r.stdout


def main():
    req = json.load(sys.stdin)
    secret = bytes.fromhex(req["secret"])
    a = bytes.fromhex(req["recv_pub"])
    b = bytes.fromhex(req["send_pub"])
    pkt = bytes.fromhex(req["packet"])
    roc = int(req.get("roc", 0))

    word = struct.unpack(">I", pkt[:4])[0]
    sig, ver, spec_flag = word >> 30, (word >> 28) & 3, (word >> 27) & 1
    length, seq = (word >> 16) & 0x7FF, word & 0x3FFF
    assert sig == 3 and ver == 1 and spec_flag == 1 and length == len(pkt) - 4
    spec = pkt[4:60]
    kdf_type, auth_type = spec[0], spec[1]
    kdf_info = spec[2:4]
    nonce = spec[4:20]

    h = KDF_HASH[kdf_type]
    master = expand(h, secret, a, b, h().digest_size)[: h().digest_size]
    block = expand(h, master, nonce, kdf_info, 64)[:64]
    aes_key, iv_base, auth_key = block[:16], block[16:32], block[32:64]

    auth_hash = HASHES[auth_type]
    t = auth_hash().digest_size // 2
    tag = hmac.new(auth_key, pkt[:-t], auth_hash).digest()[:t]
    tag_ok = hmac.compare_digest(tag, pkt[-t:])

    s = struct.pack(">H", seq)
    r = struct.pack(">H", roc)
    iv = bytes(iv_base[i] ^ s[i & 1] ^ r[i & 1] for i in range(16))
    chunk = struct.unpack(">H", pkt[60:62])[0]
    ctype, enc, clen = chunk >> 12, (chunk >> 11) & 1, chunk & 0x7FF
    body = pkt[62:62 + clen]
    plain = aes_ctr(aes_key, iv, body) if enc else body

    json.dump({"kdf_type": kdf_type, "auth_type": auth_type, "seq": seq, "aes_key": aes_key.hex(),
               "iv_base": iv_base.hex(), "auth_key": auth_key.hex(), "tag_ok": tag_ok, "chunk_type": ctype,
               "encrypted": enc, "plain": plain.hex()}, sys.stdout)


if __name__ == "__main__":
    main()
