#!/usr/bin/env python3
"""Checks a converted tone: check_wav.py OUT.wav RATE CHANNELS BITS SECONDS HZ AMPLITUDE

The fmt chunk must be the filter's typed output type for RATE, CHANNELS and BITS, the
length SECONDS x RATE frames give or take the converter's backlog, and every channel a
sine of HZ at AMPLITUDE (full scale 1.0) with little else in it."""
import math
import struct
import sys

# Frames the converter may hold back or add at the ends of a stream.
BACKLOG_FRAMES = 32
AMPLITUDE_TOLERANCE = 0.1  # relative; the pass band ripples a little
RESIDUAL_LIMIT = 0.03  # what is left after removing the tone, relative to its amplitude
KSDATAFORMAT_SUBTYPE_PCM = bytes.fromhex("0100000000001000800000aa00389b71")


def expected_format(rate, channels, bits):
    align = channels * ((bits + 7) // 8)
    if bits == 24:
        mask = 4 if channels == 1 else 3
        return struct.pack("<HHIIHHHHI", 0xFFFE, channels, rate, align * rate, align, bits, 22,
                           24, mask) + KSDATAFORMAT_SUBTYPE_PCM
    tag = 3 if bits == 32 else 1
    return struct.pack("<HHIIHHH", tag, channels, rate, align * rate, align, bits, 0)


def read_chunks(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[0:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise SystemExit(f"{path}: not a RIFF WAVE file")
    chunks = {}
    pos = 12
    while pos + 8 <= len(data):
        cid, size = struct.unpack_from("<4sI", data, pos)
        chunks.setdefault(cid, data[pos + 8:pos + 8 + size])
        pos += 8 + size + (size & 1)
    return chunks


def decode(data, bits):
    if bits == 8:
        return [(b - 128) / 128.0 for b in data]
    if bits == 16:
        return [v / 32768.0 for v in struct.unpack(f"<{len(data) // 2}h", data)]
    if bits == 24:
        return [int.from_bytes(data[i:i + 3], "little", signed=True) / 8388608.0
                for i in range(0, len(data) - 2, 3)]
    return list(struct.unpack(f"<{len(data) // 4}f", data))


def fit_tone(samples, rate, hz):
    """Least-squares amplitude of a sine at hz, and the RMS of what remains."""
    w = 2 * math.pi * hz / rate
    c = [math.cos(w * n) for n in range(len(samples))]
    s = [math.sin(w * n) for n in range(len(samples))]
    cc, ss, cs = sum(x * x for x in c), sum(x * x for x in s), sum(a * b for a, b in zip(c, s))
    xc, xs = sum(a * b for a, b in zip(samples, c)), sum(a * b for a, b in zip(samples, s))
    det = cc * ss - cs * cs
    a, b = (xc * ss - xs * cs) / det, (xs * cc - xc * cs) / det
    residual = [x - a * u - b * v for x, u, v in zip(samples, c, s)]
    return math.hypot(a, b), math.sqrt(sum(r * r for r in residual) / len(residual))


def main():
    path = sys.argv[1]
    rate, channels, bits = (int(v) for v in sys.argv[2:5])
    seconds, hz, amplitude = (float(v) for v in sys.argv[5:8])
    chunks = read_chunks(path)
    errors = []
    fmt = chunks.get(b"fmt ")
    if fmt != expected_format(rate, channels, bits):
        errors.append(f"fmt chunk {fmt.hex() if fmt else None}, "
                      f"expected {expected_format(rate, channels, bits).hex()}")
    data = chunks.get(b"data", b"")
    align = channels * ((bits + 7) // 8)
    frames = len(data) // align
    if abs(frames - seconds * rate) > BACKLOG_FRAMES:
        errors.append(f"{frames} frames, expected about {seconds * rate:.0f}")
    values = decode(data[:frames * align], bits)
    # Away from the ends, where the converter starts up and the tone stops.
    first, last = frames // 10, frames - frames // 20
    for ch in range(channels):
        found, rest = fit_tone(values[ch::channels][first:last], rate, hz)
        if abs(found - amplitude) > AMPLITUDE_TOLERANCE * amplitude:
            errors.append(f"channel {ch}: {hz:g} Hz at amplitude {found:.4f}, expected {amplitude}")
        if rest > RESIDUAL_LIMIT * amplitude:
            errors.append(f"channel {ch}: {rest:.4f} RMS besides the {hz:g} Hz tone")
    for e in errors:
        print(f"{path}: {e}", file=sys.stderr)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
