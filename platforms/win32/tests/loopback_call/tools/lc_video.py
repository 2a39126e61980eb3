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


# What a user would see of a received stream over the media window. The
# call's checks of every run use these, the capped and outage runs too:
#   pictures(frames)                  the new pictures and when they were shown
#   longest_freeze(times, start, end) the longest time without a new picture
#   resume_after(times, moment)       how long after a moment the next one came
#   window_shares(...)                frames decoded of frames sent per window
# Times are milliseconds on one clock (the driver's: CLOCK_MONOTONIC), the
# window [start, end) that of the media: from a second after both sides
# connected to the hang-up, less what may still have been under way.


def pictures(frames):
    """[(t_ms, number)] of the frames that showed a new picture: each frame
    whose stamp number is above every earlier one (a repeated or older
    number changes nothing on the screen). frames: [(t_ms, number)] in the
    order they were shown."""
    out, top = [], None
    for t, number in frames:
        if top is None or number > top:
            out.append((t, number))
            top = number
    return out


def longest_freeze(times, start, end):
    """(longest_ms, at_ms): the longest time within [start, end] with no new
    picture, and where it began. times: when the new pictures were shown.
    The window's edges count: a stream that stops for good freezes until the
    end, one that never starts freezes the whole window."""
    inside = sorted(t for t in times if start <= t <= end)
    edges = [start] + inside + [end]
    best, at = 0.0, start
    for a, b in zip(edges, edges[1:]):
        if b - a > best:
            best, at = b - a, a
    return best, at


def resume_after(times, moment):
    """Milliseconds from `moment` to the first new picture at or after it, or
    None when none came."""
    later = [t for t in times if t >= moment]
    return min(later) - moment if later else None


def window_shares(sent, decoded, start, end, width_ms=5000.0):
    """Per window of `width_ms` from `start` (the last one ends at `end`, and
    is left out when shorter than half a window): {"from_s", "to_s",
    "sent", "decoded", "share"} of the frames sent (sent: {number:
    capture t_ms}) whose capture time falls in the window, and of those the
    decoded ones (decoded: a set of numbers). share is None for a window
    in which nothing was sent."""
    out = []
    a = start
    while a < end:
        b = min(end, a + width_ms)
        if b - a < width_ms / 2 and out:
            break
        in_window = [n for n, t in sent.items() if a <= t < b]
        got = sum(1 for n in in_window if n in decoded)
        out.append({"from_s": round((a - start) / 1000.0, 2), "to_s": round((b - start) / 1000.0, 2),
                    "sent": len(in_window), "decoded": got,
                    "share": round(got / len(in_window), 4) if in_window else None})
        a = b
    return out


def webm_grid(times, start, end, rate):
    """The frame shown at each tick of a constant `rate` from `start` to `end`
    (ms): the index of the latest frame shown by then (times: when each
    frame was shown, in order), the first frame before it came. The WebM is
    written from this grid, so that it plays as long as the call did and
    holds each picture as long as the receiver showed it."""
    if not times:
        return []
    step = 1000.0 / rate
    ticks = int(max(0.0, end - start) // step)
    idx = np.searchsorted(np.asarray(times, dtype=float), start + step * np.arange(ticks), side="right") - 1
    return [int(i) for i in np.clip(idx, 0, len(times) - 1)]


def write_webm(frames_path, grid, rate, path):
    """A WebM (VP8) of the 640x480 I420 frames of frames_path in the order
    of `grid` (indices into the file) at a constant `rate`."""
    size = frame_bytes(WIDTH, HEIGHT)
    enc = subprocess.Popen(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "rawvideo", "-pix_fmt",
                            "yuv420p", "-s", "%dx%d" % (WIDTH, HEIGHT), "-r", "%g" % rate, "-i", "pipe:0",
                            "-c:v", "libvpx", "-b:v", "1M", "-deadline", "realtime", "-cpu-used", "8", str(path)],
                           stdin=subprocess.PIPE)
    try:
        with open(frames_path, "rb") as f:
            for i in grid:
                f.seek(i * size)
                enc.stdin.write(f.read(size))
    except BrokenPipeError:
        pass  # ffmpeg ended early: its status says why
    finally:
        try:
            enc.stdin.close()
        except BrokenPipeError:
            pass
    return enc.wait() == 0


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


