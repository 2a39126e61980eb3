"""Video inputs and checks of the loopback call: the I420 source sequence,
the frame-number stamp, received-frame dumps, PSNR against the matching
source frames (ffmpeg's psnr filter), PNG frames and a WebM file.

Stamp: 16 blocks of 16x16 luma pixels in a row at the top-left of a 640x480
frame (block i at x = 16 i, y = 0..15), white (235) where bit i of the frame
number is 1 and black (16) where it is 0, their chroma 128.
"""
import os
import re
import subprocess

import numpy as np

WIDTH, HEIGHT = 640, 480
BLOCK = 16
BITS = 16
WHITE, BLACK = 235, 16


def frame_bytes(width, height):
    return width * height + 2 * ((width + 1) // 2) * ((height + 1) // 2)


def make_source(path, frames, width=WIDTH, height=HEIGHT, rate=30):
    subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    "testsrc2=size=%dx%d:rate=%d" % (width, height, rate), "-frames:v", str(frames),
                    "-pix_fmt", "yuv420p", "-f", "rawvideo", str(path)], check=True)


def split(frame, width, height):
    """Y, U, V planes of one I420 frame (bytes or array) as 2-D arrays."""
    a = np.frombuffer(frame, dtype=np.uint8) if isinstance(frame, (bytes, bytearray)) else frame
    cw, ch = (width + 1) // 2, (height + 1) // 2
    y = a[:width * height].reshape(height, width)
    u = a[width * height:width * height + cw * ch].reshape(ch, cw)
    v = a[width * height + cw * ch:width * height + 2 * cw * ch].reshape(ch, cw)
    return y, u, v


