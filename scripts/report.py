#!/usr/bin/python3
"""Measures kynrsm convert, in every quality it offers, and the peers on every conversion
the filter offers from 44100, 48000 and 96000 Hz (and up from 8000 and 22050), and writes
docs/report/README.md with its PNG plots. Called by scripts/report, which builds the two
programs first: build/native/tools/kynrsm/kynrsm and build/native/bench/kyn_peer.

Every quality figure depends only on the bits the programs write. The speed section comes
from the benchmark run committed beside the page (docs/report/bench.json, selfbench.txt and
machine.json), so the whole page is regenerated from the repository alone; `report.py
--machine` writes machine.json after a new run."""

import concurrent.futures
import json
import os
import re
import statistics
import sys

import numpy as np

import report_measure as m
import report_plots as p

OUT = p.OUT
BENCH_JSON = os.path.join(OUT, "bench.json")
SELFBENCH = os.path.join(OUT, "selfbench.txt")
MACHINE = os.path.join(OUT, "machine.json")
WORKERS = 4  # the machine is shared
# What counts as aliasing in the summary: a tone beyond the output band that leaves
# something above this, well above the 16-bit floor.
ALIAS_LIMIT = -60.0
TRANSITION_TEXT = (f"tones within {m.TRANSITION * 100:.0f} % of the lower Nyquist either side, "
                   f"{1 - m.TRANSITION:.1f}–{1 + m.TRANSITION:.1f} of it")
TARGET_PEER = "soxr-medium"  # what the benchmark's own targets are set against
TWIN_PEER = "soxr-quick"  # aliases as our standard quality does


# Running everything.

def implementations(qualities):
    return [m.ours_name(q) for q in qualities] + m.PEERS


def level_implementations(qualities, dithers):
    ours = [m.ours_name(q) + suffix for q in qualities
            for suffix in [""] + ([m.TPDF] if "tpdf" in dithers else [])]
    return ours + [peer + suffix for peer in m.LEVEL_PEERS for suffix in ("", m.TPDF)]


def jobs_of(impls, level_impls):
    jobs = []
    for conv in m.MATRIX:
        for signal in m.signals_of(conv):
            if signal.startswith(("levels", "fade")):
                jobs += [(impl, conv, signal) for impl in level_impls]
            else:
                jobs += [(impl, conv, signal) for impl in impls]
        if conv == (8000, 44100):
            jobs.append((m.LOWPASSED, conv, "tones"))
    return jobs


def run_all(impls, level_impls):
    os.makedirs(m.WORK, exist_ok=True)
    with concurrent.futures.ProcessPoolExecutor(max_workers=WORKERS) as pool:
        list(pool.map(m.write_inputs, m.MATRIX))
        jobs = jobs_of(impls, level_impls)
        results = dict(zip(jobs, pool.map(m.run_job, jobs, chunksize=4)))
        memory_jobs = [(impl, conv) for conv in m.BENCH_CONVERSIONS for impl in impls]
        memory = dict(zip(memory_jobs, pool.map(m.memory, *zip(*memory_jobs))))
    return results, memory


# Figures derived from the measurements.

def held_back(results, impl, conv, kind="hold"):
    """Output samples a converter holds back at the end of a stream, the mean over the
    lengths: fed a frame at a time (hold), what it must see ahead of an output, its
    look-ahead; in the usual blocks (tail), the tail lost without a flush."""
    return float(np.mean([results[(impl, conv, f"{kind}{k}")]["owed"]
                          for k in range(len(m.HOLD_LENGTHS))]))


def group_delay(results, impl, conv):
    """(input frequencies, seconds): the tones' phase slope, unwrapped around the impulse's
    delay, plus the look-ahead, up to 0.95 of the band."""
    fin, fout = conv
    r = results[(impl, conv, "tones")]
    freqs = m.tone_frequencies(fin)
    keep = (freqs < 0.95 * min(fin, fout) / 2) & ~np.isnan(r["phases"])
    f, phase = freqs[keep], r["phases"][keep]
    bulk = results[(impl, conv, "impulse")]["peak"]
    unwrapped = np.unwrap(np.angle(np.exp(1j * (phase - 2 * np.pi * f * bulk))))
    delay = bulk + np.gradient(unwrapped, 2 * np.pi * f)
    return f, delay + held_back(results, impl, conv) / fout


def delay_at(delays, frequency):
    f, d = delays
    return float(np.interp(frequency, f, d))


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


def summary(results, impl, conv):
    r = results[(impl, conv, "tones")]
    fin, fout = conv
    freqs = m.tone_frequencies(fin)
    band = min(fin, fout) / 2
    inband = freqs < band
    s = {"gains": [np.interp(x * band, freqs[inband], r["gains"][inband]) for x in (0.25, 0.5, 0.9)],
         "f_01": crossing(freqs[inband], r["gains"][inband], -0.1),
         "f_3": crossing(freqs[inband], r["gains"][inband], -3.0)}
    for kind in m.KINDS:
        s[kind] = r["worst_" + kind]
    s["spur"] = max(s["alias"][0], s["image"][0])
    s["transition"], *s["transition_at"] = max(r["transition_alias"], r["transition_image"])
    s["transition_alias"] = r["transition_alias"]
    return s


# Speed, from the committed benchmark run.

def read_bench(qualities):
    """{(impl, conv): (median, min, max)} in millions of input frames/s, ours as
    kyn-<quality>-<kernel> (the benchmark's kyn-<kernel> is the standard quality); the
    context; the repetitions per case."""
    if not os.path.exists(BENCH_JSON):
        return {}, {}, 0
    with open(BENCH_JSON) as f:
        bench = json.load(f)
    runs = {}
    for b in bench["benchmarks"]:
        match = re.fullmatch(r"Convert/(\d+)-(\d+)/([\w-]+)", b.get("run_name", ""))
        if not match or b.get("run_type") != "iteration" or "in_frames/s" not in b:
            continue
        impl = match[3]
        if impl.startswith("kyn-"):
            rest = impl.removeprefix("kyn-")
            quality = next((q for q in qualities if rest.startswith(q + "-")), "standard")
            impl = f"kyn-{quality}-{rest.removeprefix(quality + '-')}"
        runs.setdefault((impl, (int(match[1]), int(match[2]))), []).append(b["in_frames/s"] / 1e6)
    speed = {k: (statistics.median(v), min(v), max(v)) for k, v in runs.items()}
    return speed, bench.get("context", {}), max((len(v) for v in runs.values()), default=0)


