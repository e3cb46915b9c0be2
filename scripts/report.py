#!/usr/bin/python3
"""Measures kynrsm convert and the peers on the six benchmark conversions and writes
docs/report/README.md with its PNG plots. Called by scripts/report, which builds the two
programs first: build/native/tools/kynrsm/kynrsm and build/native/bench/kyn_peer.

Every signal is synthesised here as 32-bit float mono; ours reads it as a float WAVE file
and writes float (its work samples are 16-bit either way), the peers read and write raw
float. Everything but the speed section depends only on the bits the programs write."""

import concurrent.futures
import io
import json
import os
import re
import struct
import subprocess

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
import PIL.Image  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build", "native")
KYNRSM = os.path.join(BUILD, "tools", "kynrsm", "kynrsm")
PEER = os.path.join(BUILD, "bench", "kyn_peer")
BENCH_JSON = os.path.join(BUILD, "bench.json")
WORK = os.path.join(ROOT, "build", "report")
OUT = os.path.join(ROOT, "docs", "report")

CONVERSIONS = [(44100, 8000), (44100, 22050), (44100, 11025), (48000, 44100), (22050, 44100),
               (8000, 44100)]
ODD_DOWN = [(44100, 8000), (48000, 44100)]  # decimation stages, then the polynomial
POW2_DOWN = [(44100, 22050), (44100, 11025)]  # decimation stages only
PEERS = ["soxr-quick", "soxr-medium", "soxr-high", "src-sinc-fastest", "src-sinc-medium",
         "src-sinc-best", "speex-3", "speex-5", "speex-10"]
IMPLS = ["kyn"] + PEERS
# The remedy the page suggests, measured: ours with a sox low-pass ahead of it (pre) or
# behind it (post), at the conversions whose aliases or images it removes.
FILTERED = "kyn+sox-lp"
# Each stops by 98 % of the band edge, where the alias column starts: the -6 dB point and
# the width of the transition band in Hz.
SOX_LOWPASS = {(44100, 8000): ("pre", ["-3.8k", "-t", "200"]),
               (48000, 44100): ("pre", ["-21.4k", "-t", "400"]),
               (8000, 44100): ("post", ["-3.8k", "-t", "200"])}
COLOURS = {"kyn": "black", "soxr-quick": "#9ecae1", "soxr-medium": "#4292c6",
           "soxr-high": "#08306b", "src-sinc-fastest": "#a1d99b", "src-sinc-medium": "#41ab5d",
           "src-sinc-best": "#00441b", "speex-3": "#fdae6b", "speex-5": "#f16913",
           "speex-10": "#7f2704", FILTERED: "#c51b8a"}

TONE_COUNT = 200     # stepped tones over the input band
TONE_SECONDS = 0.25  # each tone, then a gap
GAP_SECONDS = 0.05
LEAD_SECONDS = 0.05  # silence ahead of the first tone
TONE_AMPLITUDE = 0.5  # -6 dBFS: no peer's overshoot clips
SWEEP_SECONDS = 6.0
THD_AMPLITUDE = 10 ** (-1 / 20)
THD_SECONDS = 2.0
IMPULSE_AT = 0.2  # seconds into the impulse file: a sample time at every rate used
IMPULSE_SECONDS = 0.6
EDGE = 0.02  # tones this close to the band edge (fraction) are in no one's stopband


def name(conv):
    return f"{conv[0]}-{conv[1]}"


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


def tones_signal(fin):
    n = int(round((tone_start(TONE_COUNT) + 0.2) * fin))
    x = np.zeros(n)
    m = int(round(TONE_SECONDS * fin))
    t = np.arange(m) / fin
    for i, f in enumerate(tone_frequencies(fin)):
        s = int(round(tone_start(i) * fin))
        x[s:s + m] = fade(TONE_AMPLITUDE * np.sin(2 * np.pi * f * t), fin)
    return x


def sweep_signal(fin):
    t = np.arange(int(SWEEP_SECONDS * fin)) / fin
    f1 = fin / 2
    x = TONE_AMPLITUDE * np.sin(2 * np.pi * f1 * t * t / (2 * SWEEP_SECONDS))
    return np.concatenate([fade(x, fin, 0.01), np.zeros(int(0.2 * fin))])


def thd_signal(fin):
    t = np.arange(int(THD_SECONDS * fin)) / fin
    return THD_AMPLITUDE * np.sin(2 * np.pi * 1000.0 * t)


def impulse_signal(fin):
    x = np.zeros(int(IMPULSE_SECONDS * fin))
    x[int(IMPULSE_AT * fin)] = 0.5
    return x


# Silence of several lengths: what a converter holds back at the end of a stream depends
# on where the stream ends against its internal blocks, so the page gives the mean.
HOLD_LENGTHS = [0.3 + 0.0137 * k for k in range(16)]


def hold_signal(seconds):
    return lambda fin: np.zeros(int(seconds * fin))


SIGNALS = {"tones": tones_signal, "sweep": sweep_signal, "thd": thd_signal,
           "impulse": impulse_signal}