def stamp(frame, number, width=WIDTH, height=HEIGHT):
    """A copy of the frame with `number` stamped in (what the sender does)."""
    a = np.array(np.frombuffer(bytes(frame), dtype=np.uint8))
    y, u, v = split(a, width, height)
    for i in range(BITS):
        y[0:BLOCK, BLOCK * i:BLOCK * (i + 1)] = WHITE if (number >> i) & 1 else BLACK
        u[0:BLOCK // 2, BLOCK * i // 2:BLOCK * (i + 1) // 2] = 128
        v[0:BLOCK // 2, BLOCK * i // 2:BLOCK * (i + 1) // 2] = 128
    return a.tobytes()


def read_stamp(frame, width, height):
    """(number, margin) read from the stamp of a frame of any size (a frame
    smaller than 640x480 carries the stamp scaled by the same factor). Each
    block's inner half is averaged; the margin is the smallest distance of a
    block mean from the black/white threshold (small: an unreliable read)."""
    y, _, _ = split(frame, width, height)
    sx, sy = width / WIDTH, height / HEIGHT
    threshold = (WHITE + BLACK) / 2
    number, margin = 0, 255.0
    for i in range(BITS):
        x0, x1 = BLOCK * (i + 0.25) * sx, BLOCK * (i + 0.75) * sx
        y0, y1 = BLOCK * 0.25 * sy, BLOCK * 0.75 * sy
        xa, xb = int(x0), max(int(x0) + 1, int(round(x1)))
        ya, yb = int(y0), max(int(y0) + 1, int(round(y1)))
        mean = float(y[ya:yb, xa:xb].mean())
        if mean > threshold:
            number |= 1 << i
        margin = min(margin, abs(mean - threshold))
    return number, margin


def read_dump(path):
    """Frames of a received dump: list of (t_ms, width, height, offset),
    from DUMP.txt's lines "<t_ms> <width> <height>"; frames beyond the
    dump's end are left out."""
    size = os.path.getsize(path) if os.path.exists(path) else 0
    out, pos = [], 0
    index = str(path) + ".txt"
    if not os.path.exists(index):
        return out
    with open(index) as f:
        lines = f.read().splitlines()
    for line in lines:
        parts = line.split()
        if len(parts) < 3:
            continue
        t, w, h = int(float(parts[0])), int(parts[1]), int(parts[2])
        n = frame_bytes(w, h)
        if pos + n > size:
            break
        out.append((t, w, h, pos))
        pos += n
    return out


def read_sent(path):
    """{seq: t_ms} of a sender's SENT.txt."""
    sent = {}
    if os.path.exists(path):
        with open(path) as f:
            lines = f.read().splitlines()
        for line in lines:
            parts = line.split()
            if len(parts) >= 2:
                sent[int(parts[0])] = int(float(parts[1]))
    return sent


def video_timestamps(points, rate=90000):
    """The distinct RTP timestamps of the video stream among points
    [(time_s, ssrc, pt, ts)] (a sender's RTP log or its packets on the
    wire): of the streams whose timestamps run at about `rate` per second,
    the one with the most distinct timestamps; unwrapped from the first, in
    order. Empty when there is none."""
    streams = {}
    for t, ssrc, pt, ts in points:
        streams.setdefault((ssrc, pt), []).append((t, ts))
    best = []
    for pts in streams.values():
        pts.sort()
        if len(pts) < 2 or pts[-1][0] <= pts[0][0]:
            continue
        base, last, out = pts[0][1], pts[0][1], set()
        wraps = 0
        for _, ts in pts:
            # A timestamp far below the previous one has wrapped (resends and
            # reordering move it by a little only).
            if ts < last and last - ts > 1 << 31:
                wraps += 1
            last = ts
            out.add(ts + (wraps << 32) - base)
        span = (max(out) - min(out)) / (pts[-1][0] - pts[0][0])
        if abs(span - rate) < 0.25 * rate and len(out) > len(best):
            best = sorted(out)
    return best


def numbers_on_wire(timestamps, sent, decoded, rate=90000):
    """The stamp numbers of the frames a sender put on the wire, from the
    distinct RTP timestamps of its video stream. The timestamps follow the
    capture times of SENT.txt ({number: t_ms}) at `rate` per second from an
    unknown origin; the origin is the offset that lines up the most decoded
    numbers (frames known to have crossed) with a timestamp, and each
    timestamp is then the captured frame nearest in time (within 40 % of
    the capture period). Empty when nothing can be lined up."""
    known = sorted(n for n in set(decoded) if n in sent)
    if not timestamps or not known or len(sent) < 2:
        return set()
    numbers = np.array(sorted(sent))
    times = np.array([float(sent[n]) for n in numbers])
    period = float(np.median(np.diff(times)))
    tol = 0.4 * period
    ts_ms = np.array(timestamps, dtype=float) * 1000.0 / rate
    t_known = np.array([float(sent[n]) for n in known])
    # Candidate offsets (timestamp ms - capture ms) of every pair, in 1 ms
    # bins: the true one collects a pair for every decoded frame.
    pairs = (ts_ms[None, :] - t_known[:, None]).ravel()
    bins = np.round(pairs).astype(np.int64)
    lo = int(bins.min())
    near = np.convolve(np.bincount(bins - lo), np.ones(5), mode="same")
    centre = lo + int(np.argmax(near))
    offset = float(np.median(pairs[np.abs(pairs - centre) <= 2.5]))
    out = set()
    at = ts_ms - offset
    idx = np.clip(np.searchsorted(times, at), 1, len(times) - 1)
    for a, i in zip(at, idx):
        j = i if abs(times[i] - a) < abs(times[i - 1] - a) else i - 1
        if abs(times[j] - a) <= tol:
            out.add(int(numbers[j]))
    return out


def _scale(raw, width, height):
    if (width, height) == (WIDTH, HEIGHT):
        return raw
    return subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-f", "rawvideo", "-pix_fmt", "yuv420p",
                           "-s", "%dx%d" % (width, height), "-i", "pipe:0", "-vf", "scale=%d:%d" % (WIDTH, HEIGHT),
                           "-f", "rawvideo", "-pix_fmt", "yuv420p", "pipe:1"],
                          input=raw, check=True, capture_output=True).stdout


def psnr_values(rec_path, ref_path, workdir):
    """Per-frame PSNR (dB, all planes; identical frames count as 100) of two
    equally long files of 640x480 I420 frames, from ffmpeg's psnr filter."""
    stats = os.path.join(workdir, "psnr_stats.txt")
    raw = ["-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", "%dx%d" % (WIDTH, HEIGHT)]
    subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y"] + raw + ["-i", str(rec_path)] + raw +
                   ["-i", str(ref_path), "-lavfi", "psnr=stats_file=%s" % stats, "-f", "null", "-"], check=True)
    values = []
    with open(stats) as f:
        lines = f.read().splitlines()
    for line in lines:
        m = re.search(r"psnr_avg:(\S+)", line)
        if m:
            values.append(100.0 if m.group(1) == "inf" else min(100.0, float(m.group(1))))
    os.remove(stats)
    return values