def read_selftimed():
    """{(conversion, kernel asked, build): (median, min, max)} over the rounds, millions."""
    rates = {}
    if os.path.exists(SELFBENCH):
        for line in open(SELFBENCH):
            build, asked, _, conversion, _, rate, _ = line.split()
            rates.setdefault((conversion, asked, build), []).append(float(rate) / 1e6)
    return {k: (statistics.median(v), min(v), max(v)) for k, v in rates.items()}


def write_machine():
    """What the page says of the machine the committed run ran on."""
    info, flags = {}, []
    with open("/proc/cpuinfo") as f:
        for line in f:
            key, _, value = line.partition(":")
            key = key.strip()
            if key in ("model name", "cpu family", "model", "vendor_id") and key not in info:
                info[key] = value.strip()
            if key == "flags" and not flags:
                flags = value.split()
    wanted = ["sse2", "avx2", "fma", "avx512f", "avx512bw", "avx512vl", "avx512dq"]
    family, model = int(info.get("cpu family", 0)), int(info.get("model", 0))
    generation = ""
    if info.get("vendor_id") == "AuthenticAMD":
        generation = {23: "Zen or Zen 2", 26: "Zen 5"}.get(family, "")
        if family == 25:
            generation = "Zen 3" if model < 0x10 or 0x20 <= model < 0x60 else "Zen 4"
    picked = {}
    for line in open(SELFBENCH) if os.path.exists(SELFBENCH) else []:
        build, asked, _, _, running, _, _ = line.split()
        if asked == "dispatch":
            picked[build] = running
    with open(MACHINE, "w") as f:
        json.dump({"model": info.get("model name", "unknown CPU"), "family": family,
                   "model_number": model, "generation": generation,
                   "instructions": [x for x in wanted if x in flags], "cpus": os.cpu_count(),
                   "dispatch": picked}, f, indent=1, sort_keys=True)
        f.write("\n")


def read_machine():
    if not os.path.exists(MACHINE):
        return {"model": "unknown CPU", "generation": "", "instructions": [], "cpus": 0,
                "dispatch": {}, "family": 0, "model_number": 0}
    with open(MACHINE) as f:
        return json.load(f)


def machine_text(machine):
    generation = f" ({machine['generation']})" if machine["generation"] else ""
    return (f"{machine['model']}{generation}, family {machine['family']} model "
            f"{machine['model_number']}, {machine['cpus']} CPUs, "
            f"{'/'.join(x.upper() for x in machine['instructions'])}")


# The page.

def fmt(v, digits=1, unit=""):
    if v is None or (isinstance(v, float) and np.isnan(v)):
        return "–"
    if np.isinf(v):
        return "band edge"
    if v <= -200:
        return "none"  # the output held nothing of it
    text = f"{v:.{digits}f}"
    return (text[1:] if re.fullmatch(r"-0\.?0*", text) else text) + unit


def spur_cell(spur):
    value, at, _ = spur
    if np.isinf(value) and value < 0:
        return "–"
    return f"{fmt(value)} @ {fmt(at, 0)}"


def swr_sides(pg, impl):
    ups = [c for c in m.MATRIX if c[1] > c[0]]
    downs = [c for c in m.MATRIX if c[1] < c[0]]
    return (f"{level_text(pg.worst(impl, 'transition', ups)[0])} against "
            f"{level_text(pg.worst(impl, 'transition', downs)[0])}")


def transition_cell(s):
    at, tone = s["transition_at"]
    if np.isinf(s["transition"]):
        return "–"
    return f"{fmt(s['transition'])} @ {fmt(at, 0)}, from {fmt(tone, 0)}"


