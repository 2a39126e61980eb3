"""Short-time objective intelligibility (STOI) of a degraded speech signal
against its clean reference, after the published definition: both signals
at 10 kHz, frames of 256 samples with 50 % overlap (Hann window, 512-point
FFT), frames more than 40 dB below the loudest clean frame removed, 15
one-third-octave bands from 150 Hz, 384-ms segments of 30 frames, the
degraded envelope normalised to the clean one and clipped at a -15 dB
signal-to-distortion ratio, and the mean of the per-band, per-segment
correlations.
"""
import numpy as np
from scipy.signal import resample_poly

FS = 10000
FRAME = 256
NFFT = 512
BANDS = 15
LOW_CENTRE = 150.0
SEGMENT = 30
BETA_DB = -15.0
DYN_RANGE_DB = 40.0


def _window():
    # A Hann window without its zero end points.
    return np.hanning(FRAME + 2)[1:-1]


def _frames(x):
    hop = FRAME // 2
    n = (len(x) - FRAME) // hop + 1
    if n <= 0:
        return np.zeros((0, FRAME))
    idx = np.arange(FRAME)[None, :] + hop * np.arange(n)[:, None]
    return x[idx] * _window()


def _remove_silent(x, y):
    """Both signals rebuilt by overlap-add from the frames whose clean
    energy is within the dynamic range of the loudest clean frame."""
    fx, fy = _frames(x), _frames(y)
    if len(fx) == 0:
        return x[:0], y[:0]
    energy = 20 * np.log10(np.linalg.norm(fx, axis=1) + np.finfo(float).eps)
    keep = energy > energy.max() - DYN_RANGE_DB
    fx, fy = fx[keep], fy[keep]
    hop = FRAME // 2
    n = len(fx)
    out_x = np.zeros((n - 1) * hop + FRAME)
    out_y = np.zeros_like(out_x)
    for i in range(n):
        out_x[i * hop:i * hop + FRAME] += fx[i]
        out_y[i * hop:i * hop + FRAME] += fy[i]
    return out_x, out_y