def analyse(dump, source, sent_log, workdir, png_dir=None, webm=None, png_every=30, wire_timestamps=None):
    """The received video of one side against the frames its peer sent.

    The peer's camera captures more frames than it sends when the call's
    send frame rate is below the capture rate: the frames it sent are those
    whose RTP timestamps it put on the wire (wire_timestamps: the distinct
    timestamps of its video stream, see video_timestamps), mapped to stamp
    numbers by numbers_on_wire. Without them every captured frame counts
    as sent."""
    frames = read_dump(dump)
    sent = read_sent(sent_log)
    src_size = frame_bytes(WIDTH, HEIGHT)
    src_frames = os.path.getsize(source) // src_size if os.path.exists(source) else 0
    res = {"received": len(frames), "peer_sent": len(sent)}
    if not frames or not src_frames:
        res.update({"decoded": 0, "decoded_share": 0.0, "increasing": False})
        return res
    os.makedirs(workdir, exist_ok=True)
    rec_path = os.path.join(workdir, "scaled_received.yuv")
    ref_path = os.path.join(workdir, "matching_source.yuv")
    numbers, sizes = [], set()
    with open(dump, "rb") as f, open(source, "rb") as s, open(rec_path, "wb") as rec, open(ref_path, "wb") as ref:
        for i, (t, w, h, pos) in enumerate(frames):
            f.seek(pos)
            raw = f.read(frame_bytes(w, h))
            number, _ = read_stamp(raw, w, h)
            numbers.append(number)
            sizes.add((w, h))
            rec.write(_scale(raw, w, h))
            s.seek((number % src_frames) * src_size)
            ref.write(stamp(s.read(src_size), number))
            if png_dir and i % png_every == 0:
                os.makedirs(png_dir, exist_ok=True)
                subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "rawvideo", "-pix_fmt",
                                "yuv420p", "-s", "%dx%d" % (w, h), "-i", "pipe:0", "-frames:v", "1",
                                os.path.join(png_dir, "frame_%05d.png" % i)], input=raw, check=True)
    unique = sorted(set(numbers))
    increasing = all(b > a for a, b in zip(numbers, numbers[1:]))
    # The frames sent while the receiver decoded: from the first to the last
    # decoded number (start-up before the path and the tail after hang-up
    # are not counted against the link).
    captured = [n for n in sent if unique[0] <= n <= unique[-1]]
    decoded_set = {n for n in unique if n in sent}
    decoded = len(decoded_set)
    window = captured
    res["sent_counted_from"] = "capture"
    if wire_timestamps:
        on_wire = numbers_on_wire(wire_timestamps, sent, unique)
        res["peer_sent_on_wire"] = len(on_wire)
        res["decoded_not_lined_up"] = len(decoded_set - on_wire)
        # Trusted when nearly every decoded frame found its timestamp (a
        # decoded frame was sent whether or not its timestamp lined up);
        # otherwise the captured frames stand.
        if on_wire and len(decoded_set - on_wire) <= 0.1 * len(decoded_set):
            window = {n for n in on_wire if unique[0] <= n <= unique[-1]} | decoded_set
            res["sent_counted_from"] = "wire"
    values = psnr_values(rec_path, ref_path, workdir)
    res.update({
        "decoded": decoded,
        "captured_in_window": len(captured),
        "sent_in_window": len(window),
        "decoded_share": round(decoded / len(window), 4) if window else 0.0,
        "first_number": unique[0], "last_number": unique[-1],
        "increasing": increasing,
        "sizes": sorted("%dx%d" % s for s in sizes),
        "psnr_mean_db": round(float(np.mean(values)), 2) if values else 0.0,
        "psnr_min_db": round(float(np.min(values)), 2) if values else 0.0,
    })
    if webm:
        subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "rawvideo", "-pix_fmt", "yuv420p",
                        "-s", "%dx%d" % (WIDTH, HEIGHT), "-r", "30", "-i", rec_path, "-c:v", "libvpx", "-b:v", "1M",
                        "-deadline", "realtime", "-cpu-used", "8", str(webm)], check=False)
    os.remove(rec_path)
    os.remove(ref_path)
    return res