class CPage:
    """Everything the page text draws on."""

    def __init__(self, results, memory, qualities, dithers, impls, level_impls):
        self.results, self.memory = results, memory
        self.qualities, self.dithers = qualities, dithers
        self.impls, self.level_impls = impls, level_impls
        self.ours = [m.ours_name(q) for q in qualities]
        self.std = m.ours_name("standard")
        self.clean = m.ours_name("clean") if "clean" in qualities else None
        self.sums = {(i, c): summary(results, i, c) for c in m.MATRIX for i in impls}
        self.sums[(m.LOWPASSED, (8000, 44100))] = summary(results, m.LOWPASSED, (8000, 44100))
        self.ahead = {(i, c): held_back(results, i, c) for c in m.BENCH_CONVERSIONS for i in impls}
        self.tail = {(i, c): held_back(results, i, c, "tail") for c in m.BENCH_CONVERSIONS
                     for i in impls}
        self.delays = {(i, c): group_delay(results, i, c) for c in m.BENCH_CONVERSIONS
                       for i in impls}
        self.speed, self.context, self.repetitions = read_bench(qualities)
        self.selftimed = read_selftimed()
        self.machine = read_machine()
        # The kernel dispatch picks; without the self-timed run, the widest the bench ran.
        kernels = self.kernels("standard")
        self.kernel = self.machine["dispatch"].get("native", kernels[0] if kernels else "")

    def thd(self, impl, conv):
        return self.results[(impl, conv, "thd")]

    def latency_ms(self, impl, conv, frequency=1000.0):
        return delay_at(self.delays[(impl, conv)], frequency) * 1000

    def peak_latency_ms(self, impl, conv):
        f, d = self.delays[(impl, conv)]
        return float(np.max(d)) * 1000  # the curve runs to 0.95 of the band

    def ours_speed(self, quality, conv, kernel=None):
        v = self.speed.get((f"kyn-{quality}-{kernel or self.kernel}", conv))
        return v[0] if v else np.nan

    def ratios(self, quality, peer, kernel=None):
        return {c: self.ours_speed(quality, c, kernel) / self.speed[(peer, c)][0]
                for c in m.BENCH_CONVERSIONS
                if (peer, c) in self.speed and not np.isnan(self.ours_speed(quality, c, kernel))}

    def kernels(self, quality):
        found = {k.split("-", 2)[2] for (k, _) in self.speed if k.startswith(f"kyn-{quality}-")}
        return [k for k in ("avx512", "avx2", "sse2", "scalar") if k in found]

    def worst(self, impl, key="spur", convs=m.MATRIX):
        """The strongest alias or image over the conversions, outside the transition band
        (spur) or inside it (transition): (dB, conversion)."""
        return max((self.sums[(impl, c)][key], c) for c in convs)

    def aliasing(self, impl, convs):
        """The conversions where a tone above the output band, in the transition band or
        beyond, comes out above ALIAS_LIMIT."""
        return [c for c in convs if max(self.sums[(impl, c)]["alias"][0],
                                        self.sums[(impl, c)]["transition_alias"][0]) > ALIAS_LIMIT]

    def aliasing_text(self, impl, convs):
        """Which conversions alias, said as what they have in common where that holds."""
        aliased = self.aliasing(impl, convs)
        odd = [c for c in convs if c[0] % c[1] or (c[0] // c[1]) & (c[0] // c[1] - 1)]
        if aliased == odd:
            return "every one that is not a power of two"
        return "at " + ", ".join(m.name(c) for c in aliased)

    def probe(self, conv, frequency, kind, impl=None):
        r = self.results[(impl or self.std, conv, "probes")]
        i = m.PROBES[conv].index(frequency)
        return r[kind][i], r[kind + "_at"][i]


def ratio_text(ratios):
    values = list(ratios.values())
    return f"{min(values):.2f} to {max(values):.2f}" if values else "–"


def headline(pg):
    add = []
    std = pg.std
    downs = [c for c in m.MATRIX if c[1] < c[0] and c[0] in (44100, 48000)]
    aliased = pg.aliasing(std, downs)
    worst = pg.worst(std)
    add.append(f"- **Latency** (group delay plus look-ahead, in the stream's time, across the "
               f"six benchmark conversions, at 1 kHz and at its peak up to 0.95 of the band): "
               + "; ".join(f"the {q.removeprefix('kyn-')} quality {latency_text(pg, q)}"
                           for q in pg.ours)
               + f"; soxr-quick {latency_text(pg, 'soxr-quick')}, src-sinc-fastest "
               f"{latency_text(pg, 'src-sinc-fastest')}, soxr-high "
               f"{latency_text(pg, 'soxr-high')}.")
    text = (f"- **Aliasing and images** (stepped tones at −6 dBFS, the worst over all "
            f"{len(m.MATRIX)} conversions, outside the transition band, {TRANSITION_TEXT}): the "
            f"standard quality (every kernel: the same bits) {worst[0]:.1f} dB "
            f"({m.name(worst[1])}); {len(aliased)} of the {len(downs)} down-conversions from "
            f"44100 and 48000 Hz to our rates alias (a tone above the output band comes out above "
            f"{ALIAS_LIMIT:.0f} dB): {pg.aliasing_text(std, downs)}.")
    if pg.clean:
        cw = pg.worst(pg.clean)
        text += (f" The clean quality (`--quality clean`, every kernel) {cw[0]:.1f} dB "
                 f"({m.name(cw[1])}).")
    else:
        text += " The tool offers no other quality yet."
    text += (f" Peers: {peer_worsts(pg, 'spur')}. Inside the transition band (tones "
             f"{m.EDGE * 100:.0f}–{m.TRANSITION * 100:.0f} % from the band edge): "
             + "; ".join(f"{q} {level_text(pg.worst(q, 'transition')[0])}" for q in pg.ours)
             + f"; {peer_worsts(pg, 'transition')} (every resampler's in the second matrix).")
    add.append(text)
    if pg.speed and pg.kernel:
        line = (f"- **Speed** (standard quality, `{pg.kernel}` kernel, the one dispatch picks on "
                f"the {pg.machine['generation'] or pg.machine['model']} the committed run ran "
                f"on): {ratio_text(pg.ratios('standard', TARGET_PEER))} times soxr-medium's "
                f"speed (the benchmark's own targets are set against it) and "
                f"{ratio_text(pg.ratios('standard', TWIN_PEER))} times soxr-quick's, which "
                f"aliases as ours does.")
        others = [k for k in pg.kernels("standard") if k != pg.kernel]
        for k in others[:1]:
            line += (f" With the `{k}` kernel: {ratio_text(pg.ratios('standard', TARGET_PEER, k))}"
                     f" times soxr-medium.")
        if pg.clean and pg.ratios("clean", TARGET_PEER):
            line += (f" The clean quality (`{pg.kernel}`): "
                     f"{ratio_text(pg.ratios('clean', TARGET_PEER))} times soxr-medium.")
        faster = faster_peers(pg)
        if faster:
            line += " Faster than ours in some conversion: " + "; ".join(faster) + "."
        add.append(line)
    return add


HEADLINE_PEERS = ["soxr-quick", "soxr-high", "src-sinc-best", "swr-default"]


def peer_worsts(pg, key):
    """A few peers' worst alias or image over every conversion, with their settings."""
    return "; ".join(f"{peer} {level_text(pg.worst(peer, key)[0])}" for peer in HEADLINE_PEERS)


def ratio_range(pg, impl):
    values = [pg.latency_ms(impl, c) for c in m.BENCH_CONVERSIONS]
    return f"{min(values):.2f} to {max(values):.2f}"


def latency_text(pg, impl):
    peak = max(pg.peak_latency_ms(impl, c) for c in m.BENCH_CONVERSIONS)
    return f"{ratio_range(pg, impl)} ms (up to {peak:.2f})"


def faster_peers(pg):
    out = []
    for peer in m.PEERS:
        convs = [c for c in m.BENCH_CONVERSIONS if (peer, c) in pg.speed and
                 pg.speed[(peer, c)][0] > pg.ours_speed("standard", c)]
        if convs:
            out.append(f"{peer} ({', '.join(m.name(c) for c in convs)})")
    return out


def level_text(value):
    return "nothing" if value <= -200 else f"{fmt(value)} dB"


def remedy(pg, conv, what="spur"):
    """The setting of ours that helps, with what it measures at conv, or that there is none."""
    if not pg.clean:
        return "no setting of ours yet"
    s = pg.sums[(pg.clean, conv)]
    if what == "droop":
        return (f"`--quality clean` ({s['gains'][2]:.2f} dB at 0.9 of the band at "
                f"{m.name(conv)})")
    return f"`--quality clean` (worst alias or image {level_text(s['spur'])} at {m.name(conv)})"


def weaknesses(pg):
    std, add = pg.std, []
    downs = [c for c in m.MATRIX if c[1] < c[0]]
    aliased = pg.aliasing(std, downs)
    worst_alias = max((pg.sums[(std, c)]["alias"][0], c) for c in aliased) if aliased else None
    ups = [c for c in m.MATRIX if c[1] > c[0] and c[1] != 2 * c[0]]
    worst_image_up = max((pg.sums[(std, c)]["image"][0], c) for c in ups)
    clean_peers = [peer for peer in m.PEERS if all(pg.sums[(peer, c)]["spur"] < -100
                                                  for c in m.MATRIX)]
    a = f"1. **Aliasing where the polynomial decimates.** {len(aliased)} of the {len(downs)} " \
        f"down-conversions alias, {pg.aliasing_text(std, downs)} (the matrix below)."
    if worst_alias:
        s = pg.sums[(std, worst_alias[1])]["alias"]
        a += (f" The six-point polynomial does not low-pass, so a tone between the output "
              f"Nyquist and the Nyquist of the rate it reads folds back almost unattenuated: "
              f"worst {s[0]:.1f} dB at {m.name(worst_alias[1])} (a tone at {s[2]:.0f} Hz comes "
              f"out at {s[1]:.0f} Hz).")
    u, at = pg.probe((48000, 44100), 23000.0, "alias")
    a += (f" The 23 kHz tone of the user's report: at 48000-44100 it comes out at {at:.0f} Hz, "
          f"{u:.1f} dB against the tone. Remedy: {remedy(pg, worst_alias[1] if worst_alias else (44100, 8000))}; "
          f"among the peers, {', '.join(clean_peers)} stay below −100 dB at every conversion "
          f"outside the transition band.")
    add.append(a)
    img = pg.sums[(std, (44100, 8000))]["image"]
    lo1, at1 = pg.probe((44100, 8000), 3000.0, "image")
    lo2, at2 = pg.probe((44100, 8000), 3025.0, "image")
    add.append(f"2. **Images in the band, down to 0 Hz.** Content inside the band brings images "
               f"too, growing toward its edge, and they land anywhere in the output band, "
               f"sub-audio and DC included: at 44100-8000 the worst is {img[0]:.1f} dB (a tone "
               f"at {img[2]:.0f} Hz, image at {img[1]:.0f} Hz); a 3000 Hz tone gives "
               f"{lo1:.1f} dB at {at1:.0f} Hz, a 3025 Hz tone {lo2:.1f} dB at {at2:.0f} Hz "
               f"(a constant: the image of 11025 − 3025 Hz, whose level depends on the tone's "
               f"phase). A low-pass ahead cannot remove these. Remedy: "
               f"{remedy(pg, (44100, 8000))}.")
    lp = pg.sums[(m.LOWPASSED, (8000, 44100))]["spur"]
    h1k = pg.probe((8000, 44100), 1000.0, "harmonic")
    i997 = pg.probe((8000, 44100), 997.0, "image")
    n_up = len([c for c in m.MATRIX if c[1] > c[0]])
    add.append(f"3. **Images in up-conversions other than by two.** {len(ups)} of the {n_up} "
               f"up-conversions end in the polynomial with no filter behind it: images of the input spectrum come "
               f"through at up to {worst_image_up[0]:.1f} dB ({m.name(worst_image_up[1])}). "
               f"Remedy: {remedy(pg, worst_image_up[1])}; or a "
               f"low-pass behind ours (`sox out.wav lp.wav {' '.join(m.LOWPASS)}` after "
               f"8000-44100: worst {lp:.1f} dB, row {m.LOWPASSED}). Where the input rate "
               f"divides a tone's harmonics, its images fall on them: at 8000-44100 a 1000 Hz "
               f"tone's strongest image lies on its harmonic at {h1k[1]:.0f} Hz ({h1k[0]:.1f} "
               f"dB, which a harmonics-only reading counts as distortion), a 997 Hz tone's apart "
               f"at {i997[1]:.0f} Hz ({i997[0]:.1f} dB): hence the 997 Hz tone of the THD+N "
               f"column.")
    g48, g8 = pg.sums[(std, (48000, 44100))], pg.sums[(std, (8000, 44100))]
    add.append(f"4. **Passband droop of the polynomial.** Where it runs near the band edge the "
               f"polynomial loses level: {g48['gains'][2]:.2f} dB at 0.9 of the band at "
               f"48000-44100 (−3 dB at {g48['f_3']:.0f} Hz), {g8['gains'][2]:.2f} dB at "
               f"8000-44100. The power-of-two conversions are flat to the band edge. Remedy: "
               f"{remedy(pg, (48000, 44100), 'droop')}; or a peer flat to 0.9 of "
               f"the band (soxr-medium, soxr-high, src-sinc-best, speex-10).")
    conv = m.LEVEL_CONVERSION
    lv = pg.results[(std, conv, "levels16")]
    k60 = int(np.argmin(np.abs(m.LEVELS + 60)))
    dead = dead_band(pg.results[(std, conv, "fade16")])
    sox16 = pg.results[("soxr-high", conv, "levels16")]["thdn"][0]
    sox60 = pg.results[("soxr-high" + m.TPDF, conv, "levels16")]["thd"][k60]
    floats = [pg.thd(i, c)["thdn"] for i in m.PEERS for c in m.BENCH_CONVERSIONS
              if pg.sums[(i, c)]["spur"] < ALIAS_LIMIT]
    add.append(f"5. **16-bit work samples, truncated.** Every channel is carried as 16-bit samples "
               f"whatever the formats. With 16-bit input and output, what the filter does, THD+N "
               f"of a 997 Hz tone at −1 dBFS is {lv['thdn'][0]:.1f} dB at {m.name(conv)} against "
               f"{sox16:.1f} dB for soxr-high rounding to 16 bits: the input's own 16 bits set "
               f"both. Lower down the truncation shows: at −60 dBFS the standard quality's "
               f"harmonics reach {lv['thd'][k60]:.1f} dB against {fmt(sox60)} dB for soxr-high "
               f"with TPDF dither, and a tone fading out of a float input leaves the 16-bit output "
               f"entirely below {dead:.0f} dBFS (a dead band: what is under one step truncates to "
               f"zero). With float I/O the float peers, where they neither alias nor image, give "
               f"{max(floats):.0f} to {min(floats):.0f} dB at −1 dBFS (tables below), the standard "
               f"quality {thdn_range(pg, std)[0]:.0f} dB at best"
               + (f", the clean quality {thdn_range(pg, pg.clean)[1]:.0f} dB at worst"
                  if pg.clean else "")
               + ". Remedy: " + "; ".join(low_level_remedies(pg))
               + ("; for 24-bit or float masters that must stay so, the clean quality with "
                  "`--format s24` or `f32`, float throughout." if pg.clean else
                  "; for 24-bit or float masters that must stay so, a float resampler."))
    add.append(transition_weakness(pg))
    tails = {i: [pg.tail[(i, c)] for c in m.BENCH_CONVERSIONS] for i in pg.impls}
    t = tails[std]
    text = (f"7. **The tail, without a flush.** The standard quality has no end of stream: the "
            f"last {min(t):.0f} to {max(t):.0f} output samples of a stream (the mean over "
            f"{len(m.HOLD_LENGTHS)} lengths, at the six benchmark conversions) stay in it. "
            f"Remedy: ")
    if pg.clean:
        c = tails[pg.clean]
        text += (f"`--quality clean`, which delivers the tail at the end of the stream "
                 f"(within {max(abs(v) for v in c):.1f} samples of N × out ÷ in: its rounding)")
    else:
        text += "no setting of ours yet"
    peers = sorted(m.PEERS, key=lambda i: max(tails[i]))
    add.append(text + f"; the peers, unflushed as here, lose {max(tails[peers[0]]):.0f} "
               f"({peers[0]}) to {max(tails[peers[-1]]):.0f} samples ({peers[-1]}), a flush "
               f"brings theirs out.")
    errors = {i: max(abs(pg.thd(i, c)["ppb"]) for c in m.BENCH_CONVERSIONS) for i in pg.ours}
    worst_ppb = max((abs(pg.thd(std, c)["ppb"]), c) for c in m.BENCH_CONVERSIONS)
    text = (f"8. **Frequency error.** The standard quality keeps the ratio as a 32-bit float: "
            f"up to {worst_ppb[0]:.0f} ppb at the benchmark conversions ({m.name(worst_ppb[1])}), "
            f"{worst_ppb[0] * 3.6:.0f} µs over an hour (the accuracy table). Remedy: ")
    if pg.clean:
        text += (f"`--quality clean`, which reads at the exact rational phase: "
                 f"{errors[pg.clean]:.2f} ppb at worst as measured.")
    else:
        text += "no setting of ours yet."
    add.append(text)
    return add


def thdn_range(pg, impl):
    """THD+N at -1 dBFS with float I/O over the benchmark conversions: (best, worst)."""
    values = [pg.thd(impl, c)["thdn"] for c in m.BENCH_CONVERSIONS]
    return min(values), max(values)


def transition_weakness(pg):
    std = pg.std
    e1 = pg.sums[(std, (44100, 22050))]
    e2 = pg.sums[(std, (44100, 11025))]
    p5, _ = pg.probe((44100, 11025), 5733.0, "alias")
    text = (f"6. **The transition band.** Tones within {m.TRANSITION * 100:.0f} % of the lower "
            f"Nyquist either side are counted apart, for every resampler (the second matrix): "
            f"their images or aliases land in {1 - m.TRANSITION:.1f}–1.0 of the band or just "
            f"above it, where every filter gives way. The standard quality's half-band "
            f"conversions pass to the band edge, so a tone just above it still folds back: "
            f"{level_text(e1['transition'])} at 44100-22050 (a tone at "
            f"{e1['transition_at'][1]:.0f} Hz), {level_text(e2['transition'])} at 44100-11025 "
            f"(at {e2['transition_at'][1]:.0f} Hz); the grid's spacing "
            f"({44100 / 2 / m.TONE_COUNT:.0f} Hz at 44100 Hz) decides how close to the edge a "
            f"tone falls, and a single tone can differ: one at 5733 Hz "
            + ("leaves nothing at all at 44100-11025 (the filtered tone truncates to zero)"
               if p5 <= -200 else f"gives {p5:.1f} dB at 44100-11025") + ".")
    if pg.clean:
        cw = pg.worst(pg.clean, "transition")
        s = pg.sums[(pg.clean, cw[1])]
        text += (f" The clean quality leaves {1 - m.TRANSITION:.1f}–{1 + m.TRANSITION:.1f} of "
                 f"the lower Nyquist to its filters' transition: {level_text(cw[0])} at worst "
                 f"({m.name(cw[1])}: a tone at {s['transition_at'][1]:.0f} Hz, its image at "
                 f"{s['transition_at'][0]:.0f} Hz).")
    narrow = sorted(m.PEERS, key=lambda i: pg.worst(i, "transition")[0])[:3]
    return text + (" Remedy: no setting of ours narrows it; the peers with the narrowest "
                   "transition: " + ", ".join(f"{i} ({level_text(pg.worst(i, 'transition')[0])} "
                                              f"at worst)" for i in narrow) + ".")


def low_level_remedies(pg):
    """What helps at 16 bits out: the clean quality, and TPDF dither on each quality."""
    remedies = []
    if pg.clean:
        remedies.append(f"`--quality clean` ({low_level_figures(pg, pg.clean)})")
    if "tpdf" in pg.dithers:
        remedies += [f"`{'--quality ' + q.removeprefix('kyn-') + ' ' if q != pg.std else ''}"
                     f"--dither tpdf` ({low_level_figures(pg, q + m.TPDF)})" for q in pg.ours]
    return remedies or ["no setting of ours yet"]


def low_level_figures(pg, impl):
    """At 16 bits out: harmonics at -60 dBFS, and where the fading tone leaves the output."""
    conv = m.LEVEL_CONVERSION
    k60 = int(np.argmin(np.abs(m.LEVELS + 60)))
    thd = pg.results[(impl, conv, "levels16")]["thd"][k60]
    dead = dead_band(pg.results[(impl, conv, "fade16")])
    kept = ("kept to the end of the fade, " + f"{m.FADE_RANGE[1]:.0f} dBFS"
            if dead <= m.FADE_RANGE[1] else f"gone below {dead:.0f} dBFS")
    return f"harmonics at −60 dBFS {fmt(thd)} dB, the fading tone {kept}"


def dead_band(fade):
    """The input level below which the tone leaves no trace (output under -150 dBFS)."""
    gone = np.nonzero(fade["output"] < -150)[0]
    return float(fade["input"][gone[0]]) if len(gone) else float(m.FADE_RANGE[1])


def conversion_table(pg, conv):
    fin, fout = conv
    rows = ["| resampler | gain at ¼ / ½ / 0.9 band (dB) | −0.1 dB point | −3 dB point | "
            "worst alias (dB @ Hz) | worst image (dB @ Hz) | worst harmonic (dB @ Hz) | worst in "
            "the transition band (dB @ Hz, from a tone at Hz) | THD+N (dB) | noise (dBFS) | "
            "frequency error (ppb) | latency at 1 kHz / peak (ms) | look-ahead (samples) | memory "
            "(KiB) |", "|---|" + "---|" * 13]
    for impl in pg.impls + [i for i in [m.LOWPASSED] if (i, conv) in pg.sums]:
        s = pg.sums[(impl, conv)]
        gains = " / ".join(fmt(g, 2) for g in s["gains"])
        cells = ["–"] * 6  # the low-passed row has its tones measured only: sox filters whole files
        if impl in pg.impls:
            t, mem = pg.thd(impl, conv), pg.memory.get((impl, conv))
            cells = [fmt(t["thdn"]), fmt(t["noise"]), fmt(t["ppb"]),
                     f"{fmt(pg.latency_ms(impl, conv), 2)} / {fmt(pg.peak_latency_ms(impl, conv), 2)}",
                     fmt(pg.ahead[(impl, conv)]), fmt(mem / 1024 if mem else np.nan, 0)]
        label = f"**{impl}**" if impl in pg.ours else impl
        rows.append(f"| {label} | {gains} | {fmt(s['f_01'], 0, ' Hz')} | {fmt(s['f_3'], 0, ' Hz')} "
                    f"| {spur_cell(s['alias'])} | {spur_cell(s['image'])} | "
                    f"{spur_cell(s['harmonic'])} | {transition_cell(s)} | " + " | ".join(cells) + " |")
    return "\n".join(rows)


def matrix_table(pg, key="spur"):
    """Every conversion's worst alias or image, outside the transition band (spur) or in it
    (transition); bold where ours aliases there."""
    rows = ["| conversion | " + " | ".join(pg.impls) + " |", "|---|" + "---|" * len(pg.impls)]
    for conv in m.MATRIX:
        cells = []
        for impl in pg.impls:
            v = pg.sums[(impl, conv)][key]
            alias = pg.sums[(impl, conv)]["alias" if key == "spur" else "transition_alias"]
            bold = m.is_ours(impl) and alias[0] > ALIAS_LIMIT
            cells.append(f"**{fmt(v, 0)}**" if bold else fmt(v, 0))
        rows.append(f"| {m.name(conv)} | " + " | ".join(cells) + " |")
    return "\n".join(rows)


def accuracy_table(pg):
    rows = ["| conversion | " + " | ".join(pg.ours) + " | over an hour (" + pg.std + ") | "
            "THD+N fitted at the true / the nominal frequency over 1 s (" + pg.std + ", dB) | "
            "tail lost without a flush (" + pg.std + ", output samples, ms) |", "|---|" +
            "---|" * (len(pg.ours) + 3)]
    for conv in m.BENCH_CONVERSIONS:
        errors = [pg.thd(i, conv)["ppb"] for i in pg.ours]
        drift = errors[0] * 1e-9 * 3600
        tail = pg.tail[(pg.std, conv)]
        rows.append(f"| {m.name(conv)} | " + " | ".join(fmt(e) for e in errors) +
                    f" | {fmt(drift * 1000, 3)} ms ({fmt(drift * conv[1])} samples) | "
                    f"{fmt(pg.thd(pg.std, conv)['thdn'])} / "
                    f"{fmt(pg.thd(pg.std, conv)['thdn_nominal_1s'])} | "
                    f"{fmt(tail)}, {fmt(tail / conv[1] * 1000, 2)} |")
    return "\n".join(rows)


def speed_table(pg, bars):
    rows = ["| conversion | " + " | ".join(bars) + " |", "|---|" + "---|" * len(bars)]
    for conv in m.BENCH_CONVERSIONS:
        cells = []
        for impl in bars:
            v = pg.speed.get((impl, conv))
            cells.append(f"{v[0]:.1f} ({v[1]:.1f}–{v[2]:.1f})" if v else "–")
        rows.append(f"| {m.name(conv)} | " + " | ".join(cells) + " |")
    return "\n".join(rows)


def selftimed_table(pg):
    if not pg.selftimed:
        return "(no self-timed run committed)"
    keys = sorted({(k[2], k[1]) for k in pg.selftimed},
                  key=lambda x: (["native", "win64", "win32"].index(x[0]), x[1]))
    rows = ["| conversion | " + " | ".join(f"{b} {k}" for b, k in keys) + " |",
            "|---|" + "---|" * len(keys)]
    for conv in m.BENCH_CONVERSIONS:
        cells = [f"{pg.selftimed[(m.name(conv), k, b)][0]:.1f}"
                 if (m.name(conv), k, b) in pg.selftimed else "–" for b, k in keys]
        rows.append(f"| {m.name(conv)} | " + " | ".join(cells) + " |")
    return "\n".join(rows)


def speed_bars(pg):
    ours = [f"kyn-{q}-{k}" for q in pg.qualities for k in pg.kernels(q)]
    return ours + [peer for peer in m.PEERS if any((peer, c) in pg.speed for c in m.BENCH_CONVERSIONS)]


def levels_text(pg):
    conv = m.LEVEL_CONVERSION
    rows = ["| resampler | " + " | ".join(f"{lv:.0f}" for lv in m.LEVELS[::3]) + " |",
            "|---|" + "---|" * len(m.LEVELS[::3])]
    for impl in pg.level_impls:
        for bits in (16, 24):
            r = pg.results[(impl, conv, f"levels{bits}")]
            cells = [f"{fmt(a, 0)} / {fmt(b, 0)}" for a, b in zip(r["thdn"][::3], r["thd"][::3])]
            rows.append(f"| {impl}, {bits}-bit | " + " | ".join(cells) + " |")
    return "\n".join(rows)


def page(pg):
    lines = []
    add = lines.append
    names = ", ".join(f"`{q}`" for q in pg.qualities)
    add("# Quality and speed of KynRsm beside libsoxr, libsamplerate, speexdsp and libswresample\n")
    add(f"Written by `scripts/report`; do not edit it by hand. Ours is what `kynrsm convert` "
        f"writes, the filter's own bits, in every quality the tool offers ({names}). Every "
        f"quality figure depends only on those bits and the peers' libraries; the speed section "
        f"comes from the benchmark run committed beside this page (`bench.json`, "
        f"`selfbench.txt`, `machine.json`), so the page and its plots are regenerated from the "
        f"repository alone; `scripts/report --bench` makes a new run first.\n")
    add("## The three figures that matter most\n")
    lines += headline(pg)
    add("\n![quality against speed and latency](overview.png)\n")
    add("## Weaknesses, and what to do about them\n")
    if not pg.clean:
        add("The tool offers the standard quality only: where the remedy below says \"no "
            "setting of ours yet\", a rerun of `scripts/report` once a clean quality is offered "
            "(`kynrsm convert --quality clean`) names it, with its figures.\n")
    lines += weaknesses(pg)
    add("")
    add("## Every conversion: worst alias or image\n")
    add(f"The worst alias or image (dB re a −6 dBFS tone, stepped tones as below) of each "
        f"resampler at each conversion the filter offers from 44100, 48000 and 96000 Hz and up "
        f"from 8000 and 22050 Hz, outside the transition band ({TRANSITION_TEXT}); bold: ours "
        f"aliases there (a tone above the output band comes out above {ALIAS_LIMIT:.0f} dB). "
        f"\"none\": nothing came out.\n")
    add(matrix_table(pg) + "\n")
    for q in pg.ours:
        al = pg.aliasing(q, [c for c in m.MATRIX if c[1] < c[0]])
        add(f"- {q} aliases at: {', '.join(m.name(c) for c in al) or 'none'}.")
    add("")
    add(f"Inside the transition band: tones {m.EDGE * 100:.0f}–{m.TRANSITION * 100:.0f} % from "
        f"the band edge, either side, whose image or alias lands in {1 - m.TRANSITION:.1f}–1.0 "
        f"of the lower Nyquist or just above it (a tone nearer the edge than "
        f"{m.EDGE * 100:.0f} % counts for no one). Every resampler gives way somewhere in it; "
        f"the clean quality's filters leave it all to the transition, as its design says.\n")
    add(matrix_table(pg, "transition") + "\n")
    add("Over every conversion, inside the transition band: " +
        "; ".join(f"{i} {level_text(pg.worst(i, 'transition')[0])} "
                  f"({m.name(pg.worst(i, 'transition')[1])})" for i in pg.impls) + ".\n")
    add("## How it is measured\n")
    add("- **Ours**: `kynrsm convert IN.wav OUT.wav --rate R --channels 1 --format f32 --quality "
        "Q`, IN a 32-bit float mono file (16 or 24-bit PCM in the level tests, with `--format "
        "s16`/`s24`). **Peers**: `build/native/bench/kyn_peer` (`bench/PeerConvert.cpp`): "
        "libsoxr quick/low/medium/high, libsamplerate linear and sinc fastest/medium/best, "
        "speexdsp 0/3/5/10, libswresample at its defaults (`swr-default`) and with a 128-tap "
        "filter, 2^14 phases, a Kaiser window of β 12 and the cutoff at 0.94 (`swr-high`), float in and out, one "
        "thread. All are fed blocks of 1024 frames and none is flushed at the end. "
        "libswresample's images on up-conversions, from tones in the last few per cent below "
        "the input Nyquist, are the library's own: it clamps the filter's cutoff to the input "
        "Nyquist when the rate goes up, so its `cutoff` option does nothing there and the "
        "transition band is centred on the edge (with `cutoff` at 0.80 instead of 0.97 or "
        "0.94, both settings give the same images at 8000-44100 to 0.1 dB), and the default "
        "filter's 32 taps and Kaiser β 9 make that band about a third of the Nyquist wide. "
        "In the transition band, up-conversions against down-conversions, where the cutoff "
        "applies: " + "; ".join(f"{i} {swr_sides(pg, i)}" for i in m.PEERS if i.startswith("swr-"))
        + ".")
    add(f"- **Stepped tones**: {m.TONE_COUNT} tones across the input band at −6 dBFS, "
        f"{m.TONE_SECONDS} s each, measured over {m.SETTLED[0]}–{m.SETTLED[1]} s of each: the "
        f"tone's gain and phase (least-squares fit, tones in the output band), then the "
        f"Blackman-Harris spectrum of what the fit leaves, searched from 0 Hz: its peaks on the "
        f"tone's 2nd to {m.HARMONICS}th harmonics (folded at the output rate) are harmonics, the "
        f"others images; a tone above the output band has no gain and all it leaves is alias. "
        f"Each kind's worst is refitted at the peak on a fine grid (near 0 Hz a window's "
        f"estimate is off), and the output frequency where it lies is given. Tones within "
        f"{m.EDGE * 100:.0f} % of the band edge count for no one; those within "
        f"{m.TRANSITION * 100:.0f} % of it, either side, count in the transition band alone.")
    add(f"- **Swept sine**: a linear sweep from 0 to the input Nyquist in {m.SWEEP_SECONDS:.0f} s "
        "at −6 dBFS, the output's spectrogram (horizontal: the input frequency of the moment); "
        "the colour floor is where the analysis itself leaks a clean sweep.")
    add(f"- **THD+N, noise and frequency error**: a {m.THD_FREQUENCY:.0f} Hz tone at −1 dBFS "
        f"(no common factor with the rates, so images do not fall on its harmonics), "
        f"{m.THD_SECONDS:.0f} s. Its output frequency comes from the drift of its phase between "
        "the first and the last second measured; THD+N is what is left after removing the tone "
        "fitted at that frequency over 2 s, 20 Hz to 20 kHz (or the output Nyquist), against "
        "the tone; noise also removes the harmonics and is given against a full-scale sine, so "
        "for the standard quality at the polynomial's conversions it holds the tone's images.")
    add(f"- **Delay and latency**: group delay from the stepped tones' phase slope, unwrapped "
        f"around the impulse's peak; plus the look-ahead: what the converter holds back at the "
        f"end of a stream fed a frame at a time (the mean over {len(m.HOLD_LENGTHS)} lengths), "
        f"the input it must see beyond an output before giving it. A converter that drops its "
        f"delay from the output (libsoxr, libsamplerate, libswresample) has it all as "
        f"look-ahead. Latency is the two together, in the stream's time: at 1 kHz and the peak "
        f"up to 0.95 of the band. With the filter's blocks, what is held back at a stream's end "
        f"also depends on where it ends against the converter's blocks: the tail lost without "
        f"a flush."
        + (" The clean quality delivers its tail at the end of a stream, so nothing is held "
           "back there and its look-ahead reads as about 0: its latency here is its group delay "
           "alone, short of its kernel's few samples of look-ahead." if pg.clean else ""))
    add("- **Memory**: the heap one stereo 16-bit instance holds once set up and fed eight "
        "blocks (`kyn_peer --memory`), ours as the filter sets up its pipeline in each quality, "
        "the pipeline object itself included: its converters hold their rings inline.\n")
    for conv in m.BENCH_CONVERSIONS:
        add(f"## {conv[0]} → {conv[1]} Hz\n")
        add(conversion_table(pg, conv) + "\n")
        add(f"![frequency response and spurious components](response-{m.name(conv)}.png)\n")
        add(f"![swept sine](sweep-{m.name(conv)}.png)\n")
    add("## Phase and time\n")
    add("Group delay plus look-ahead by frequency, and the impulse as a listener hears it: an "
        "output sample sounds once the input it needs has come, so a converter that drops its "
        "delay from the output is drawn shifted by its look-ahead (the bar below each plot).\n")
    add("![group delay](group-delay.png)\n")
    add("![impulse responses](impulse.png)\n")
    add("## Frequency accuracy\n")
    peer_ppb = max(abs(pg.thd(i, c)["ppb"]) for i in m.PEERS for c in m.BENCH_CONVERSIONS)
    add(f"Each conversion's output frequency error (ppb, the 997 Hz tone), what it comes to over "
        f"an hour, and the tail a stream loses without a flush. The standard quality keeps the "
        f"ratio as a 32-bit float, hence its error; the clean quality reads at the exact "
        f"rational phase; the peers' errors are {peer_ppb:.2f} ppb at most. A tone fitted at its "
        f"nominal frequency leaves the error's phase drift as residue: THD+N read so is the "
        f"method's artefact, not the converter's.\n")
    add(accuracy_table(pg) + "\n")
    add("## 16-bit I/O and low levels\n")
    conv = m.LEVEL_CONVERSION
    add(f"THD+N / THD (the 2nd to 10th harmonics alone), dB re the tone, of a 997 Hz tone at "
        f"{m.name(conv)} from −1 to −100 dBFS in 3 dB steps (every 9 dB below), 16-bit and "
        f"24-bit PCM in and out: the input is rounded to its depth with TPDF dither; ours writes "
        f"`--format s16`/`s24`, each peer's float output is rounded to the depth, without and "
        f"with TPDF dither (`{m.TPDF}`). Then a tone fading from {m.FADE_RANGE[0]:.0f} to "
        f"{m.FADE_RANGE[1]:.0f} dBFS, float in and 16-bit out: where it leaves the output.\n")
    add(levels_text(pg) + "\n")
    add("![levels](levels.png)\n")
    add("## Speed\n")
    bars = speed_bars(pg)
    add(f"The committed `scripts/bench` run ({pg.context.get('date', 'undated')}, `bench.json` "
        f"beside this page): input frames/s in millions, medians and the range of the "
        f"{pg.repetitions} repetitions, 16-bit stereo in blocks of 1024 frames, one thread. Ours per kernel "
        f"(`kyn-<quality>-<kernel>`, the kernel forced for the row; dispatch picks "
        f"`{pg.kernel}` here; `bench/README.md` says what a clean row's kernel selects). Machine: "
        f"{machine_text(pg.machine)}, shared with other work, so figures move by 10 % or more "
        f"between runs: compare within one run.\n")
    add(speed_table(pg, bars) + "\n")
    add("Ours in the DLLs' code: `kyn_selfbench` in the native build and the 64-bit and 32-bit "
        "Windows builds under Wine, with the kernel dispatch picks and each kernel forced, "
        "medians of the rounds (`selfbench.txt`):\n")
    add(selftimed_table(pg) + "\n")
    add("![speed](speed.png)\n")
    return "\n".join(lines)


def readme_summary(pg):
    """The three figures for the project's README, one sentence each, both qualities."""
    std = pg.std
    downs = [c for c in m.MATRIX if c[1] < c[0] and c[0] in (44100, 48000)]
    aliased = pg.aliasing(std, downs)

    def spurs(impl):
        worst, inside = pg.worst(impl), pg.worst(impl, "transition")
        return (f"{level_text(worst[0])} ({m.name(worst[1])}; inside the transition band "
                f"{level_text(inside[0])}, {m.name(inside[1])})")

    qualities = {std: "standard quality", pg.clean: "clean quality (`--quality clean`, the "
                 "filter's `KYN_QUALITY_CLEAN`)"}
    lines = [
        "- Latency (group delay plus look-ahead, at 1 kHz and at its peak up to 0.95 of the "
        "band, across the six benchmark conversions): "
        + "; ".join(f"{qualities[q]} {latency_text(pg, q)}" for q in pg.ours)
        + f"; soxr-quick {latency_text(pg, 'soxr-quick')}, soxr-high "
        f"{latency_text(pg, 'soxr-high')}.",
        f"- Worst alias or image over the {len(m.MATRIX)} conversions, outside the transition "
        f"band ({TRANSITION_TEXT}): "
        + "; ".join(f"{qualities[q]} {spurs(q)}" for q in pg.ours)
        + f"; soxr-high {spurs('soxr-high')}. In the standard quality {len(aliased)} of the "
        f"{len(downs)} down-conversions from 44100 and 48000 Hz alias, "
        f"{pg.aliasing_text(std, downs)}.",
    ]
    if pg.speed and pg.kernel:
        def against(q, peer):
            return ratio_text(pg.ratios(q.removeprefix("kyn-"), peer))

        lines.append(f"- Speed (`{pg.kernel}` kernel, "
                     f"{pg.machine['generation'] or pg.machine['model']}, the committed run): "
                     + "; ".join(f"{qualities[q]} {against(q, TARGET_PEER)} times libsoxr's "
                                 f"medium quality and {against(q, TWIN_PEER)} times its quick one"
                                 for q in pg.ours) + ".")
    return lines


def update_readme(lines):
    """Rewrites the summary between the report markers of the project's README."""
    path = os.path.join(m.ROOT, "README.md")
    with open(path) as f:
        text = f.read()
    begin, end = "<!-- report:begin -->\n", "<!-- report:end -->"
    a, b = text.find(begin), text.find(end)
    if a < 0 or b < a:
        print("report: no report markers in README.md; its summary is left alone")
        return
    with open(path, "w") as f:
        f.write(text[:a + len(begin)] + "\n".join(lines) + "\n" + text[b:])


def plot_all(pg):
    p.STYLE_ORDER[:] = pg.impls
    for conv in m.BENCH_CONVERSIONS:
        p.plot_response(pg.results, conv, pg.impls)
        p.plot_sweeps(conv, pg.impls)
    p.plot_impulses(pg.results, pg.ours, pg.ahead)
    p.plot_group_delay(pg.delays, pg.impls)
    p.plot_levels(pg.results, pg.level_impls, m.LEVEL_CONVERSION)
    points = {c: {i: {"speed": pg.ours_speed(i.removeprefix("kyn-"), c) if m.is_ours(i) else
                      pg.speed.get((i, c), (np.nan,))[0],
                      "latency": pg.latency_ms(i, c), "spur": pg.sums[(i, c)]["spur"],
                      "thdn": pg.thd(i, c)["thdn"]} for i in pg.impls}
              for c in m.BENCH_CONVERSIONS}
    p.plot_overview(points, pg.kernel)
    if pg.speed:
        p.plot_speed(pg.speed, pg.selftimed, speed_bars(pg), machine_text(pg.machine),
                     pg.repetitions)


def main():
    if sys.argv[1:] == ["--machine"]:
        write_machine()
        return
    os.makedirs(OUT, exist_ok=True)
    qualities, dithers = m.offered("quality"), m.offered("dither")
    impls = implementations(qualities)
    level_impls = level_implementations(qualities, dithers)
    results, memory = run_all(impls, level_impls)
    pg = CPage(results, memory, qualities, dithers, impls, level_impls)
    plot_all(pg)
    with open(os.path.join(OUT, "README.md"), "w") as f:
        f.write(page(pg))
    update_readme(readme_summary(pg))
    print(f"report: wrote {os.path.relpath(OUT, m.ROOT)}/README.md and the summary in README.md")


if __name__ == "__main__":
    main()
