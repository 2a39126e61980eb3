"""SRTP on the wire: the server's pcap, read with tshark as RTP on UDP port
5004, against the senders' RTP media logs in the CIR1 container.

CIR1 (big-endian): a 32-byte file header (magic "ric!", version u32, tag,
reserved, start time i64, reserved) or none (version 0); then records of
payload length u32, payload type u8 (0 RTP, 1 audio, 2 video, 3 data), 3
reserved bytes, SSRC u32, time in us u32; from version 2 the media time in
ns (i64); from version 3 the time in ns since the start (i64); then a
payload header (audio 16, video 12, data 40 bytes, RTP none) and the
payload. An RTP record's payload is the whole RTP packet.
"""
import os
import struct
import subprocess

MAGIC = b"ric!"
PAYLOAD_HDR = {0: 0, 1: 16, 2: 12, 3: 40}
AUTH_TAG = 10  # the 80-bit authentication tag of the SRTP suites in use


def read_cir1(path):
    """Records of a CIR1 file: dicts with type, ssrc, time_ns and payload.
    A record cut short by the end of the file ends the list."""
    with open(path, "rb") as f:
        data = f.read()
    pos, version = 0, 0
    if len(data) >= 32 and data[:4] == MAGIC:
        version = struct.unpack(">I", data[4:8])[0]
        pos = 32
    common = 32 if version >= 3 else 24 if version >= 2 else 16
    out = []
    while pos + common <= len(data):
        length, ptype, ssrc, time_us = struct.unpack(">IB3xII", data[pos:pos + 16])
        time_ns = time_us * 1000
        if version >= 3:
            time_ns = struct.unpack(">q", data[pos + 24:pos + 32])[0]
        ph = PAYLOAD_HDR.get(ptype)
        if ph is None:
            break
        start = pos + common + ph
        if start + length > len(data):
            break
        out.append({"type": ptype, "ssrc": ssrc, "time_ns": time_ns, "payload": data[start:start + length]})
        pos = start + length
    return out


def is_cir1(path):
    try:
        with open(path, "rb") as f:
            return f.read(4) == MAGIC
    except OSError:
        return False


def parse_rtp(packet):
    """(ssrc, pt, seq, ts, header_len) of an RTP packet, or None."""
    if len(packet) < 12 or packet[0] >> 6 != 2:
        return None
    cc = packet[0] & 0x0F
    hl = 12 + 4 * cc
    if packet[0] & 0x10:
        if len(packet) < hl + 4:
            return None
        hl += 4 + 4 * struct.unpack(">H", packet[hl + 2:hl + 4])[0]
    if hl > len(packet):
        return None
    pt = packet[1] & 0x7F
    seq, ts, ssrc = struct.unpack(">HII", packet[2:12])
    return ssrc, pt, seq, ts, hl


def logged_packets(paths):
    """{(ssrc, pt, seq, ts): [payload bytes after the RTP header, ...]} of
    the RTP records of the given CIR1 logs, and the per-record list
    (time_ns, ssrc, pt, seq, length) for the per-second figures."""
    table, records = {}, []
    for path in paths:
        for rec in read_cir1(path):
            if rec["type"] != 0:
                continue
            head = parse_rtp(rec["payload"])
            if head is None:
                continue
            ssrc, pt, seq, ts, hl = head
            table.setdefault((ssrc, pt, seq, ts), []).append(rec["payload"][hl:])
            records.append((rec["time_ns"], ssrc, pt, seq, len(rec["payload"])))
    return table, records


def logged_points(paths):
    """(time_s, ssrc, pt, ts) of every RTP record of the given CIR1 logs."""
    out = []
    for path in paths:
        for rec in read_cir1(path):
            head = parse_rtp(rec["payload"]) if rec["type"] == 0 else None
            if head is not None:
                out.append((rec["time_ns"] / 1e9, head[0], head[1], head[3]))
    return out


