"""The signals scripts/report feeds the converters, the runs, and what is measured on each
output. Every job (one converter, one conversion, one signal) runs in a worker process and
returns its figures only; the outputs stay in build/report for the plots."""

import os
import re
import struct
import subprocess

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build", "native")
KYNRSM = os.path.join(BUILD, "tools", "kynrsm", "kynrsm")
PEER = os.path.join(BUILD, "bench", "kyn_peer")
WORK = os.path.join(ROOT, "build", "report")

OUR_RATES = [44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000]
BENCH_CONVERSIONS = [(44100, 8000), (44100, 22050), (44100, 11025), (48000, 44100),
                     (22050, 44100), (8000, 44100)]
# Every conversion the filter offers from the usual source rates, and up from the low ones.
MATRIX = ([(fin, fout) for fin in (44100, 48000, 96000) for fout in OUR_RATES if fout < fin] +
          [(fin, fout) for fin in (8000, 22050) for fout in reversed(OUR_RATES) if fout > fin])
PEERS = ["soxr-quick", "soxr-low", "soxr-medium", "soxr-high", "src-linear", "src-sinc-fastest",
         "src-sinc-medium", "src-sinc-best", "speex-0", "speex-3", "speex-5", "speex-10",
         "swr-default", "swr-high"]

TONE_COUNT = 200      # stepped tones over the input band
TONE_SECONDS = 0.35   # each tone, then a gap
GAP_SECONDS = 0.05
LEAD_SECONDS = 0.05   # silence ahead of the first tone
SETTLED = (0.1, 0.3)  # the part of each tone measured, seconds after its start in the output
TONE_AMPLITUDE = 0.5  # -6 dBFS: no peer's overshoot clips
HARMONICS = 10        # the 2nd to the 10th count as harmonic distortion
EDGE = 0.02           # tones this close to the band edge (fraction) are in no one's stopband
# The transition band: tones within this fraction of the band edge, either side, whose
# images or aliases land in 0.9-1.0 of the lower Nyquist or just above it. The clean
# quality leaves that much to its filters' transition, as most peers leave some; the worst
# cases are given outside it and, apart, inside it (beyond the EDGE strip).
TRANSITION = 0.1
# Single tones the page quotes, measured like the stepped ones: where the grid falls
# between the worst cases.
PROBES = {(44100, 8000): [3000.0, 3025.0], (44100, 11025): [5733.0],
          (48000, 44100): [23000.0], (8000, 44100): [997.0, 1000.0]}
SWEEP_SECONDS = 6.0
THD_FREQUENCY = 997.0  # no common factor with the rates, so images miss its harmonics
THD_AMPLITUDE = 10 ** (-1 / 20)
THD_SECONDS = 4.0
IMPULSE_AT = 0.2  # seconds into the impulse file: a sample time at every rate used
IMPULSE_SECONDS = 0.6
# Silence of several lengths fed a frame at a time: what is then held back at the end is
# what the converter must see ahead of an output, whatever the stream's length. Fed in the
# usual blocks, what is held back also depends on where the stream ends against them: the
# tail a stream loses without a flush.
HOLD_LENGTHS = [0.3 + 0.0137 * k for k in range(8)]
# 16-bit and 24-bit in and out at one conversion: a 997 Hz tone stepping down by 3 dB,
# rounded to the depth with TPDF dither. Then a tone fading out, float in and 16-bit out.
LEVEL_CONVERSION = (48000, 44100)
LEVELS = -1.0 - 3.0 * np.arange(34)
LEVEL_SECONDS = 0.5
LEVEL_PEERS = ["soxr-quick", "soxr-high", "src-sinc-best", "speex-5", "swr-default"]
FADE_RANGE = (-60.0, -120.0)  # dBFS, over FADE_SECONDS
FADE_SECONDS = 6.0
TPDF = "+tpdf"  # an implementation's name with this mark: its 16 or 24 bits dithered
# The one remedy for images that needs nothing of ours: a low-pass behind the standard
# quality at 8000-44100, sox's sinc filter, stopping by 98 % of the band edge.
LOWPASSED = "kyn-standard+sox-lp"
LOWPASS = ["sinc", "-3.8k", "-t", "200"]


def name(conv):
    return f"{conv[0]}-{conv[1]}"


