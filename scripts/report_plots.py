"""The PNG plots of docs/report/. Fixed sizes and no time stamps, so that a rerun on the same
figures writes the same files."""

import io
import os

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
import PIL.Image  # noqa: E402

import report_measure as m  # noqa: E402

OUT = os.path.join(m.ROOT, "docs", "report")
FLOOR = -170.0  # dB: what lies below is drawn on this line, as a triangle
KIND_COLOURS = {"alias": "#d62728", "image": "#1f77b4", "harmonic": "#2ca02c"}


def save(fig, filename):
    # Through a palette of 256 colours, which keeps the committed files a few times smaller.
    buffer = io.BytesIO()
    fig.savefig(buffer, dpi=100, format="png")
    plt.close(fig)
    image = PIL.Image.open(buffer).convert("RGB").quantize(colors=256)
    image.save(os.path.join(OUT, filename), optimize=True)


def style(impl):
    """A colour and marker per family, shades within it: ours red and black."""
    families = [("kyn-", ["#000000", "#e41a1c", "#984ea3"], "o"),
                ("soxr-", ["#9ecae1", "#6baed6", "#2171b5", "#08306b"], "s"),
                ("src-", ["#c7e9c0", "#74c476", "#31a354", "#00441b"], "^"),
                ("speex-", ["#fdd0a2", "#fd8d3c", "#d94801", "#7f2704"], "v"),
                ("swr-", ["#bcbddc", "#54278f"], "D")]
    base = impl.removesuffix(m.TPDF)
    for prefix, colours, marker in families:
        if base.startswith(prefix):
            members = [i for i in STYLE_ORDER if i.startswith(prefix)]
            k = members.index(base) if base in members else 0
            return {"color": colours[k % len(colours)], "marker": marker,
                    "ls": ":" if impl.endswith(m.TPDF) else "-"}
    return {"color": "grey", "marker": "x", "ls": "--"}


STYLE_ORDER = []  # every implementation, set by the page before plotting


def clipped(values):
    v = np.asarray(values, dtype=float)
    return np.maximum(v, FLOOR), v <= FLOOR


