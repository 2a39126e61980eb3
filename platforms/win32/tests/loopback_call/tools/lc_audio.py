"""Audio inputs and checks of the loopback call: tone WAVs, the spoken
sentence, and the received tone's frequency, level, clipping and gaps.

Levels are in dBFS by the sine convention: a full-scale sine is 0 dBFS, so
the level is 20 log10(rms * sqrt(2) / 32768).
"""
import subprocess
import wave

import numpy as np

RATE = 48000
FULL_SCALE = 32768.0


def read_wav(path):
    """(samples as float64 in int16 units, rate) of a 16-bit PCM WAV (the
    first channel). A data chunk whose size is 0 or runs past the end of
    the file (a writer stopped before it could fill in the sizes) is read
    to the end of the file."""
    import struct
    with open(path, "rb") as f:
        raw = f.read()
    if raw[:4] != b"RIFF" or raw[8:12] != b"WAVE":
        raise ValueError("%s: not a WAV file" % path)
    pos, rate, channels, bits, data = 12, None, 1, 16, None
    while pos + 8 <= len(raw):
        cid, size = raw[pos:pos + 4], struct.unpack("<I", raw[pos + 4:pos + 8])[0]
        body = pos + 8
        if cid == b"fmt ":
            _, channels, rate, _, _, bits = struct.unpack("<HHIIHH", raw[body:body + 16])
        elif cid == b"data":
            end = len(raw) if size == 0 or body + size > len(raw) else body + size
            data = raw[body:end]
            break
        pos = body + size + (size & 1)
    if rate is None or data is None:
        raise ValueError("%s: no format or data chunk" % path)
    if bits != 16:
        raise ValueError("%s: not 16-bit" % path)
    frame = 2 * channels
    samples = np.frombuffer(data[:len(data) // frame * frame], dtype="<i2").astype(np.float64)
    if channels > 1:
        samples = samples.reshape(-1, channels)[:, 0]
    return samples, rate


def write_wav(path, samples, rate=RATE):
    pcm = np.clip(np.round(samples), -32768, 32767).astype("<i2")
    with wave.open(str(path), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(pcm.tobytes())


def tone(freq, seconds, dbfs, rate=RATE):
    """A sine of `freq` Hz at `dbfs` (sine convention), in int16 units."""
    amp = FULL_SCALE * 10 ** (dbfs / 20.0)
    t = np.arange(int(round(seconds * rate))) / rate
    return amp * np.sin(2 * np.pi * freq * t)


def speech(text, rate=RATE, voice="en"):
    """The sentence spoken by espeak-ng, resampled to `rate` (int16 units)."""
    from scipy.signal import resample_poly
    raw = subprocess.run(["espeak-ng", "-v", voice, "-s", "150", "--stdout", text],
                         check=True, capture_output=True).stdout
    # espeak-ng writes a WAV header with unknown lengths when it writes to a
    # pipe: the samples follow the "data" chunk's 8-byte header.
    pos = raw.find(b"data")
    fmt = raw.find(b"fmt ")
    if pos < 0 or fmt < 0:
        raise RuntimeError("espeak-ng gave no WAV")
    src_rate = int.from_bytes(raw[fmt + 12:fmt + 16], "little")
    pcm = np.frombuffer(raw[pos + 8:pos + 8 + (len(raw) - pos - 8) // 2 * 2], dtype="<i2").astype(np.float64)
    g = np.gcd(rate, src_rate)
    return resample_poly(pcm, rate // g, src_rate // g)


def level_dbfs(samples):
    if len(samples) == 0:
        return float("-inf")
    rms = np.sqrt(np.mean(np.square(samples)))
    return 20 * np.log10(max(rms, 1e-9) * np.sqrt(2) / FULL_SCALE)


def dominant_frequency(samples, rate):
    """The frequency of the strongest spectral peak, refined by parabolic
    interpolation of the log magnitude around the peak bin."""
    n = len(samples)
    if n < 16:
        return 0.0
    mag = np.abs(np.fft.rfft(samples * np.hanning(n)))
    mag[0] = 0
    k = int(np.argmax(mag))
    if 0 < k < len(mag) - 1:
        a, b, c = np.log(mag[k - 1:k + 2] + 1e-12)
        den = a - 2 * b + c
        shift = 0.5 * (a - c) / den if den != 0 else 0.0
    else:
        shift = 0.0
    return (k + shift) * rate / n


def clipped_samples(samples):
    return int(np.count_nonzero((samples >= 32767) | (samples <= -32768)))


def silent_gaps_ms(samples, rate, threshold_dbfs=-50.0, block_ms=1):
    """Lengths (ms) of the runs of `block_ms` blocks whose peak stays below
    the threshold. A tone of 1 kHz or more has a peak in every 1-ms block."""
    block = max(1, int(rate * block_ms / 1000))
    nblocks = len(samples) // block
    if nblocks == 0:
        return []
    peaks = np.max(np.abs(samples[:nblocks * block].reshape(nblocks, block)), axis=1)
    quiet = peaks < FULL_SCALE * 10 ** (threshold_dbfs / 20.0)
    gaps, run = [], 0
    for q in quiet:
        if q:
            run += 1
        elif run:
            gaps.append(run * block_ms)
            run = 0
    if run:
        gaps.append(run * block_ms)
    return gaps


def tone_blocks(samples, rate, freq, block_ms=20, min_share=0.5, floor_dbfs=-50.0):
    """Per block: True where the block holds the tone (most of its energy
    within 5 % of `freq` and above the floor)."""
    block = int(rate * block_ms / 1000)
    nblocks = len(samples) // block
    out = np.zeros(nblocks, dtype=bool)
    if nblocks == 0:
        return out
    frames = samples[:nblocks * block].reshape(nblocks, block) * np.hanning(block)
    mag = np.square(np.abs(np.fft.rfft(frames, axis=1)))
    freqs = np.fft.rfftfreq(block, 1.0 / rate)
    band = np.abs(freqs - freq) <= max(0.05 * freq, 2.5 * rate / block)
    total = mag.sum(axis=1) + 1e-12
    share = mag[:, band].sum(axis=1) / total
    loud = np.array([level_dbfs(f) for f in samples[:nblocks * block].reshape(nblocks, block)]) > floor_dbfs
    return (share >= min_share) & loud


def tone_region(samples, rate, freq, block_ms=20, min_run_ms=200):
    """(start, end) sample indices from the first to the last run of at
    least `min_run_ms` of consecutive blocks holding the tone, or None.
    Shorter runs (a vowel near the tone's frequency in the speech that
    follows) neither start nor end the region; inside it, holes of any
    length are the tone's gaps."""
    blocks = tone_blocks(samples, rate, freq, block_ms)
    need = max(1, min_run_ms // block_ms)
    runs, start = [], None
    for i, b in enumerate(list(blocks) + [False]):
        if b and start is None:
            start = i
        elif not b and start is not None:
            if i - start >= need:
                runs.append((start, i))
            start = None
    if not runs:
        return None
    block = int(rate * block_ms / 1000)
    return runs[0][0] * block, runs[-1][1] * block


def trim_quiet_end(samples, rate, threshold_dbfs=-50.0, block_ms=50):
    """The samples up to the last block whose peak reaches the threshold."""
    block = int(rate * block_ms / 1000)
    level = FULL_SCALE * 10 ** (threshold_dbfs / 20.0)
    n = len(samples) // block
    for i in range(n - 1, -1, -1):
        if np.max(np.abs(samples[i * block:(i + 1) * block])) >= level:
            return samples[:(i + 1) * block]
    return samples[:0]


def analyse_tone(samples, rate, freq, skip_s=1.0):
    """The received tone after its first `skip_s` seconds: a dict with its
    dominant frequency, level, clipped samples and longest silent gap; the
    region runs from the first to the last block holding the tone."""
    region = tone_region(samples, rate, freq)
    res = {"found": region is not None}
    if region is None:
        res["clipped"] = clipped_samples(samples)
        return res
    start, end = region
    start += int(skip_s * rate)
    # Clipping counts from here to the end of the output (speech included).
    res["clipped"] = clipped_samples(samples[start:])
    part = samples[start:end]
    res.update({
        "start_s": round(region[0] / rate, 3),
        "end_s": round(end / rate, 3),
        "analysed_s": round(max(0, end - start) / rate, 3),
    })
    if len(part) < rate // 10:
        res["found"] = False
        return res
    gaps = silent_gaps_ms(part, rate)
    res.update({
        "frequency_hz": round(dominant_frequency(part, rate), 2),
        "level_dbfs": round(level_dbfs(part), 2),
        "longest_gap_ms": max(gaps) if gaps else 0,
    })
    return res