def offered(option):
    """The choices kynrsm convert offers for an option, the default first, from its help."""
    text = subprocess.run([KYNRSM, "convert", "--help"], capture_output=True, text=True,
                          check=True).stdout
    m = re.search(rf"--{option} TEXT:([\w|-]+)", text)
    if not m:
        raise RuntimeError(f"kynrsm convert --help shows no --{option}")
    return m[1].split("|")


def ours_name(quality):
    return f"kyn-{quality}"


# Signals, all at the input rate.

def fade(x, rate, seconds=0.005):
    n = int(rate * seconds)
    ramp = 0.5 - 0.5 * np.cos(np.pi * np.arange(n) / n)
    x[:n] *= ramp
    x[len(x) - n:] *= ramp[::-1]
    return x


def tone_frequencies(fin):
    return (np.arange(TONE_COUNT) + 0.5) / TONE_COUNT * fin / 2


def tone_start(i):
    return LEAD_SECONDS + i * (TONE_SECONDS + GAP_SECONDS)


def tone_onset(i, fin):
    """Where tone i starts in the input, on its sample grid: the phases' time reference."""
    return int(round(tone_start(i) * fin)) / fin


def tones_of(freqs, fin):
    n = int(round((tone_start(len(freqs)) + 0.2) * fin))
    x = np.zeros(n)
    m = int(round(TONE_SECONDS * fin))
    t = np.arange(m) / fin
    for i, f in enumerate(freqs):
        s = int(round(tone_onset(i, fin) * fin))
        x[s:s + m] = fade(TONE_AMPLITUDE * np.sin(2 * np.pi * f * t), fin)
    return x


def sweep_signal(fin):
    t = np.arange(int(SWEEP_SECONDS * fin)) / fin
    x = TONE_AMPLITUDE * np.sin(2 * np.pi * (fin / 2) * t * t / (2 * SWEEP_SECONDS))
    return np.concatenate([fade(x, fin, 0.01), np.zeros(int(0.2 * fin))])


def thd_signal(fin):
    t = np.arange(int(THD_SECONDS * fin)) / fin
    return THD_AMPLITUDE * np.sin(2 * np.pi * THD_FREQUENCY * t)


def impulse_signal(fin):
    x = np.zeros(int(IMPULSE_SECONDS * fin))
    x[int(IMPULSE_AT * fin)] = 0.5
    return x


def levels_signal(fin):
    m = int(LEVEL_SECONDS * fin)
    t = np.arange(m) / fin
    return np.concatenate([10 ** (level / 20) * np.sin(2 * np.pi * THD_FREQUENCY * (t + k * LEVEL_SECONDS))
                           for k, level in enumerate(LEVELS)])


def fade_signal(fin):
    t = np.arange(int(FADE_SECONDS * fin)) / fin
    level = FADE_RANGE[0] + (FADE_RANGE[1] - FADE_RANGE[0]) * t / FADE_SECONDS
    return np.concatenate([10 ** (level / 20) * np.sin(2 * np.pi * THD_FREQUENCY * t),
                           np.zeros(int(0.2 * fin))])


def quantise(x, bits, dither, seed):
    """To bits, rounded, with TPDF dither of one step peak to peak either side if asked."""
    scale = 2.0 ** (bits - 1)
    if dither:
        rng = np.random.default_rng(seed)
        x = x + (rng.random(len(x)) - rng.random(len(x))) / scale
    return np.clip(np.round(x * scale), -scale, scale - 1) / scale


# Which signals each conversion gets: the stepped tones everywhere, the rest at the six
# benchmark conversions, the levels at one.
def signals_of(conv):
    fin = conv[0]
    signals = {"tones": lambda: tones_of(tone_frequencies(fin), fin)}
    if conv in BENCH_CONVERSIONS:
        signals.update({"sweep": lambda: sweep_signal(fin), "thd": lambda: thd_signal(fin),
                        "impulse": lambda: impulse_signal(fin)})
        # Fed a frame at a time (hold) and in the usual blocks (tail).
        for kind in ("hold", "tail"):
            signals.update({f"{kind}{k}": (lambda s=s: np.zeros(int(s * fin)))
                            for k, s in enumerate(HOLD_LENGTHS)})
    if conv in PROBES:
        signals["probes"] = lambda: tones_of(PROBES[conv], fin)
    if conv == LEVEL_CONVERSION:
        for bits in (16, 24):
            signals[f"levels{bits}"] = lambda bits=bits: quantise(levels_signal(fin), bits, True, bits)
        signals["fade16"] = lambda: fade_signal(fin)
    return signals