def plot_response(results, conv, impls):
    """Gain, the passband, then per resampler its aliases, images and harmonics."""
    fin, fout = conv
    band = min(fin, fout) / 2000
    freqs = m.tone_frequencies(fin) / 1000
    cols = 6
    rows = (len(impls) + cols - 1) // cols
    fig = plt.figure(figsize=(18, 8 + 2.6 * rows))
    grid = fig.add_gridspec(2 + rows, cols, height_ratios=[2.2, 1.6] + [1] * rows)
    ax1, ax2 = fig.add_subplot(grid[0, :]), fig.add_subplot(grid[1, :])
    lowest = 0.0
    for impl in impls:
        r = results[(impl, conv, "tones")]
        s = style(impl)
        lw = 2.2 if m.is_ours(impl) else 1.0
        lowest = min(lowest, np.nanmin(np.concatenate([clipped(r["gains"])[0],
                                                       clipped(r["alias"])[0]])))
        # Past the band edge a tone has no gain: what it leaves is its alias, drawn dashed.
        ax1.plot(freqs, r["gains"], color=s["color"], lw=lw, label=impl)
        level, _ = clipped(r["alias"])
        ax1.plot(freqs, level, color=s["color"], lw=lw, ls="--")
        ax2.plot(freqs, r["gains"], color=s["color"], lw=lw, label=impl)
    ax1.set_ylim(max(FLOOR - 5, lowest - 10), 5)
    ax1.set_xlim(0, fin / 2000 * 1.01)
    ax1.set_title(f"{fin} -> {fout} Hz: output of a -6 dBFS tone (solid: the tone's gain; "
                  "dashed, above the band: its strongest alias)")
    ax2.set_ylim(-4, 0.5)
    ax2.set_xlim(0, band * 1.02)
    ax2.set_title("passband detail (to the output band edge)")
    for ax in (ax1, ax2):
        ax.grid(True, alpha=0.3)
        ax.set_ylabel("dB re input tone")
        ax.axvline(band, color="grey", ls=":", lw=1)
        shade_transition(ax, band)
        ax.set_xlabel("input frequency (kHz); dotted: the band edge, the lower of the two Nyquists")
    ax2.legend(ncol=6, fontsize=8, loc="lower left")
    for k, impl in enumerate(impls):
        ax = fig.add_subplot(grid[2 + k // cols, k % cols])
        r = results[(impl, conv, "tones")]
        for kind in m.KINDS:
            level, under = clipped(r[kind])
            ax.plot(freqs, level, color=KIND_COLOURS[kind], lw=0.9, label=kind)
            ax.plot(freqs[under], level[under], "v", color=KIND_COLOURS[kind], ms=3)
        ax.set_ylim(FLOOR - 5, 5)
        ax.set_xlim(0, fin / 2000)
        ax.axvline(band, color="grey", ls=":", lw=1)
        shade_transition(ax, band)
        ax.set_title(impl, fontsize=9)
        ax.grid(True, alpha=0.3)
        ax.tick_params(labelsize=7)
        if k % cols == 0:
            ax.set_ylabel("dB re tone", fontsize=8)
        if k // cols == rows - 1:
            ax.set_xlabel("input frequency (kHz)", fontsize=8)
        if k == 0:
            ax.legend(fontsize=7, loc="lower right")
    fig.text(0.5, 0.005, f"small panels: the strongest component of each kind, searched from 0 Hz; "
             f"at or below {FLOOR:.0f} dB (a triangle) the output held none; shaded: the "
             f"transition band, tones within {m.TRANSITION * 100:.0f} % of the band edge",
             ha="center", fontsize=9)
    fig.tight_layout(rect=(0, 0.015, 1, 1))
    save(fig, f"response-{m.name(conv)}.png")


def shade_transition(ax, band):
    """The tones within TRANSITION of the band edge (kHz), counted apart in the tables."""
    ax.axvspan(band * (1 - m.TRANSITION), band * (1 + m.TRANSITION), color="grey", alpha=0.12,
               lw=0)


def spectrogram(y, fout):
    # A Kaiser window of beta 16: its side lobes lie near -150 dB, where Blackman-Harris's
    # stop at -92, at the price of a main lobe of about 12 bins.
    n = 1 << int(round(np.log2(fout * 0.025)))
    hop = n // 2
    w = np.kaiser(n, 16.0)
    frames = np.array([y[i:i + n] * w for i in range(0, len(y) - n, hop)])
    spec = np.abs(np.fft.rfft(frames, axis=1)) * 2 / w.sum()
    return m.db(spec / m.TONE_AMPLITUDE).T, hop


def sweep_floor(fin, fout):
    """How far the analysis itself leaks a clean sweep at the output rate: its strongest bin
    away from the line, past the first and last frames, dB, rounded up to 5 dB. No colour
    below it means anything."""
    seconds = m.SWEEP_SECONDS * min(1.0, fout / fin)
    t = np.arange(int(seconds * fout)) / fout
    x = m.TONE_AMPLITUDE * np.sin(2 * np.pi * (fin / 2) * t * t / (2 * m.SWEEP_SECONDS))
    spec, hop = spectrogram(m.fade(x, fout, 0.01), fout)
    n = 2 * hop
    line = (np.arange(spec.shape[1]) * hop + n / 2) / fout / m.SWEEP_SECONDS * fin / 2
    bins = np.arange(spec.shape[0]) * fout / n
    away = np.abs(bins[:, None] - line[None, :]) > 12 * fout / n
    inside = ((line > 0.02 * fout / 2) & (line < 0.98 * fout / 2))[None, :]
    return 5 * np.ceil(np.max(np.where(away & inside, spec, -300)) / 5)


def plot_sweeps(conv, impls):
    fin, fout = conv
    cols = 6
    rows = (len(impls) + cols - 1) // cols
    floor = sweep_floor(fin, fout)
    fig, axes = plt.subplots(rows, cols, figsize=(18, 2.9 * rows + 0.8), sharex=True, sharey=True)
    for ax in axes.flat[len(impls):]:
        ax.axis("off")
    for ax, impl in zip(axes.flat, impls):
        spec, hop = spectrogram(m.read_output(impl, conv, "sweep"), fout)
        top = spec.shape[1] * hop / fout / m.SWEEP_SECONDS * fin / 2000  # linear sweep
        im = ax.imshow(spec, origin="lower", aspect="auto", cmap="magma", vmin=floor, vmax=0,
                       extent=[0, top, 0, fout / 2000], interpolation="nearest")
        ax.set_xlim(0, fin / 2000)
        ax.set_title(impl, fontsize=10)
    for ax in axes[-1]:
        ax.set_xlabel("input frequency (kHz)")
    for ax in axes[:, 0]:
        ax.set_ylabel("output frequency (kHz)")
    fig.suptitle(f"{fin} -> {fout} Hz: swept sine at -6 dBFS, output spectrogram (the colour "
                 f"floor, {floor:.0f} dB, is where the analysis leaks a clean sweep)")
    fig.colorbar(im, ax=axes, label="dB re input tone", shrink=0.8, fraction=0.03, pad=0.02)
    save(fig, f"sweep-{m.name(conv)}.png")


IMPULSE_SHOWN = ["soxr-quick", "soxr-high", "src-sinc-fastest", "src-sinc-medium", "speex-5",
                 "swr-default"]


def plot_impulses(results, ours, lookahead):
    """In the stream's time: an output sample is heard once the input it needs has come,
    its index plus the converter's look-ahead (drawn as a bar: the delay it drops)."""
    convs = m.BENCH_CONVERSIONS
    shown = ours + IMPULSE_SHOWN
    fig, axes = plt.subplots(len(convs), 2, figsize=(15, 3.2 * len(convs)),
                             gridspec_kw={"width_ratios": [1, 2]})
    for row, conv in enumerate(convs):
        fin, fout = conv
        span = max(lookahead[(i, conv)] for i in shown) / fout * 1000
        for col, (left, right) in enumerate([(-0.5, 5.0), (-1.0, span + 8.0)]):
            ax = axes[row, col]
            top = 1.3  # room for the legend above an ideal peak, and for any higher one
            for k, impl in enumerate(shown):
                y = m.read_output(impl, conv, "impulse")
                ahead = lookahead[(impl, conv)] / fout
                t = (np.arange(len(y)) / fout + ahead - m.IMPULSE_AT) * 1000
                keep = (t > left) & (t < right)
                s = style(impl)
                shape = y[keep] / (0.5 * min(1.0, fout / fin))
                top = max(top, 1.1 * float(np.max(shape, initial=0.0)))
                ax.plot(t[keep], shape, color=s["color"], lw=1.8 if m.is_ours(impl) else 1.0,
                        label=impl)
                if ahead > 0:
                    ax.plot([0, ahead * 1000], [-0.35 - 0.05 * k] * 2, color=s["color"], lw=3,
                            solid_capstyle="butt")
            ax.set_xlim(left, right)
            ax.set_ylim(-0.4 - 0.05 * len(shown), top)
            ax.grid(True, alpha=0.3)
            ax.set_ylabel("output / ideal peak")
            ax.set_title(f"{fin} -> {fout} Hz" + (", first 5 ms" if col == 0 else ", whole"))
        axes[row, 1].set_xlabel("ms after the input impulse, in the stream's time")
        axes[row, 0].set_xlabel("ms after the input impulse")
    axes[0, 1].legend(fontsize=8, ncol=3, loc="upper right")
    fig.suptitle("impulse response as heard in a stream; bars below 0: the look-ahead, the "
                 "delay a converter drops from its output and holds back at the end")
    fig.tight_layout(rect=(0, 0, 1, 0.985))
    save(fig, "impulse.png")


def plot_group_delay(delays, impls):
    convs = m.BENCH_CONVERSIONS
    fig, axes = plt.subplots(3, 2, figsize=(15, 12))
    for ax, conv in zip(axes.flat, convs):
        fin, fout = conv
        for impl in impls:
            f, d = delays[(impl, conv)]
            s = style(impl)
            ax.plot(f / 1000, np.maximum(d * 1000, 0.005), color=s["color"],
                    lw=2 if m.is_ours(impl) else 1, label=impl)
        ax.set_yscale("log")
        ax.set_ylim(0.005, 200)
        ax.set_xlim(0, min(fin, fout) / 2000)
        ax.grid(True, alpha=0.3, which="both")
        ax.set_title(f"{fin} -> {fout} Hz")
        ax.set_xlabel("input frequency (kHz), to the band edge")
        ax.set_ylabel("group delay + look-ahead (ms)")
    axes[0, 0].legend(fontsize=7, ncol=3)
    fig.suptitle("delay from input to output by frequency, in the stream's time (log scale)")
    fig.tight_layout()
    save(fig, "group-delay.png")


def plot_levels(results, impls, conv):
    fig = plt.figure(figsize=(18, 11))
    grid = fig.add_gridspec(2, 3)
    for col, bits in enumerate((16, 24)):
        for row, key in enumerate(("thdn", "thd")):
            ax = fig.add_subplot(grid[row, col])
            for impl in impls:
                r = results[(impl, conv, f"levels{bits}")]
                s = style(impl)
                ax.plot(m.LEVELS, r[key], color=s["color"], ls=s["ls"], marker=s["marker"], ms=3,
                        lw=2 if m.is_ours(impl) else 1, label=impl)
            ax.set_xlabel("level of the 997 Hz tone (dBFS)")
            ax.set_ylabel(("THD+N" if key == "thdn" else "THD, 2nd to 10th harmonic") +
                          " (dB re the tone)")
            ax.set_title(f"{conv[0]} -> {conv[1]} Hz, {bits}-bit in and out: "
                         + ("THD+N" if key == "thdn" else "harmonics alone"))
            ax.set_ylim(-170, 20)
            ax.grid(True, alpha=0.3)
            if row == 0 and col == 0:
                ax.legend(fontsize=7, ncol=2, loc="lower left")
    ax = fig.add_subplot(grid[:, 2])
    for impl in impls:
        r = results[(impl, conv, "fade16")]
        s = style(impl)
        ax.plot(r["input"], np.maximum(r["output"], -150), color=s["color"], ls=s["ls"],
                lw=2 if m.is_ours(impl) else 1, label=impl)
    ax.plot(m.FADE_RANGE, m.FADE_RANGE, color="grey", lw=0.8, ls="--")
    ax.set_xlim(m.FADE_RANGE[1], m.FADE_RANGE[0])
    ax.set_ylim(-152, m.FADE_RANGE[0] + 5)
    ax.set_xlabel("input level (dBFS), fading out")
    ax.set_ylabel("997 Hz in the output (dBFS, 50 ms windows; -150: none)")
    ax.set_title("fade-out, float in, 16-bit out (dashed: ideal)")
    ax.grid(True, alpha=0.3)
    fig.suptitle("low levels; dotted lines: TPDF dither on the output's last bit")
    fig.tight_layout(rect=(0, 0, 1, 0.98))
    save(fig, "levels.png")


def plot_overview(points, kernel):
    """Per benchmark conversion: quality against speed and against latency."""
    convs = m.BENCH_CONVERSIONS
    fig, axes = plt.subplots(len(convs), 2, figsize=(14, 3.6 * len(convs)))
    handles = {}
    for row, conv in enumerate(convs):
        for col, key in enumerate(("speed", "latency")):
            ax = axes[row, col]
            for impl, p in points[conv].items():
                if np.isnan(p[key]):
                    continue
                s = style(impl)
                h = ax.scatter([p[key]], [max(p["spur"], FLOOR)], color=s["color"],
                               marker=s["marker"], s=60, edgecolor="black", lw=0.5, zorder=3)
                ax.scatter([p[key]], [p["thdn"]], facecolor="none", edgecolor=s["color"],
                           marker=s["marker"], s=60, lw=1.2, zorder=3)
                ax.plot([p[key]] * 2, [max(p["spur"], FLOOR), p["thdn"]], color=s["color"],
                        lw=0.6, zorder=2)
                handles[impl] = h
            ax.set_xscale("log")
            ax.set_ylim(-160, 5)
            ax.grid(True, alpha=0.3, which="both")
            ax.set_ylabel("dB")
            ax.set_title(f"{conv[0]} -> {conv[1]} Hz")
            ax.set_xlabel("input frames/s, millions (16-bit stereo; log)" if key == "speed"
                          else "latency at 1 kHz, ms (log)")
    fig.legend(list(handles.values()), list(handles.keys()), loc="upper center", ncol=9,
               fontsize=8, bbox_to_anchor=(0.5, 1.0))
    fig.text(0.5, 0.962, f"filled: worst alias or image, tones outside {1 - m.TRANSITION:.1f}-"
             f"{1 + m.TRANSITION:.1f} of the lower Nyquist; hollow: THD+N at -1 dBFS. Ours in "
             f"the speed panels: the {kernel} kernel",
             ha="center", fontsize=10)
    fig.tight_layout(rect=(0, 0, 1, 0.955))
    save(fig, "overview.png")


def plot_speed(speed, selftimed, bars, machine, repetitions):
    """Benchmark medians with the spread of the repetitions; the self-timed builds."""
    convs = m.BENCH_CONVERSIONS
    fig, (ax1, ax2) = plt.subplots(2, 1, figsize=(18, 14), gridspec_kw={"height_ratios": [3, 2]})
    width = 0.85 / len(bars)
    for k, impl in enumerate(bars):
        x = np.arange(len(convs)) + (k - len(bars) / 2 + 0.5) * width
        med = np.array([speed.get((impl, c), (np.nan,) * 3)[0] for c in convs])
        low = np.array([speed.get((impl, c), (np.nan,) * 3)[1] for c in convs])
        high = np.array([speed.get((impl, c), (np.nan,) * 3)[2] for c in convs])
        colour = "#e41a1c" if impl.startswith("kyn-") else style(impl)["color"]
        if impl.startswith("kyn-"):
            colour = {"avx512": "#67000d", "avx2": "#e41a1c", "sse2": "#fb6a4a",
                      "scalar": "#fcbba1"}.get(impl.split("-")[-1], colour)
        # Ours in a shade per kernel, hatched for a quality other than the standard one.
        hatch = "//" if impl.startswith("kyn-") and not impl.startswith("kyn-standard-") else None
        ax1.bar(x, med, width, color=colour, label=impl, edgecolor="white", lw=0.3, hatch=hatch,
                yerr=[med - low, high - med], error_kw={"lw": 0.7, "capsize": 1.5})
    ax1.set_xticks(np.arange(len(convs)), [m.name(c) for c in convs])
    ax1.set_ylabel("input frames/s, millions (16-bit stereo)")
    ax1.set_title(f"scripts/bench, one thread, medians and the range of {repetitions} "
                  f"repetitions: {machine}",
                  fontsize=10)
    ax1.grid(True, axis="y", alpha=0.3)
    ax1.legend(ncol=9, fontsize=8, loc="upper center", bbox_to_anchor=(0.5, -0.06))
    builds = sorted({key[2] for key in selftimed}, key=["native", "win64", "win32"].index)
    order = ["dispatch", "scalar", "sse2", "avx2", "avx512"]
    kernels = sorted({key[1] for key in selftimed}, key=lambda k: order.index(k) if k in order else 9)
    groups = [(b, k) for b in builds for k in kernels if any((c, k, b) in selftimed for c in
                                                                  [m.name(c) for c in convs])]
    width = 0.85 / max(len(groups), 1)
    colours = {"native": "#252525", "win64": "#2171b5", "win32": "#6baed6"}
    for g, (build, kernel) in enumerate(groups):
        x = np.arange(len(convs)) + (g - len(groups) / 2 + 0.5) * width
        values = [selftimed.get((m.name(c), kernel, build), (np.nan,) * 3) for c in convs]
        med = np.array([v[0] for v in values])
        # A colour per build; a kernel forced, hatched, the one dispatch picks plain.
        hatch = {"dispatch": None, "scalar": "..", "sse2": "//", "avx2": "xx", "avx512": "++"}
        ax2.bar(x, med, width, color=colours[build], hatch=hatch.get(kernel, "--"),
                label=f"{build} ({kernel})", edgecolor="white", lw=0.3,
                yerr=[med - np.array([v[1] for v in values]), np.array([v[2] for v in values]) - med],
                error_kw={"lw": 0.7, "capsize": 1.5})
    ax2.set_xticks(np.arange(len(convs)), [m.name(c) for c in convs])
    ax2.set_ylabel("input frames/s, millions")
    ax2.set_title("kyn_selfbench: ours in the native build and the 64-bit and 32-bit Windows "
                  "builds under Wine (the DLL's code), medians and range of the rounds", fontsize=10)
    ax2.grid(True, axis="y", alpha=0.3)
    if groups:
        ax2.legend(ncol=6, fontsize=8, loc="upper center", bbox_to_anchor=(0.5, -0.06))
    fig.tight_layout()
    save(fig, "speed.png")