SIGNALS.update({f"hold{k}": hold_signal(t) for k, t in enumerate(HOLD_LENGTHS)})


# Running the converters.

def write_wav_f32(path, x, rate):
    data = np.asarray(x, dtype="<f4").tobytes()
    fmt = struct.pack("<HHIIHHH", 3, 1, rate, rate * 4, 4, 32, 0)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt)
        f.write(b"data" + struct.pack("<I", len(data)) + data)


def read_wav_f32(path):
    with open(path, "rb") as f:
        b = f.read()
    pos = 12
    while pos + 8 <= len(b):
        tag, size = b[pos:pos + 4], struct.unpack("<I", b[pos + 4:pos + 8])[0]
        if tag == b"data":
            return np.frombuffer(b[pos + 8:pos + 8 + size], dtype="<f4").astype(np.float64)
        pos += 8 + size + (size & 1)
    raise RuntimeError(f"{path}: no data chunk")


def impls_of(conv):
    return IMPLS + ([FILTERED] if conv in SOX_LOWPASS else [])


def sox_lowpass(source, target, args):
    subprocess.run(["sox", "-V1", source, target, "sinc"] + args, check=True)


def convert(impl, conv, signal):
    fin, fout = conv
    base = os.path.join(WORK, f"{signal}-{name(conv)}")
    if impl == FILTERED:
        where, cutoff = SOX_LOWPASS[conv]
        source, out = f"{base}.wav", f"{base}-filtered.wav"
        if where == "pre":
            source = f"{base}-lowpassed.wav"
            sox_lowpass(f"{base}.wav", source, cutoff)
        subprocess.run([KYNRSM, "convert", source, out, "--rate", str(fout), "--channels", "1",
                        "--format", "f32"], check=True, stdout=subprocess.DEVNULL)
        if where == "post":
            sox_lowpass(out, f"{base}-lowpassed.wav", cutoff)
            out = f"{base}-lowpassed.wav"
        return read_wav_f32(out)
    if impl == "kyn":
        out = f"{base}-kyn.wav"
        cmd = [KYNRSM, "convert", f"{base}.wav", out, "--rate", str(fout), "--channels", "1",
               "--format", "f32"]
    else:
        out = f"{base}-{impl}.f32"
        cmd = [PEER, impl, str(fin), str(fout), f"{base}.f32", out]
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
    if impl == "kyn":
        return read_wav_f32(out)
    return np.fromfile(out, dtype="<f4").astype(np.float64)


def run_all():
    os.makedirs(WORK, exist_ok=True)
    inputs = {}
    for conv in CONVERSIONS:
        for signal, make in SIGNALS.items():
            x = make(conv[0]).astype(np.float32)
            base = os.path.join(WORK, f"{signal}-{name(conv)}")
            write_wav_f32(f"{base}.wav", x, conv[0])
            x.tofile(f"{base}.f32")
            inputs[(conv, signal)] = len(x)
    jobs = [(impl, conv, signal) for conv in CONVERSIONS for signal in SIGNALS
            for impl in impls_of(conv)]
    with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
        results = pool.map(lambda j: convert(*j), jobs)
        outputs = dict(zip(jobs, results))
    return inputs, outputs


# Measurements.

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


def peak_spectrum(r, rate, lowest=20.0):
    """The largest sinusoidal component of r (amplitude, Blackman-Harris window), above
    `lowest` Hz."""
    w = blackman_harris(len(r))
    nfft = 1 << int(np.ceil(np.log2(4 * len(r))))
    spec = np.abs(np.fft.rfft(r * w, nfft)) * 2 / w.sum()
    freqs = np.arange(len(spec)) * rate / nfft
    return spec[freqs >= lowest].max()


def db(x):
    return 20 * np.log10(np.maximum(x, 1e-12))


def measure_delay(y, fout):
    """Impulse peak time minus the input impulse's time, seconds (0 if nothing came)."""
    if np.max(np.abs(y)) < 1e-3:
        return 0.0
    return np.argmax(np.abs(y)) / fout - IMPULSE_AT


def measure_tones(y, conv, delay):
    fin, fout = conv
    band = min(fin, fout) / 2
    gains, spurs = [], []
    for i, f in enumerate(tone_frequencies(fin)):
        start = tone_start(i) + delay
        a, b = int(round((start + 0.08) * fout)), int(round((start + 0.22) * fout))
        seg = y[a:b]
        t = (np.arange(a, b) / fout) - tone_start(i)
        if f < band:
            fit, amp, _ = fit_tones(seg, t, [f])
            gains.append(db(amp[0] / TONE_AMPLITUDE))
            seg = seg - fit
        else:
            gains.append(np.nan)
        spurs.append(db(peak_spectrum(seg, fout) / TONE_AMPLITUDE))
    return np.array(gains), np.array(spurs)