def signal_bits(signal):
    """The bits a signal is stored in: 16 or 24 for the level tests."""
    m = re.fullmatch(r"levels(\d+)", signal)
    return int(m[1]) if m else 32


def output_bits(signal):
    """The bits a signal is converted to: the fade-out goes from float to 16 bits."""
    m = re.fullmatch(r"(?:levels|fade)(\d+)", signal)
    return int(m[1]) if m else 32


# Files.

def write_wav(path, x, rate, bits):
    if bits == 32:
        data, tag = np.asarray(x, dtype="<f4").tobytes(), 3
    else:
        v = np.round(np.asarray(x) * 2.0 ** (bits - 1)).astype("<i4")
        data = v.astype("<i2").tobytes() if bits == 16 else \
            np.frombuffer(v.tobytes(), dtype=np.uint8).reshape(-1, 4)[:, :3].tobytes()
        tag = 1
    block = bits // 8
    fmt = struct.pack("<HHIIHH", tag, 1, rate, rate * block, block, bits)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt)
        f.write(b"data" + struct.pack("<I", len(data)) + data)


def read_wav(path):
    with open(path, "rb") as f:
        b = f.read()
    pos, bits, tag = 12, 32, 3
    while pos + 8 <= len(b):
        chunk, size = b[pos:pos + 4], struct.unpack("<I", b[pos + 4:pos + 8])[0]
        body = b[pos + 8:pos + 8 + size]
        if chunk == b"fmt ":
            tag, bits = struct.unpack("<H", body[:2])[0], struct.unpack("<H", body[14:16])[0]
        if chunk == b"data":
            if bits == 32 and tag in (3, 0xFFFE):
                return np.frombuffer(body, dtype="<f4").astype(np.float64)
            if bits == 16:
                return np.frombuffer(body, dtype="<i2") / 32768.0
            raw = np.frombuffer(body, dtype=np.uint8).reshape(-1, 3).astype(np.int32)
            v = raw[:, 0] | (raw[:, 1] << 8) | (raw[:, 2] << 16)
            return np.where(v >= 1 << 23, v - (1 << 24), v) / 8388608.0
        pos += 8 + size + (size & 1)
    raise RuntimeError(f"{path}: no data chunk")


def input_path(conv, signal):
    return os.path.join(WORK, f"{signal}-{name(conv)}")


def write_inputs(conv):
    for signal, make in signals_of(conv).items():
        x = make().astype(np.float32)
        base = input_path(conv, signal)
        write_wav(f"{base}.wav", x, conv[0], signal_bits(signal))
        x.tofile(f"{base}.f32")


def output_path(impl, conv, signal):
    return f"{input_path(conv, signal)}-{impl}.out"


def ours_command(quality, dither, conv, signal, out):
    base = input_path(conv, signal)
    cmd = [KYNRSM, "convert", f"{base}.wav", out, "--rate", str(conv[1]), "--channels", "1",
           "--format", {16: "s16", 24: "s24", 32: "f32"}[output_bits(signal)],
           "--quality", quality]
    if dither:
        cmd += ["--dither", "tpdf"]
    if signal.startswith("hold"):
        cmd += ["--block-bytes", "4"]  # a frame at a time
    return cmd


def convert(impl, conv, signal):
    """Runs one converter; returns its output as float, quantised as the signal asks."""
    fin, fout = conv
    base, out = input_path(conv, signal), output_path(impl, conv, signal)
    bits = output_bits(signal)
    base_impl, dither = impl.removesuffix(TPDF), impl.endswith(TPDF)
    if impl == LOWPASSED:
        subprocess.run(ours_command("standard", False, conv, signal, f"{out}.wav"), check=True,
                       stdout=subprocess.DEVNULL)
        subprocess.run(["sox", "-V1", f"{out}.wav", "-t", "wav", out, *LOWPASS], check=True)
        return read_wav(out)
    if is_ours(base_impl):
        subprocess.run(ours_command(base_impl.removeprefix("kyn-"), dither, conv, signal, out),
                       check=True, stdout=subprocess.DEVNULL)
        return read_wav(out)
    cmd = [PEER, base_impl, str(fin), str(fout), f"{base}.f32", out]
    if signal.startswith("hold"):
        cmd.append("1")
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
    y = np.fromfile(out, dtype="<f4").astype(np.float64)
    return y if bits == 32 else quantise(y, bits, dither, 11)