def analyse(dump, source, sent_log, workdir, png_dir=None, webm=None, png_every=30, wire_timestamps=None,
            window=None, rx_offset_ms=0.0, moments=()):
    """The received video of one side against the frames its peer sent.

    window: (start_ms, end_ms) of the media on the capture clock of the
    peer's SENT.txt; rx_offset_ms puts the dump's times on that clock. The
    frames sent in the window are counted against those decoded, whether
    or not any came (without a window: the first to the last decoded frame).
    moments: times on that clock (the ends of a link's caps or outages)
    after which "resume_after_ms" gives how long the next new picture took.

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
    if window:
        res["window_s"] = round((window[1] - window[0]) / 1000.0, 2)
    if not frames or not src_frames:
        res.update({"decoded": 0, "decoded_share": 0.0, "increasing": False})
        if window:
            res["longest_freeze_ms"] = round(window[1] - window[0], 1)
            res["sent_in_window"] = sum(1 for t in sent.values() if window[0] <= t < window[1])
        return res
    os.makedirs(workdir, exist_ok=True)
    rec_path = os.path.join(workdir, "scaled_received.yuv")
    ref_path = os.path.join(workdir, "matching_source.yuv")
    numbers, sizes = [], set()
    # Frames of one size in a row are scaled by one ffmpeg run: a process
    # per frame cost most of a call's analysis once the resolution dropped.
    run, run_size = [], None
    with open(dump, "rb") as f, open(source, "rb") as s, open(rec_path, "wb") as rec, open(ref_path, "wb") as ref:
        for i, (t, w, h, pos) in enumerate(frames):
            f.seek(pos)
            raw = f.read(frame_bytes(w, h))
            number, _ = read_stamp(raw, w, h)
            numbers.append(number)
            sizes.add((w, h))
            if run and run_size != (w, h):
                rec.write(_scale(b"".join(run), *run_size))
                run = []
            if (w, h) == (WIDTH, HEIGHT):
                rec.write(raw)  # full size: nothing to scale, nothing to hold
            else:
                run.append(raw)
                run_size = (w, h)
            s.seek((number % src_frames) * src_size)
            ref.write(stamp(s.read(src_size), number))
            if png_dir and i % png_every == 0:
                os.makedirs(png_dir, exist_ok=True)
                subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "rawvideo", "-pix_fmt",
                                "yuv420p", "-s", "%dx%d" % (w, h), "-i", "pipe:0", "-frames:v", "1",
                                os.path.join(png_dir, "frame_%05d.png" % i)], input=raw, check=True)
        if run:
            rec.write(_scale(b"".join(run), *run_size))
    unique = sorted(set(numbers))
    increasing = all(b > a for a, b in zip(numbers, numbers[1:]))
    shown = [t + rx_offset_ms for t, _, _, _ in frames]
    decoded_all = {n for n in unique if n in sent}
    if not window:
        known = [sent[n] for n in decoded_all]
        window = (min(known), max(known) + 1) if known else (0.0, 0.0)
    start, end = window
    captured = {n: t for n, t in sent.items() if start <= t < end}
    window_sent = captured
    res["sent_counted_from"] = "capture"
    if wire_timestamps:
        on_wire = numbers_on_wire(wire_timestamps, sent, unique)
        res["peer_sent_on_wire"] = len(on_wire)
        res["decoded_not_lined_up"] = len(decoded_all - on_wire)
        # Trusted when nearly every decoded frame found its timestamp (a
        # decoded frame was sent whether or not its timestamp lined up);
        # otherwise the captured frames stand.
        if on_wire and len(decoded_all - on_wire) <= 0.1 * len(decoded_all):
            window_sent = {n: t for n, t in captured.items() if n in on_wire or n in decoded_all}
            res["sent_counted_from"] = "wire"
    decoded = {n for n in decoded_all if n in captured}
    new = [t for t, _ in pictures(list(zip(shown, numbers)))]
    freeze, freeze_at = longest_freeze(new, start, end)
    values = psnr_values(rec_path, ref_path, workdir)
    res.update({
        "decoded": len(decoded),
        "captured_in_window": len(captured),
        "sent_in_window": len(window_sent),
        "decoded_share": round(len(decoded) / len(window_sent), 4) if window_sent else 0.0,
        "decoded_of_captured": round(len(decoded) / len(captured), 4) if captured else 0.0,
        "first_number": unique[0], "last_number": unique[-1],
        "last_shown_s": round((max(shown) - start) / 1000.0, 2),
        "longest_freeze_ms": round(freeze, 1),
        "longest_freeze_from_s": round((freeze_at - start) / 1000.0, 2),
        "windows_5s": window_shares(window_sent, decoded, start, end),
        "resume_after_ms": [None if r is None else round(r, 1) for r in (resume_after(new, m) for m in moments)],
        "increasing": increasing,
        "sizes": sorted("%dx%d" % s for s in sizes),
        "psnr_mean_db": round(float(np.mean(values)), 2) if values else 0.0,
        "psnr_min_db": round(float(np.min(values)), 2) if values else 0.0,
    })
    if webm:
        # Each picture held for as long as the receiver showed it, on a grid
        # of the rate it was shown at, from the first picture to the end of
        # the window: the file plays as long as the call did.
        # The rate is the mean over the intervals of a flowing stream (a
        # 24 fps stream from a 30 fps camera leaves one frame in five out,
        # so most intervals are a 30th of a second): freezes left out.
        intervals = np.diff(sorted(new))
        flowing = intervals[intervals < 250.0]
        rate = int(min(60, max(1, round(1000.0 / float(np.mean(flowing)))))) if len(flowing) else 30
        grid = webm_grid(shown, min(shown), max(end, max(shown)), rate)
        res["webm_rate"] = rate
        res["webm_s"] = round(len(grid) / rate, 2)
        write_webm(rec_path, grid, rate, webm)
    os.remove(rec_path)
    os.remove(ref_path)
    return res