def _band_matrix():
    """Rows: bands; columns: FFT bins 0..NFFT/2; 1 where the bin lies in the
    band's one-third-octave range."""
    freqs = np.arange(NFFT // 2 + 1) * FS / NFFT
    centres = LOW_CENTRE * 2.0 ** (np.arange(BANDS) / 3.0)
    low, high = centres * 2.0 ** (-1 / 6), centres * 2.0 ** (1 / 6)
    m = np.zeros((BANDS, len(freqs)))
    for j in range(BANDS):
        # The band takes the bins nearest to its edges, as the definition does.
        lo = int(np.argmin(np.abs(freqs - low[j])))
        hi = int(np.argmin(np.abs(freqs - high[j])))
        m[j, lo:hi] = 1
    return m


def _envelopes(x):
    spec = np.fft.rfft(_frames(x), n=NFFT, axis=1)
    return np.sqrt(_band_matrix() @ np.square(np.abs(spec)).T)  # bands x frames


def stoi(clean, degraded, rate):
    """STOI in [-1, 1] (about 0..1 for speech); the signals are cut to the
    shorter length. Raises ValueError when too short for one segment."""
    n = min(len(clean), len(degraded))
    x = np.asarray(clean[:n], dtype=np.float64)
    y = np.asarray(degraded[:n], dtype=np.float64)
    if rate != FS:
        g = np.gcd(int(rate), FS)
        x = resample_poly(x, FS // g, int(rate) // g)
        y = resample_poly(y, FS // g, int(rate) // g)
    x, y = _remove_silent(x, y)
    ex, ey = _envelopes(x), _envelopes(y)
    frames = ex.shape[1]
    if frames < SEGMENT:
        raise ValueError("speech too short for one 384-ms segment")
    clip = 1 + 10 ** (-BETA_DB / 20)
    total, count = 0.0, 0
    for m in range(SEGMENT, frames + 1):
        xs = ex[:, m - SEGMENT:m]
        ys = ey[:, m - SEGMENT:m]
        norm_x = np.linalg.norm(xs, axis=1)
        norm_y = np.linalg.norm(ys, axis=1)
        alpha = norm_x / (norm_y + np.finfo(float).eps)
        yp = np.minimum(ys * alpha[:, None], xs * clip)
        xm = xs - xs.mean(axis=1, keepdims=True)
        ym = yp - yp.mean(axis=1, keepdims=True)
        corr = np.sum(xm * ym, axis=1) / (np.linalg.norm(xm, axis=1) * np.linalg.norm(ym, axis=1) + np.finfo(float).eps)
        total += corr.sum()
        count += BANDS
    return float(total / count)


def align(reference, received):
    """The lag L at the peak of the cross-correlation (FFT-based), so that
    received[L + i] matches reference[i]; L may be negative."""
    from scipy.signal import fftconvolve
    ref = np.asarray(reference, dtype=np.float64)
    rec = np.asarray(received, dtype=np.float64)
    if len(ref) == 0 or len(rec) == 0:
        return 0
    corr = fftconvolve(rec, ref[::-1], mode="full")
    return int(np.argmax(corr)) - (len(ref) - 1)


def overlap(reference, received, lag):
    """The parts of both signals that cover each other at `lag`."""
    start_ref = max(0, -lag)
    start_rec = max(0, lag)
    n = min(len(reference) - start_ref, len(received) - start_rec)
    if n <= 0:
        return reference[:0], received[:0]
    return reference[start_ref:start_ref + n], received[start_rec:start_rec + n]


def align_segments(reference, received, lag, rate, segment_s=0.5, search_ms=120):
    """Both signals cut to what covers each other, segment by segment: the
    received signal in segments of segment_s, each matched to the reference
    at its own lag, the peak of the cross-correlation within search_ms of
    the previous segment's lag (the first segment's: `lag`). A receiver's
    playout delay moves in steps of a frame during a call (its jitter buffer
    grows or shrinks, also inside speech); with one lag for the whole
    signal the words after a step of 20 or 40 ms no longer line up within
    STOI's 384-ms segments, which scores the step and not the speech. A
    quiet or short segment keeps the previous one's lag. Returns (reference
    part, received part) of equal length."""
    from scipy.signal import fftconvolve
    ref = np.asarray(reference, dtype=np.float64)
    rec = np.asarray(received, dtype=np.float64)
    seg = max(1, int(segment_s * rate))
    search = int(search_ms * rate / 1000)
    loud = np.sqrt(np.mean(rec ** 2)) if len(rec) else 0.0
    xs, ys = [], []
    current = lag
    for start in range(0, len(rec), seg):
        part = rec[start:start + seg]
        # The reference around every candidate lag's match (cut at its ends).
        lo = max(0, start - current - search)
        hi = min(len(ref), start - current + len(part) + search)
        if len(part) >= seg // 4 and loud > 0 and np.sqrt(np.mean(part ** 2)) > loud * 0.1 and hi > lo:
            corr = fftconvolve(ref[lo:hi], part[::-1], mode="full")
            # corr[k] puts part[0] at ref[lo + k - (len(part) - 1)], that is
            # lag start - lo - k + len(part) - 1; only the lags searched count.
            k_min = max(0, start - (current + search) - lo + len(part) - 1)
            k_max = min(len(corr) - 1, start - (current - search) - lo + len(part) - 1)
            if k_max >= k_min:
                k = k_min + int(np.argmax(corr[k_min:k_max + 1]))
                current = start - lo - k + len(part) - 1
        # What of the segment the reference covers at that lag.
        begin = start - current
        cut_front = max(0, -begin)
        cut_back = max(0, begin + len(part) - len(ref))
        if cut_front + cut_back >= len(part):
            continue
        xs.append(ref[begin + cut_front:begin + len(part) - cut_back])
        ys.append(part[cut_front:len(part) - cut_back])
    if not xs:
        return ref[:0], rec[:0]
    return np.concatenate(xs), np.concatenate(ys)