def read_output(impl, conv, signal):
    out = output_path(impl, conv, signal)
    return read_wav(out) if is_ours(impl.removesuffix(TPDF)) else np.fromfile(out, dtype="<f4")


def is_ours(impl):
    return impl.startswith("kyn-")


# Measurements.

def db(x):
    return 20 * np.log10(np.maximum(x, 1e-12))


def blackman_harris(n):
    k = 2 * np.pi * np.arange(n) / n
    return 0.35875 - 0.48829 * np.cos(k) + 0.14128 * np.cos(2 * k) - 0.01168 * np.cos(3 * k)


def fit_tones(y, t, freqs):
    """Least-squares sine and cosine at each frequency; returns (fit, amplitudes, phases),
    the phase phi of A sin(2 pi f t - phi)."""
    columns = []
    for f in freqs:
        columns += [np.sin(2 * np.pi * f * t), np.cos(2 * np.pi * f * t)]
    basis = np.array(columns).T
    coef = np.linalg.lstsq(basis, y, rcond=None)[0]
    s, c = coef[0::2], coef[1::2]
    return basis @ coef, np.hypot(s, c), np.arctan2(-c, s)


def fold(f, rate):
    """Where a frequency lands at a sample rate."""
    return np.abs(f - rate * np.round(f / rate))


def spectrum(r, rate):
    """Amplitude spectrum of r from 0 Hz (Blackman-Harris window; DC as its level)."""
    w = blackman_harris(len(r))
    nfft = 1 << int(np.ceil(np.log2(2 * len(r))))
    spec = np.abs(np.fft.rfft(r * w, nfft)) * 2 / w.sum()
    spec[0] /= 2
    return np.arange(len(spec)) * rate / nfft, spec


def refine(r, t, g, seconds, rate):
    """The amplitude and frequency of the component near g Hz, fitted on a fine grid around
    g (near 0 Hz a window's estimate is off by up to 6 dB); within half a cycle of the
    segment of 0 Hz or of the Nyquist, as the level of a constant or of an alternation."""
    best = (0.0, g)
    for f in np.unique(np.clip(g + np.linspace(-1.5, 1.5, 31) / seconds, 0.0, rate / 2)):
        if f < 0.5 / seconds:
            best = max(best, (abs(np.mean(r)), 0.0))
        elif f > rate / 2 - 0.5 / seconds:
            best = max(best, (abs(np.mean(r * np.cos(np.pi * np.round(t * rate)))), rate / 2))
        else:
            basis = np.array([np.sin(2 * np.pi * f * t), np.cos(2 * np.pi * f * t),
                              np.ones_like(t)]).T
            s, c, _ = np.linalg.lstsq(basis, r, rcond=None)[0]
            best = max(best, (np.hypot(s, c), f))
    # No component is larger than the segment's peak: a grid point where the basis is near
    # degenerate cannot make one.
    return min(best[0], np.max(np.abs(r))), best[1]


def peaks(spec):
    """Indices of the spectrum's local maxima, 0 Hz included: a slope that leaks from a
    stronger component nearby is none."""
    left = np.concatenate([[True], spec[1:] >= spec[:-1]])
    right = np.concatenate([spec[:-1] >= spec[1:], [True]])
    return np.nonzero(left & right)[0]


KINDS = ("alias", "image", "harmonic")