def crossing(freqs, gains, level):
    """The first frequency where the gain falls below level (dB), interpolated; inf when
    it holds to the band edge."""
    below = np.nonzero(gains < level)[0]
    if len(below) == 0:
        return np.inf
    i = below[0]
    if i == 0:
        return np.nan
    return np.interp(level, [gains[i], gains[i - 1]], [freqs[i], freqs[i - 1]])


def band_rms(r, fout, top):
    """RMS of r between 20 Hz and `top`, through a Hann-windowed spectrum."""
    w = np.hanning(len(r))
    spec = np.fft.rfft(r * w)
    freqs = np.arange(len(spec)) * fout / len(r)
    power = np.abs(spec[(freqs >= 20) & (freqs <= top)]) ** 2
    return np.sqrt(2 * power.sum() / (len(r) * (w ** 2).sum()))


def measure_thd(y, fout, delay_hint):
    a, b = int(0.5 * fout), int(1.5 * fout)
    seg, t = y[a:b], np.arange(a, b) / fout
    top = min(20000.0, 0.5 * fout)
    fit, amp, phase = fit_tones(seg, t, [1000.0])
    thdn = db(band_rms(seg - fit, fout, top) / (amp[0] / np.sqrt(2)))
    harmonics = 1000.0 * np.arange(1, int(top // 1000.0) + 1)
    fit_h, _, _ = fit_tones(seg, t, harmonics[harmonics < top])
    noise = db(band_rms(seg - fit_h, fout, top) * np.sqrt(2))
    # The phase at 1 kHz gives the delay modulo 1 ms; the impulse peak picks the period.
    tau = (phase[0] % (2 * np.pi)) / (2 * np.pi * 1000.0)
    tau += np.round((delay_hint - tau) * 1000.0) / 1000.0
    return thdn, noise, tau


def measure(inputs, outputs):
    results = {}
    for conv in CONVERSIONS:
        fin, fout = conv
        for impl in impls_of(conv):
            get = lambda signal: outputs[(impl, conv, signal)]  # noqa: E731
            delay = measure_delay(get("impulse"), fout)
            gains, spurs = measure_tones(get("tones"), conv, delay)
            freqs = tone_frequencies(fin)
            band = min(fin, fout) / 2
            thdn, noise, tau = measure_thd(get("thd"), fout, delay)
            # Held back: what the input's length is owed at the output rate, less what came.
            owed = np.mean([inputs[(conv, f"hold{k}")] * fout / fin - len(get(f"hold{k}"))
                            for k in range(len(HOLD_LENGTHS))])
            edge = np.abs(freqs - band) < EDGE * band
            results[(impl, conv)] = {
                "gains": gains, "spurs": spurs,
                "gain_quarter": np.interp(0.25 * band, freqs, gains),
                "gain_half": np.interp(0.5 * band, freqs, gains),
                "gain_09": np.interp(0.9 * band, freqs, gains),
                "f_01": crossing(freqs, gains, -0.1), "f_3": crossing(freqs, gains, -3.0),
                "alias": np.max(spurs[~edge]),
                "thdn": thdn, "noise": noise, "delay": tau, "held": owed,
            }
    return results


# Speed, from scripts/bench.

def read_bench():
    with open(BENCH_JSON) as f:
        bench = json.load(f)
    speed = {}
    for b in bench["benchmarks"]:
        m = re.fullmatch(r"Convert/(\d+)-(\d+)/([\w-]+)", b.get("run_name", ""))
        if not m or b.get("aggregate_name") != "median" or "in_frames/s" not in b:
            continue
        conv, impl = (int(m[1]), int(m[2])), m[3]
        speed[(impl, conv)] = b["in_frames/s"] / 1e6
    # Ours is "kyn", or "kyn-<kernel>" once kernels are chosen: take the fastest of them.
    kernels = {}
    for conv in CONVERSIONS:
        ours = {i: v for (i, c), v in speed.items() if c == conv and re.fullmatch(r"kyn(-.+)?", i)}
        if ours:
            best = max(ours, key=ours.get)
            kernels[conv] = best
            speed[("kyn", conv)] = ours[best]
    return speed, kernels, bench.get("context", {})


def machine():
    model = "unknown CPU"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    return model, os.cpu_count()


# Plots. Fixed sizes and no time stamps, so that a rerun writes the same files.

def save(fig, filename):
    # Through a palette of 256 colours, which keeps the committed files a few times smaller.
    buffer = io.BytesIO()
    fig.savefig(buffer, dpi=100, format="png")
    plt.close(fig)
    image = PIL.Image.open(buffer).convert("RGB").quantize(colors=256)
    image.save(os.path.join(OUT, filename), optimize=True)


def plot_response(results, conv):
    fin, fout = conv
    freqs = tone_frequencies(fin) / 1000
    band = min(fin, fout) / 2000
    fig, (ax1, ax2, ax3) = plt.subplots(3, 1, figsize=(10, 11))
    for impl in impls_of(conv):
        r = results[(impl, conv)]
        style = dict(color=COLOURS[impl], lw=2.2 if impl == "kyn" else 1.0, label=impl,
                     ls="--" if impl == FILTERED else "-")
        ax1.plot(freqs, r["gains"], **style)
        ax2.plot(freqs, r["gains"], **style)
        ax3.plot(freqs, r["spurs"], **style)
    ax1.set_ylim(-120, 5)
    ax1.set_title(f"{fin} -> {fout} Hz: gain of a -6 dBFS tone (input band)")
    ax2.set_ylim(-3.5, 0.5)
    ax2.set_xlim(0, band * 1.02)
    ax2.set_title("passband detail (to the output band edge)")
    ax3.set_ylim(-160, 5)
    ax3.set_title("strongest other component of the output (aliases, images, distortion)")
    for ax in (ax1, ax2, ax3):
        ax.grid(True, alpha=0.3)
        ax.set_ylabel("dB re input tone")
        ax.axvline(band, color="grey", ls=":", lw=1)
    for ax in (ax1, ax3):
        ax.set_xlim(0, fin / 2000 * 1.01)
    ax3.set_xlabel("input frequency (kHz); dotted: the band edge, the lower of the two Nyquists")
    ax1.legend(ncol=5, fontsize=8, loc="lower left")
    fig.tight_layout()
    save(fig, f"response-{name(conv)}.png")


def spectrogram(y, fout):
    n = 1 << int(round(np.log2(fout * 0.025)))
    hop = n // 2
    w = blackman_harris(n)
    frames = np.array([y[i:i + n] * w for i in range(0, len(y) - n, hop)])
    spec = np.abs(np.fft.rfft(frames, axis=1)) * 2 / w.sum()
    return db(spec / TONE_AMPLITUDE).T, hop


def plot_sweeps(outputs, conv):
    fin, fout = conv
    fig, axes = plt.subplots(2, 5, figsize=(16, 6.6), sharex=True, sharey=True)
    for ax, impl in zip(axes.flat, IMPLS):
        spec, hop = spectrogram(outputs[(impl, conv, "sweep")], fout)
        seconds = spec.shape[1] * hop / fout
        # A linear sweep: time maps to the input frequency.
        top = seconds / SWEEP_SECONDS * fin / 2000
        im = ax.imshow(spec, origin="lower", aspect="auto", cmap="magma", vmin=-140, vmax=0,
                       extent=[0, top, 0, fout / 2000], interpolation="nearest")
        ax.set_xlim(0, fin / 2000)
        ax.set_title(impl, fontsize=10)
    for ax in axes[1]:
        ax.set_xlabel("input frequency (kHz)")
    for ax in axes[:, 0]:
        ax.set_ylabel("output frequency (kHz)")
    fig.suptitle(f"{fin} -> {fout} Hz: swept sine at -6 dBFS, output spectrogram")
    fig.colorbar(im, ax=axes, label="dB re input tone", shrink=0.8, fraction=0.03, pad=0.02)
    save(fig, f"sweep-{name(conv)}.png")


def plot_impulses(outputs):
    fig, axes = plt.subplots(3, 2, figsize=(12, 10))
    shown = ["kyn", "soxr-medium", "src-sinc-medium", "speex-5"]
    for ax, conv in zip(axes.flat, CONVERSIONS):
        fin, fout = conv
        for impl in shown:
            y = outputs[(impl, conv, "impulse")]
            t = (np.arange(len(y)) / fout - IMPULSE_AT) * 1000
            keep = (t > -1) & (t < 6)
            # Scaled to a peak of 1: the peak is 0.5 x fout / fin for a good resampler.
            ax.plot(t[keep], y[keep] / (0.5 * min(1.0, fout / fin)), color=COLOURS[impl],
                    lw=1.8 if impl == "kyn" else 1.0, label=impl, marker="." if fout < 20000 else None,
                    ms=3)
        ax.set_title(f"{fin} -> {fout} Hz")
        ax.set_xlabel("ms after the input impulse (output time)")
        ax.grid(True, alpha=0.3)
    axes[0, 0].legend(fontsize=8)
    fig.suptitle("impulse response in the output stream (no flush; soxr and libsamplerate "
                 "hold their delay back instead)")
    fig.tight_layout()
    save(fig, "impulse.png")


def plot_speed(speed, kernels, cpu):
    present = [i for i in IMPLS if any((i, c) in speed for c in CONVERSIONS)]
    fig, ax = plt.subplots(figsize=(13, 6))
    width = 0.8 / len(present)
    for k, impl in enumerate(present):
        values = [speed.get((impl, c), 0) for c in CONVERSIONS]
        label = impl
        if impl == "kyn" and set(kernels.values()) != {"kyn"}:
            label = "kyn (" + ", ".join(sorted(set(kernels.values()))) + ")"
        ax.bar(np.arange(len(CONVERSIONS)) + (k - len(present) / 2 + 0.5) * width, values, width,
               color=COLOURS[impl], label=label, edgecolor="white", lw=0.3)
    ax.set_xticks(np.arange(len(CONVERSIONS)), [name(c) for c in CONVERSIONS])
    ax.set_yscale("log")
    ax.set_ylabel("input frames/s, millions (16-bit stereo, log scale)")
    ax.set_title(f"speed, scripts/bench medians: {cpu}")
    ax.grid(True, axis="y", alpha=0.3, which="both")
    ax.legend(ncol=5, fontsize=8)
    fig.tight_layout()
    save(fig, "speed.png")


# The page.

def fmt(v, digits=1, unit=""):
    if v is None or np.isnan(v):
        return "–"
    if np.isinf(v):
        return "band edge"
    text = f"{v:.{digits}f}"
    return (text[1:] if re.fullmatch(r"-0\.?0*", text) else text) + unit


def table(results, conv):
    fin, fout = conv
    rows = ["| resampler | gain at ¼ / ½ / 0.9 band (dB) | −0.1 dB point | −3 dB point | "
            "worst alias or image (dB) | THD+N (dB) | noise (dBFS) | delay (samples, ms)"
            " | held back (samples) | latency (ms) |",
            "|---|---|---|---|---|---|---|---|---|---|"]
    for impl in impls_of(conv):
        r = results[(impl, conv)]
        latency = latency_ms(results, impl, conv)
        if impl == FILTERED:  # sox filters whole files: a stream would add its delay
            r = dict(r, delay=np.nan, held=np.nan)
            latency = np.nan
        gains = " / ".join(fmt(r[k], 2) for k in ("gain_quarter", "gain_half", "gain_09"))
        impl_name = f"**{impl}**" if impl == "kyn" else impl
        rows.append(f"| {impl_name} | {gains} | {fmt(r['f_01'], 0, ' Hz')} | "
                    f"{fmt(r['f_3'], 0, ' Hz')} | {fmt(r['alias'])} | "
                    f"{fmt(r['thdn'])} | {fmt(r['noise'])} | {fmt(r['delay'] * fout)}, "
                    f"{fmt(r['delay'] * 1000, 2)} | {fmt(r['held'])} | {fmt(latency, 2)} |")
    return "\n".join(rows)


def latency_ms(results, impl, conv):
    """A stream's latency: the delay plus what is held back."""
    r = results[(impl, conv)]
    return (r["delay"] + r["held"] / conv[1]) * 1000


def soxr_ratios(speed):
    """Ours / libsoxr high, per conversion the bench timed both."""
    return {c: speed[("kyn", c)] / speed[("soxr-high", c)] for c in CONVERSIONS
            if ("kyn", c) in speed and ("soxr-high", c) in speed}


def who_is_faster(ratios):
    """Ours against a peer, from the ratios ours / peer."""
    if min(ratios) > 1:
        return "ours is faster"
    if max(ratios) < 1:
        return f"libsoxr is {1 / max(ratios):.1f} to {1 / min(ratios):.1f} times faster"
    return "each is faster in some conversions"


def kyn_worst(results, convs, key="alias"):
    """Ours at its worst over the given conversions: (value, conversion)."""
    return max((results[("kyn", c)][key], c) for c in convs)


def spur_at(results, conv, frequency, impl="kyn"):
    """The strongest other component for the tone nearest the frequency: (tone, dB)."""
    freqs = tone_frequencies(conv[0])
    i = int(np.argmin(np.abs(freqs - frequency)))
    return freqs[i], results[(impl, conv)]["spurs"][i]


def beyond_edge(results, conv, impl="kyn"):
    """For a down-conversion: the first tone above the band edge and its alias, then the
    worst alias of the tones past the excluded strip."""
    freqs = tone_frequencies(conv[0])
    spurs = results[(impl, conv)]["spurs"]
    band = conv[1] / 2
    first = int(np.argmax(freqs > band))
    return freqs[first], spurs[first], np.max(spurs[freqs > band * (1 + EDGE)])


def page(results, speed, kernels, context, cpu, cores):
    kyn = {c: results[("kyn", c)] for c in CONVERSIONS}
    latency = {i: {c: latency_ms(results, i, c) for c in CONVERSIONS} for i in IMPLS}
    worst_alias, worst_conv = kyn_worst(results, ODD_DOWN)
    worst_image = kyn[(8000, 44100)]["alias"]
    ratios = soxr_ratios(speed)
    soxr_ms = min(latency["soxr-high"].values())
    beats = [p for p in PEERS if all(("kyn", c) in speed and (p, c) in speed and
                                     speed[("kyn", c)] > speed[(p, c)] for c in CONVERSIONS)]
    user_tone, user_spur = spur_at(results, (48000, 44100), 23000)
    lines = []
    add = lines.append
    add("# Quality and speed of KynRsm beside libsoxr, libsamplerate and speexdsp\n")
    add("Written by `scripts/report`; do not edit it by hand. Every figure of ours is measured on "
        "what `kynrsm convert` writes, the filter's own bits. Everything but the speed section "
        "depends only on those bits and the peers' libraries, so a rerun after a faster core "
        "changes the speed section alone.\n")
    add("## The three figures that matter most\n")
    add(f"- **Latency**: {min(latency['kyn'].values()):.2f} to {max(latency['kyn'].values()):.2f} ms "
        f"across the six conversions (a few samples of filter delay and at most "
        f"{max(r['held'] for r in kyn.values()):.0f} samples held back), where libsoxr's high "
        f"quality takes {soxr_ms:.0f} ms or more.")
    add(f"- **Aliasing**: the polynomial stage does not anti-alias: at {name(worst_conv)} a tone "
        f"above the output band folds back at up to {worst_alias:.1f} dB, tones in the band "
        f"bring images near its edge, and at 8000-44100 images reach {worst_image:.1f} dB, "
        f"where libsoxr's high quality keeps all of them below "
        f"{max(results[('soxr-high', c)]['alias'] for c in CONVERSIONS):.0f} dB.")
    if ratios:
        add(f"- **Speed**: {min(ratios.values()):.2f} to {max(ratios.values()):.2f} times the "
            f"speed of libsoxr's high quality ({who_is_faster(list(ratios.values()))}), "
            f"{min(speed[('kyn', c)] for c in ratios):.1f} to "
            f"{max(speed[('kyn', c)] for c in ratios):.1f} million input frames/s of 16-bit "
            "stereo; faster in every conversion than " + (", ".join(beats) or "none") + ".")
    add("")
    add("## Weaknesses, and what to do about them\n")
    def images(conv, tones):
        return " / ".join(f"{spur_at(results, conv, f)[1]:.0f}" for f in tones)

    def sox_command(conv):
        return "sinc " + " ".join(SOX_LOWPASS[conv][1])

    filtered = {c: results[(FILTERED, c)]["alias"] for c in SOX_LOWPASS}
    add(f"1. **The fractional stage neither anti-aliases nor suppresses its images.** "
        f"Down-conversions that are not a power of two (44100-8000, 48000-44100) end in the "
        f"six-point polynomial, which does not low-pass. Content between the output Nyquist "
        f"and the Nyquist of the rate the polynomial works at folds back almost unattenuated "
        f"(worst {kyn[(44100, 8000)]['alias']:.1f} dB at 44100-8000, "
        f"{kyn[(48000, 44100)]['alias']:.1f} dB at 48000-44100). The 23 kHz tone of the "
        f"user's report: at 48000-44100 the tone at {user_tone / 1000:.2f} kHz comes out at "
        f"{44100 - user_tone:.0f} Hz, {user_spur:.1f} dB against the tone ({user_spur - 6:.1f} "
        f"dBFS for a tone at −6 dBFS, as the user's −10.8 dB was). Content inside the band "
        f"brings images too, growing toward the band edge: at 48000-44100 a tone at 5 / 10 / "
        f"15 / 20 kHz comes with a component at {images((48000, 44100), [5e3, 10e3, 15e3, 20e3])}"
        f" dB, at 44100-8000 a tone at 1 / 2 / 3 kHz with one at "
        f"{images((44100, 8000), [1e3, 2e3, 3e3])} dB. A low-pass ahead of ours removes the "
        f"folding but not the images (row {FILTERED}: `sox in.wav lp.wav "
        f"{sox_command((44100, 8000))}` before 44100-8000, `{sox_command((48000, 44100))}` "
        f"before 48000-44100): the worst becomes {filtered[(44100, 8000)]:.1f} and "
        f"{filtered[(48000, 44100)]:.1f} dB. A user who needs clean output at these two "
        f"conversions, for music above all, should convert with libsoxr (medium or high) or "
        f"libsamplerate's sinc converters instead.")
    add(f"2. **Images in up-conversions other than by two.** 8000-44100 has no filter after the "
        f"polynomial: images of the input spectrum come through at up to {worst_image:.1f} dB "
        f"(and put THD+N at {kyn[(8000, 44100)]['thdn']:.1f} dB). A low-pass behind ours "
        f"takes them away (row {FILTERED}: `sox out.wav lp.wav {sox_command((8000, 44100))}`, "
        f"worst {filtered[(8000, 44100)]:.1f} dB). 22050-44100 runs the half-band filter and "
        f"stays at {kyn[(22050, 44100)]['alias']:.1f} dB.")
    add(f"3. **Passband droop of the polynomial.** Where it runs near the band edge the "
        f"polynomial loses level: {kyn[(48000, 44100)]['gain_09']:.2f} dB at 0.9 of the band at "
        f"48000-44100 (−3 dB at {kyn[(48000, 44100)]['f_3']:.0f} Hz), "
        f"{kyn[(8000, 44100)]['gain_09']:.2f} dB at 8000-44100. The power-of-two conversions "
        f"are flat to the band edge.")
    best_thdn, best_conv = min((r["thdn"], c) for c, r in kyn.items())
    add(f"4. **16-bit work samples.** Every channel is carried as 16-bit samples, truncated, "
        f"whatever the input and output formats: THD+N of a 1 kHz tone at −1 dBFS is "
        f"{best_thdn:.1f} dB at best ({name(best_conv)}) and the noise floor "
        f"{min(r['noise'] for r in kyn.values()):.1f} dBFS, where the float peers reach −130 to "
        f"−150 dB; the truncation's distortion products, near −90 dB, are also what the worst "
        f"alias column shows for the power-of-two conversions. For 24-bit or float masters "
        f"that must stay so, use a float resampler.")
    edges = [beyond_edge(results, c) for c in POW2_DOWN]
    add(f"5. **The half-band filter's transition band.** The power-of-two conversions "
        f"(44100-22050, 44100-11025) pass to the band edge, and a tone just above it still "
        f"folds back ({edges[0][0]:.0f} Hz at {edges[0][1]:.1f} dB, {edges[1][0]:.0f} Hz at "
        f"{edges[1][1]:.1f} dB); past the {EDGE * 100:.0f} % strip that the alias column leaves "
        f"out for every resampler the worst alias is {max(e[2] for e in edges):.1f} dB, below "
        f"what a 16-bit sample can hold. Up-sampling by two likewise images the last "
        f"{EDGE * 100:.0f} % below the input Nyquist "
        f"({spur_at(results, (22050, 44100), 11025)[1]:.1f} dB at its top tone).\n")
    add("## How it is measured\n")
    add("- **Ours**: `kynrsm convert IN.wav OUT.wav --rate R --channels 1 --format f32`, IN a "
        "32-bit float mono file; the work samples inside are 16-bit either way. **Peers**: "
        "`build/native/bench/kyn_peer` (`bench/PeerConvert.cpp`), libsoxr quick/medium/high, "
        "libsamplerate sinc fastest/medium/best and speexdsp 3/5/10 at their defaults, float in "
        "and out, one thread. Both are fed blocks of 1024 frames and neither is flushed at the "
        "end.")
    add(f"- **Stepped tones**: {TONE_COUNT} tones across the input band at −6 dBFS, "
        f"{TONE_SECONDS} s each. Per tone, over 0.14 s of settled output (shifted by the "
        "impulse delay): the tone's gain (least-squares fit at its frequency, when it lies in "
        "the output band), then the strongest other component of the output (Blackman-Harris "
        "spectrum of what the fit leaves): aliases, images and harmonic distortion. **Worst "
        f"alias or image** is the largest of these over all tones but those within "
        f"{EDGE * 100:.0f} % of the band edge (the lower Nyquist). The −0.1 dB and −3 dB points "
        "are interpolated on the tone gains; the gains at ¼, ½ and 0.9 of the band likewise.")
    add(f"- **Swept sine**: a linear sweep from 0 to the input Nyquist in {SWEEP_SECONDS:.0f} s "
        "at −6 dBFS, drawn as the output's spectrogram (the horizontal axis is the input "
        "frequency of the moment). A clean resampler shows one rising line that ends at the "
        "output Nyquist; aliases are lines that fold down, images lines mirrored above.")
    add("- **THD+N and noise**: a 1 kHz tone at −1 dBFS, 1 s of output after 0.5 s: what is left "
        "after removing the fitted tone, 20 Hz to 20 kHz (or the output Nyquist), against the "
        "tone; the noise floor also removes the harmonics and is given against a full-scale "
        "sine: noise, and for ours at the non-power-of-two conversions the polynomial's images "
        "of the tone.")
    add("- **Latency**: the delay is the 1 kHz tone's phase delay (its period chosen by the "
        "impulse's peak), in output samples; held back is what the input's length is owed at "
        f"the output rate less what came out, 1024-frame blocks in and no flush, the mean over "
        f"streams of {len(HOLD_LENGTHS)} lengths from {HOLD_LENGTHS[0]:.1f} to "
        f"{HOLD_LENGTHS[-1]:.2f} s. A stream's "
        "latency is the two together. libsoxr and libsamplerate hold their filter delay back "
        "instead of delaying the output; libsoxr also works in large internal blocks, so "
        "what it holds back swings with where the stream ends.\n")
    for conv in CONVERSIONS:
        r = kyn[conv]
        add(f"## {conv[0]} → {conv[1]} Hz\n")
        add(table(results, conv) + "\n")
        if conv in ODD_DOWN:
            add(f"Ours aliases: tones above {conv[1] / 2000:g} kHz fold back at up to "
                f"{r['alias']:.1f} dB, and tones in the band bring images that grow toward its "
                f"edge (weakness 1); a low-pass ahead ({FILTERED}) takes away the folding "
                f"only.\n")
        elif conv in POW2_DOWN:
            add(f"Half-band stages only: flat to the band edge ({r['gain_09']:.2f} dB at 0.9), "
                f"worst alias {r['alias']:.1f} dB beyond the {EDGE * 100:.0f} % transition; "
                f"THD+N {r['thdn']:.1f} dB is the 16-bit work samples (weakness 4).\n")
        elif conv == (8000, 44100):
            add(f"Ours images at up to {r['alias']:.1f} dB and droops to {r['gain_09']:.2f} dB "
                f"at 0.9 of the band (weaknesses 2 and 3); a low-pass behind ({FILTERED}) takes "
                f"the images away.\n")
        else:
            add(f"Up-sampling by two through the half-band filter: images at "
                f"{r['alias']:.1f} dB, flat to {r['gain_09']:.2f} dB at 0.9 of the band.\n")
        add(f"![frequency response and spurious components](response-{name(conv)}.png)\n")
        add(f"![swept sine](sweep-{name(conv)}.png)\n")
    add("## Impulse responses\n")
    add("Ours answers within a few samples (an IIR half-band cascade and a six-point "
        "polynomial); the sinc resamplers ring symmetrically around a delay of milliseconds, "
        "or hold it back. Latency in ms, delay plus what is held back:\n")
    add("| resampler | " + " | ".join(name(c) for c in CONVERSIONS) + " |")
    add("|---|" + "---|" * len(CONVERSIONS))
    for impl in IMPLS:
        add(f"| {impl} | " + " | ".join(fmt(latency[impl][c], 2) for c in CONVERSIONS) + " |")
    add("\n![impulse responses](impulse.png)\n")
    add("## Speed\n")
    kernel_names = ", ".join(f"`{k}`" for k in sorted(set(kernels.values())))
    add(f"The latest `scripts/bench` run ({context.get('date', 'undated')}), medians of input "
        f"frames/s in millions, 16-bit stereo in blocks of 1024 frames, one thread; ours is "
        f"{kernel_names} (the fastest kernel of ours in each case). Machine: {cpu}, {cores} "
        f"cores, shared with other work, so figures move by 10 % or more between runs: compare "
        f"within one run.\n")
    shown = [i for i in IMPLS if any((i, c) in speed for c in CONVERSIONS)]
    add("| conversion | " + " | ".join(shown) + " | ours / soxr-high |")
    add("|---|" + "---|" * (len(shown) + 1))
    for conv in CONVERSIONS:
        cells = [fmt(speed.get((i, conv), np.nan), 2) for i in shown]
        add(f"| {name(conv)} | " + " | ".join(cells) + f" | {fmt(ratios.get(conv, np.nan), 2)} |")
    add("\n![speed](speed.png)\n")
    return "\n".join(lines)


def readme_summary(results, speed):
    """The three figures for the project's README, one sentence each."""
    kyn = {c: results[("kyn", c)] for c in CONVERSIONS}
    latency = [latency_ms(results, "kyn", c) for c in CONVERSIONS]
    soxr = [latency_ms(results, "soxr-high", c) for c in CONVERSIONS]
    alias, conv = kyn_worst(results, ODD_DOWN)
    ratios = list(soxr_ratios(speed).values())
    lines = [
        f"- Latency: {min(latency):.2f} to {max(latency):.2f} ms from input to output across the "
        f"six benchmark conversions, against {min(soxr):.0f} to {max(soxr):.0f} ms for libsoxr's "
        f"high quality.",
        f"- Aliasing: the fractional stage neither anti-aliases nor suppresses its images: a "
        f"tone above the output band folds back at up to {alias:.1f} dB ({name(conv)}), content "
        f"in the band near its edge images at up to "
        f"{max(results[(FILTERED, c)]['alias'] for c in ODD_DOWN):.1f} "
        f"dB, and 8000-44100 images at up to {kyn[(8000, 44100)]['alias']:.1f} dB; for clean "
        f"output at those three conversions use libsoxr (the report says where a low-pass "
        f"helps).",
    ]
    if ratios:
        lines.append(f"- Speed: {min(ratios):.2f} to {max(ratios):.2f} times the speed of "
                     f"libsoxr's high quality on this machine ({who_is_faster(ratios)}).")
    return lines


def update_readme(lines):
    """Rewrites the summary between the report markers of the project's README."""
    path = os.path.join(ROOT, "README.md")
    with open(path) as f:
        text = f.read()
    begin, end = "<!-- report:begin -->\n", "<!-- report:end -->"
    a, b = text.find(begin), text.find(end)
    if a < 0 or b < a:
        print("report: no report markers in README.md; its summary is left alone")
        return
    with open(path, "w") as f:
        f.write(text[:a + len(begin)] + "\n".join(lines) + "\n" + text[b:])


def main():
    os.makedirs(OUT, exist_ok=True)
    inputs, outputs = run_all()
    results = measure(inputs, outputs)
    cpu, cores = machine()
    speed, kernels, context = read_bench()
    for conv in CONVERSIONS:
        plot_response(results, conv)
        plot_sweeps(outputs, conv)
    plot_impulses(outputs)
    plot_speed(speed, kernels, f"{cpu}, {cores} cores")
    with open(os.path.join(OUT, "README.md"), "w") as f:
        f.write(page(results, speed, kernels, context, cpu, cores))
    update_readme(readme_summary(results, speed))
    print(f"report: wrote {os.path.relpath(OUT, ROOT)}/README.md and the summary in README.md")


if __name__ == "__main__":
    main()
