"""The statistics documents the clients post to "/log": their key order
and the figures the report reads from them."""
import json
import subprocess

# The call-level keys of the document in the order the encoder writes them.
KEY_ORDER = [
    "en", "ca", "eg", "ui", "si", "ci", "cr", "cot", "cs", "rc", "rlr", "cm", "fk", "apv",
    "pi", "psi", "ri", "rsi", "hu", "at", "ar", "cf", "hdn", "vt", "vr", "pt", "pr",
    "tam", "ram", "mch", "psh", "psfh", "vcrsc", "vrd", "md", "pds",
    "ws", "ds", "wv", "dv", "wc", "do", "dc", "wp", "dp", "wr", "wt", "dm", "sz",
]
ALWAYS = ["en", "ca", "eg", "ui", "ci", "cr", "cot", "cs", "rc", "rlr", "cm", "fk", "apv", "cf", "hdn",
          "ws", "ds", "wv", "dv", "wc", "do", "dc", "wp", "dp", "wr", "wt", "sz"]


def keys_with_jq(path):
    """The document's top-level keys in their order, as jq lists them."""
    out = subprocess.run(["jq", "-r", "keys_unsorted | join(\",\")", str(path)],
                         check=True, capture_output=True, text=True).stdout.strip()
    return out.split(",") if out else []


# The SDK core adds its own counters behind the engine's document.
CORE_ADDITION = "_kit"


def check_key_order(keys, comm_type=1):
    """Problems of a document's key list: unknown keys, keys out of order, a
    key that is always written but missing, the peer id of a 1:1 call. The
    SDK core's addition may follow the engine's keys, as the last key."""
    problems = []
    if CORE_ADDITION in keys:
        if keys.index(CORE_ADDITION) != len(keys) - 1:
            problems.append("%s before the engine's last key" % CORE_ADDITION)
        keys = [k for k in keys if k != CORE_ADDITION]
    unknown = [k for k in keys if k not in KEY_ORDER]
    if unknown:
        problems.append("unknown keys " + ",".join(unknown))
    ranks = [KEY_ORDER.index(k) for k in keys if k in KEY_ORDER]
    for a, b in zip(ranks, ranks[1:]):
        if b <= a:
            problems.append("%s after %s" % (KEY_ORDER[b], KEY_ORDER[a]))
    required = ALWAYS + (["pi"] if comm_type == 1 else ["ri"] if comm_type == 2 else [])
    missing = [k for k in required if k not in keys]
    if missing:
        problems.append("missing " + ",".join(missing))
    return problems


def _get(doc, *path, default=None):
    for p in path:
        if not isinstance(doc, dict) or p not in doc:
            return default
        doc = doc[p]
    return doc


def _ratio(v):
    """A loss figure as a fraction: values above 1 are taken as percent."""
    if v is None:
        return None
    v = float(v)
    return v / 100.0 if v > 1.0 else v


def figures(doc):
    """The report's figures of one side's document (its receive blocks and
    its send counters); missing figures are None."""
    f = {
        "role": _get(doc, "cr"),
        "release_code": _get(doc, "rc"),
        "duration_s": float(_get(doc, "cs", default="0") or 0),
        "audio_sent_packets": _get(doc, "at", "rpt", "sp"),
        "audio_sent_kb": _get(doc, "at", "rpt", "sb"),
        "video_sent_packets": _get(doc, "vt", "rpt", "sp"),
        "video_sent_kb": _get(doc, "vt", "rpt", "sb"),
        "audio_fec_send_bitrate": _get(doc, "at", "fct", "ss"),
        "video_fec_send_bitrate": _get(doc, "vt", "fct", "ss"),
        "audio_received_packets": _get(doc, "ar", "rpr", "rcp"),
        "audio_duplicated": _get(doc, "ar", "rpr", "cpd"),
        "audio_loss": _ratio(_get(doc, "ar", "rpr", "pl")),
        "audio_fec_bitrate": _get(doc, "ar", "fcr", "rcs"),
        "audio_fec_restored_rate": _get(doc, "ar", "fcr", "rtr"),
        "audio_discard_ratio": _get(doc, "ar", "afsb", "tdr"),
        "audio_jitter_ms": _get(doc, "ar", "ntr", "xo", "ag"),
        "audio_rtt_ms": _get(doc, "ar", "rtt", "ag"),
        "video_received_packets": _get(doc, "vr", "rpr", "rcp"),
        "video_loss": _ratio(_get(doc, "vr", "rpr", "pl")),
        "video_fec_bitrate": _get(doc, "vr", "fcr", "rcs"),
        "video_fec_restored_rate": _get(doc, "vr", "fcr", "rtr"),
        "video_retrans_requests": _get(doc, "vr", "vir", "fsb", "crq"),
        "video_retrans_restored": _get(doc, "vr", "vir", "fsb", "crr"),
        "video_jitter_ms": _get(doc, "vr", "vir", "fsb", "but", "ag"),
        "video_rtt_ms": _get(doc, "vr", "rtt", "ag"),
        "video_decoded_frames": _get(doc, "vr", "vir", "vd", "cnd"),
    }
    rtts = [_get(v, "rtt", "ag") for v in (_get(doc, "cf", default={}) or {}).values()]
    rtts = [r for r in rtts if r is not None]
    f["cc_rtt_ms"] = sum(rtts) / len(rtts) if rtts else None
    # The receive counters sit behind the FEC receiver, and resent video
    # packets enter where the first copies did: the documents' packets
    # include what FEC restored and what was resent, so their loss is the
    # loss after recovery as it stands.
    f["audio_loss_after"] = f["audio_loss"]
    f["video_loss_after"] = f["video_loss"]
    return f


def audio_played_share(receiver, sender):
    """Share of the sender's 20-ms audio frames (one per packet) that the
    receiver played from received or recovered data: the packets it counted
    once (the FEC receiver's restored ones among them), less those the frame
    buffer discarded, over the packets sent."""
    sent = sender.get("audio_sent_packets")
    got = receiver.get("audio_received_packets")
    if not sent or got is None:
        return None
    unique = got - (receiver.get("audio_duplicated") or 0)
    discarded = float(receiver.get("audio_discard_ratio") or 0.0)
    return min(1.0, unique * (1.0 - discarded) / sent)


def load(path):
    with open(path) as f:
        return json.load(f)