def measure_tones(y, conv, freqs, refine_each=False):
    """Per tone: the gain and phase (tones in the output band), and the strongest alias,
    image and harmonic with their output frequencies, searched from 0 Hz. A tone above the
    output band has no gain, and all it leaves is alias; a tone in it leaves images and
    harmonics. Then the worst of each kind, refined, outside the transition band and inside
    it; with refine_each, every tone's figures refined."""
    fin, fout = conv
    band = min(fin, fout) / 2
    n = len(freqs)
    out = {"gains": np.full(n, np.nan), "phases": np.full(n, np.nan)}
    for kind in KINDS:
        out[kind] = np.full(n, np.nan)
        out[kind + "_at"] = np.full(n, np.nan)
    a0, b0 = (int(round(s * fout)) for s in SETTLED)
    seconds = (b0 - a0) / fout
    segments = {}
    for i, f in enumerate(freqs):
        a, b = a0 + int(round(tone_start(i) * fout)), b0 + int(round(tone_start(i) * fout))
        seg, t = y[a:b], (np.arange(a, b) / fout) - tone_onset(i, fin)
        if len(seg) < b - a:
            continue
        if f < band:
            fit, amp, phase = fit_tones(seg, t, [f])
            out["gains"][i], out["phases"][i] = db(amp[0] / TONE_AMPLITUDE), phase[0]
            r = seg - fit
        else:
            r = seg
        g, spec = spectrum(r, fout)
        j = peaks(spec)
        if f < band:
            # Off the tone's own main lobe, what lies on a harmonic (within a bin) is one,
            # the rest images.
            j = j[np.abs(g[j] - f) > 4.5 / seconds]
            harmonic = np.zeros(len(j), bool)
            for k in range(2, HARMONICS + 1):
                harmonic |= np.abs(g[j] - fold(k * f, fout)) < 1.0 / seconds
            kinds = {"image": j[~harmonic], "harmonic": j[harmonic]}
        else:
            kinds = {"alias": j}
        for kind, found in kinds.items():
            if len(found):
                best = found[np.argmax(spec[found])]
                out[kind][i], out[kind + "_at"][i] = db(spec[best] / TONE_AMPLITUDE), g[best]
        segments[i] = (r, t)
    for kind in KINDS if refine_each else ():
        for i in np.nonzero(~np.isnan(out[kind]))[0]:
            amp, out[kind + "_at"][i] = refine(*segments[i], out[kind + "_at"][i], seconds, fout)
            out[kind][i] = db(amp / TONE_AMPLITUDE)
    distance = np.abs(freqs - band) / band
    for prefix, counted in (("worst_", distance >= TRANSITION),
                            ("transition_", (distance >= EDGE) & (distance < TRANSITION))):
        for kind in KINDS:
            out[prefix + kind] = worst_of(out, segments, kind, counted, freqs, seconds, fout)
    return out


def worst_of(out, segments, kind, counted, freqs, seconds, fout):
    """The strongest component of a kind over the tones counted, refined on the three
    strongest: (dB, output Hz, input tone Hz); -inf where none was found."""
    values = np.where(counted, out[kind], np.nan)
    worst = (-np.inf, np.nan, np.nan)
    for i in np.argsort(np.nan_to_num(values, nan=-np.inf))[-3:]:
        if np.isnan(values[i]):
            continue
        amp, at = refine(*segments[i], out[kind + "_at"][i], seconds, fout)
        worst = max(worst, (db(amp / TONE_AMPLITUDE), at, freqs[i]))
    return worst


def band_rms(r, fout, top):
    """RMS of r between 20 Hz and `top`, through a Hann-windowed spectrum."""
    w = np.hanning(len(r))
    spec = np.fft.rfft(r * w)
    freqs = np.arange(len(spec)) * fout / len(r)
    power = np.abs(spec[(freqs >= 20) & (freqs <= top)]) ** 2
    return np.sqrt(2 * power.sum() / (len(r) * (w ** 2).sum()))


def output_frequency(y, fout, f0):
    """The tone's frequency in the output, from the drift of its phase between the first
    and the last second measured: (frequency, relative error)."""
    phases, centres = [], []
    for start in (0.5, THD_SECONDS - 1.5):
        a, b = int(start * fout), int((start + 1.0) * fout)
        t = np.arange(a, b) / fout
        phases.append(fit_tones(y[a:b], t, [f0])[2][0])
        centres.append((a + b) / 2 / fout)
    drift = np.angle(np.exp(1j * (phases[1] - phases[0])))
    error = -drift / (2 * np.pi * f0 * (centres[1] - centres[0]))
    return f0 * (1 + error), error


