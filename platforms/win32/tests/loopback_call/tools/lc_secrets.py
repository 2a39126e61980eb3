"""The secret scan: no log may hold the API key, a call token or an SRTP key
block, neither as it is nor in hex nor in Base64 (at any of the three byte
alignments a Base64 text can give it)."""
import base64
import binascii
import os


def forms(secret):
    """The byte strings whose presence in a log shows the secret."""
    raw = secret if isinstance(secret, bytes) else secret.encode()
    out = {raw, binascii.hexlify(raw), binascii.hexlify(raw).upper()}
    for pad in range(3):
        enc = base64.b64encode(b"\0" * pad + raw)
        # Drop the characters the padding bytes and the partial last group
        # touch, so the rest appears in any Base64 text holding the secret.
        head = (pad * 4 + 2) // 3
        tail = (len(raw) + pad) % 3
        body = enc[head:len(enc) - (4 if tail else 0)]
        if len(body) >= 8:
            out.add(body)
    # A key block given in Base64 also shows up decoded.
    try:
        dec = base64.b64decode(raw, validate=True)
        if len(dec) >= 8:
            out |= {dec, binascii.hexlify(dec), binascii.hexlify(dec).upper()}
    except (binascii.Error, ValueError):
        pass
    return {f for f in out if len(f) >= 8}


def scan(paths, secrets):
    """[(path, secret name, form)] of every secret found in the files."""
    needles = []
    for name, value in secrets.items():
        if value:
            for f in forms(value):
                needles.append((name, f))
    found = []
    for path in paths:
        try:
            with open(path, "rb") as f:
                data = f.read()
        except OSError:
            continue
        for name, f in needles:
            if f in data:
                found.append((str(path), name, f.decode("latin-1")[:16] + "..."))
    return found


def log_files(root, skip=()):
    """Every file under root except the skipped paths (and what lies under a
    skipped folder)."""
    skip = [os.path.abspath(s) for s in skip]
    out = []
    for base, _, files in os.walk(root):
        for name in files:
            path = os.path.abspath(os.path.join(base, name))
            if not any(path == s or path.startswith(s + os.sep) for s in skip):
                out.append(path)
    return sorted(out)