def wire_packets(pcap):
    """RTP packets of the pcap as tshark reads them on UDP port 5004: a list
    of (time_s, ssrc, pt, seq, ts, payload bytes)."""
    fields = ["frame.time_relative", "rtp.ssrc", "rtp.p_type", "rtp.seq", "rtp.timestamp", "rtp.payload"]
    cmd = ["tshark", "-n", "-r", str(pcap), "-d", "udp.port==5004,rtp", "-Y", "rtp && udp.dstport==5004",
           "-T", "fields", "-E", "separator=\t"]
    for f in fields:
        cmd += ["-e", f]
    out = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout
    pkts = []
    for line in out.splitlines():
        parts = line.split("\t")
        if len(parts) < 6 or not parts[1]:
            continue
        payload = bytes.fromhex(parts[5].replace(":", "")) if parts[5] else b""
        pkts.append((float(parts[0]), int(parts[1], 0), int(parts[2]), int(parts[3]), int(parts[4]), payload))
    return pkts


def pcap_hops(pcap):
    """What tshark reads of the server's two sides in its pcap: {"received":
    {party: datagrams}, "forwarded": {party: datagrams}}, RTP and RTCP, by
    the server's ports (5004, 5005) and each party's (15004/15005 the
    initiator, 25004/25005 the responder); "received" is keyed by the
    sender, "forwarded" by the receiver."""
    cmd = ["tshark", "-n", "-r", str(pcap), "-Y", "udp", "-T", "fields", "-E", "separator=\t",
           "-e", "udp.srcport", "-e", "udp.dstport"]
    out = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout
    party = {15004: "initiator", 15005: "initiator", 25004: "responder", 25005: "responder"}
    hops = {"received": {"initiator": 0, "responder": 0}, "forwarded": {"initiator": 0, "responder": 0}}
    for line in out.splitlines():
        parts = line.split("\t")
        if len(parts) != 2 or not parts[0].isdigit() or not parts[1].isdigit():
            continue
        src, dst = int(parts[0]), int(parts[1])
        if dst in (5004, 5005) and src in party:
            hops["received"][party[src]] += 1
        elif src in (5004, 5005) and dst in party:
            hops["forwarded"][party[dst]] += 1
    return hops


def check(pcap, cir1_paths, wire=None):
    """Every media packet on the wire must be one of the logged packets
    (same SSRC, payload type, sequence number and timestamp) with a payload
    10 bytes longer and different from the logged one. Packets of a logged
    stream with a payload type its log never holds are the stream's
    protection packets (FEC, resends), made after the point the log is
    taken: they are counted apart and not held against the check. `wire`:
    the pcap's packets when the caller has read them already."""
    table, _ = logged_packets(cir1_paths)
    if wire is None:
        wire = wire_packets(pcap)
    logged_pts = {}
    for ssrc, pt, _, _ in table:
        logged_pts.setdefault(ssrc, set()).add(pt)
    res = {"wire_packets": len(wire), "logged_packets": sum(len(v) for v in table.values()),
           "unmatched": 0, "wrong_length": 0, "plain_payload": 0, "unmatched_pts": {}, "protection_packets": {}}
    for _, ssrc, pt, seq, ts, payload in wire:
        logged = table.get((ssrc, pt, seq, ts))
        if not logged and ssrc in logged_pts and pt not in logged_pts[ssrc]:
            res["protection_packets"][str(pt)] = res["protection_packets"].get(str(pt), 0) + 1
            continue
        if not logged:
            res["unmatched"] += 1
            res["unmatched_pts"][str(pt)] = res["unmatched_pts"].get(str(pt), 0) + 1
            continue
        if not any(len(payload) == len(p) + AUTH_TAG for p in logged):
            res["wrong_length"] += 1
        elif any(p and payload[:len(p)] == p for p in logged if len(payload) == len(p) + AUTH_TAG):
            res["plain_payload"] += 1
    res["passed"] = bool(wire) and res["unmatched"] == 0 and res["wrong_length"] == 0 and res["plain_payload"] == 0
    return res


def find_cir1(root):
    """Every CIR1 file under root."""
    found = []
    for base, _, files in os.walk(root):
        for name in files:
            path = os.path.join(base, name)
            if is_cir1(path):
                found.append(path)
    return sorted(found)


def rtp_logs(root):
    """The send streams' logs taken after the RTP node (before protection
    and SRTP): ATXN.rtp_encoder.* and VTXN.rtp_encoder.*."""
    return [p for p in find_cir1(root) if os.path.basename(p)[1:].startswith("TXN.rtp_encoder.")]


def output_logs(root):
    """The send streams' logs of what they hand to the network (every
    datagram: media, FEC and resends, after SRTP): ATXS.* and VTXS.*."""
    return [p for p in find_cir1(root) if os.path.basename(p)[1:].startswith("TXS.")]