def thd_at(seg, t, f, fout):
    """THD+N (dB re the tone) and the noise without the harmonics (dBFS re a full-scale
    sine) of a tone of f Hz, 20 Hz to 20 kHz or the output Nyquist."""
    top = min(20000.0, 0.5 * fout)
    fit, amp, _ = fit_tones(seg, t, [f])
    if amp[0] < 1e-9:
        return np.nan, db(band_rms(seg, fout, top) * np.sqrt(2))
    thdn = db(band_rms(seg - fit, fout, top) / (amp[0] / np.sqrt(2)))
    harmonics = f * np.arange(1, int(top // f) + 1)
    fit_h, _, _ = fit_tones(seg, t, harmonics[harmonics < top])
    return thdn, db(band_rms(seg - fit_h, fout, top) * np.sqrt(2))


def measure_thd(y, fout):
    f, error = output_frequency(y, fout, THD_FREQUENCY)
    a, b = int(0.5 * fout), int(2.5 * fout)
    seg, t = y[a:b], np.arange(a, b) / fout
    thdn, noise = thd_at(seg, t, f, fout)
    nominal, _ = thd_at(y[a:a + fout], t[:fout], THD_FREQUENCY, fout)
    return {"thdn": thdn, "noise": noise, "ppb": error * 1e9, "thdn_nominal_1s": nominal}


def measure_levels(y, fout):
    """Per step of LEVELS: THD+N, and THD alone (the 2nd to 10th harmonics, dB re the
    tone), which the input's dither noise does not hide."""
    thdn, thd = [], []
    top = min(20000.0, 0.5 * fout)
    harmonics = THD_FREQUENCY * np.arange(1, HARMONICS + 1)
    for k in range(len(LEVELS)):
        a, b = int((k * LEVEL_SECONDS + 0.15) * fout), int((k * LEVEL_SECONDS + 0.45) * fout)
        seg, t = y[a:b], np.arange(a, b) / fout
        thdn.append(thd_at(seg, t, THD_FREQUENCY, fout)[0])
        amp = fit_tones(seg, t, harmonics[harmonics < top])[1]
        thd.append(db(np.sqrt(np.sum(amp[1:] ** 2)) / amp[0]) if amp[0] > 1e-9 else np.nan)
    return {"thdn": np.array(thdn), "thd": np.array(thd)}


def measure_fade(y, fout):
    """The tone's output level, dBFS, over 50 ms windows, against its input level."""
    n = int(0.05 * fout)
    centres, levels = [], []
    for a in range(0, int(FADE_SECONDS * fout) - n, n):
        t = np.arange(a, a + n) / fout
        levels.append(db(fit_tones(y[a:a + n], t, [THD_FREQUENCY])[1][0]))
        centres.append((a + n / 2) / fout)
    inputs = FADE_RANGE[0] + (FADE_RANGE[1] - FADE_RANGE[0]) * np.array(centres) / FADE_SECONDS
    return {"input": inputs, "output": np.array(levels)}


def measure_impulse(y, fout):
    """The impulse's peak time in the output, seconds after the input's (0 if none came)."""
    if np.max(np.abs(y)) < 1e-3:
        return {"peak": 0.0}
    return {"peak": np.argmax(np.abs(y)) / fout - IMPULSE_AT}


def run_job(job):
    """One conversion and its figures."""
    impl, conv, signal = job
    y = convert(impl, conv, signal)
    fin, fout = conv
    if signal == "tones":
        return measure_tones(y, conv, tone_frequencies(fin))
    if signal == "probes":
        return measure_tones(y, conv, np.array(PROBES[conv]), refine_each=True)
    if signal == "thd":
        return measure_thd(y, fout)
    if signal == "impulse":
        return measure_impulse(y, fout)
    if signal.startswith(("hold", "tail")):
        n_in = len(signals_of(conv)[signal]())
        return {"owed": n_in * fout / fin - len(y)}
    if signal.startswith("levels"):
        return measure_levels(y, fout)
    if signal.startswith("fade"):
        return measure_fade(y, fout)
    return {}


def memory(impl, conv):
    """Heap bytes of one stereo instance, from kyn_peer --memory (ours: the pipeline as the
    filter sets it up, kyn for the standard quality, kyn-clean for the clean one)."""
    who = "kyn" if impl == ours_name("standard") else impl
    text = subprocess.run([PEER, "--memory", who, str(conv[0]), str(conv[1])], check=True,
                          capture_output=True, text=True).stdout
    return int(text)
