#!/usr/bin/env python3
"""A labelled corpus of tone recordings for scoring tonalign-report's
findings and advice, made here from the formula with NumPy alone (never by
tonegen or the tonalign module, so that a fault shared by those and the
report cannot hide itself).

Each case is a pair of twins over one background (rate, tone, delay, lead-in,
start transient, noise, dither, gain, length): a clean recording and the same
recording with one fault. The input tone is

    x(m) = A g sin(2 pi f/fs (m - D)(1 + drift))

at integer m, rounded to 16 bits (with TPDF dither where chosen); the
reference is the clean tone from phase 0 at sample 0. Every fault is made big
enough that some criteria pass the clean twin and fail the faulty one with a
margin (--separation-db): the corpus asks nothing of the report that no
advice could give. Those criteria (the "oracle") are in the labels, and the
scorer checks them against tonalign itself.

A case is run with "fitted" criteria (the oracle's, without trims: the clean
twin passes, so an event can only be the fault) or "naive" ones (what a user
types first: the nominal gain, a usual Tolerance, no skip), where the advice
has to find the skip, the gain, the trims and the Tolerance. Clipping here is
flat tops below full scale, as a stage that clips before an attenuator
gives: a clean twin at the same level cannot pass full scale.

Writes OUT/NNNN-KIND/{ref.raw,rec.raw} (the faulty twin), OUT/NNNN-KIND/clean/
{ref.raw,rec.raw} (the clean twin, the reference hard-linked) and
OUT/labels.json. Usage: make_corpus.py OUT [--cases N] [--seed S] [-j N]"""
import argparse
import json
import math
import multiprocessing
import os
import shutil
import sys

import numpy as np

FULL_SCALE = 32768.0
KINDS = ["dropout", "slip", "inversion", "impulse", "noise", "clipping", "gain_step", "drift"]
# (rate, tone): a whole period, a period of 48.144 samples, and 44.1 samples.
TONES = [(48000, 1000.0), (48000, 997.0), (44100, 1000.0)]
CANDIDATE_PERIODS = 12  # peaks tried in each file for the best sub-sample alignment
EXPECTED_CLASS = {k: k for k in KINDS}
EXPECTED_CLASS["drift"] = None  # a drift finding, no event

# Fault sizes, smallest first: a fault too small to be told from the
# background at any criteria is grown along its ladder.
DROPOUT_LENGTHS = [1, 2, 3, 4, 6, 8, 12, 16, 24, 32, 48, 96, 160, 240, 480, 960, 2400]
INVERSION_LENGTHS = [1, 2, 3, 5, 8, 12, 24, 48, 100, 240, 480, 1000, 2000]
IMPULSE_LEVELS = [0.05, 0.1, 0.2, 0.35, 0.5, 0.75, 1.0]  # of full scale
BURST_LENGTHS = [48, 96, 240, 480, 960, 2400, 4800]
BURST_LEVELS = [-66, -60, -54, -48, -42, -36, -30, -24, -18]  # dBFS RMS
CLIP_LENGTHS = [24, 48, 96, 240, 480, 960, 2400, 4800]
CLIP_DEPTHS = [0.25, 0.5, 1, 2, 3, 4.5, 6, 9, 12]  # dB below the tone's peak
GAIN_STEPS = [0.05, 0.1, 0.2, 0.3, 0.5, 0.75, 1, 1.5, 2, 3, 4, 6]  # dB


def db_to_linear(db):
    # As tonalign computes it: 10^(dB x 0.05).
    return 10.0 ** (db * 0.05)


def threshold(tolerance_db, gain_db):
    return db_to_linear(tolerance_db) * db_to_linear(gain_db) * FULL_SCALE


def lowest_passing_tolerance(needed, gain_db):
    """The lowest Tolerance in 0.1 dB steps whose threshold holds `needed`."""
    if needed <= 0:
        return None
    tol = math.ceil(200.0 * math.log10(needed / (db_to_linear(gain_db) * FULL_SCALE))) / 10.0
    while threshold(tol, gain_db) < needed:
        tol = round(tol + 0.1, 1)
    while threshold(round(tol - 0.1, 1), gain_db) >= needed:
        tol = round(tol - 0.1, 1)
    return tol


def climb_end(x, start):
    """tonalign's alignment: from `start`, the first upward zero crossing, then
    up the half-wave to the first sample not above the top; that sample's
    index (compared first), or None."""
    previous, peak, armed = 1, 0, False
    for i in range(start, len(x)):
        s = int(x[i])
        if armed:
            if s <= peak:
                return i
            peak = s
        elif previous <= 0 < s:
            armed = True
        previous = s
    return None


def wrap(value, period):
    """value into [-period/2, period/2): a tone repeats every period."""
    return value - period * math.floor(value / period + 0.5)


class Background:
    """A recording's circumstances and its clean twin, before any fault."""

    def __init__(self, rng, kind, mode):
        self.rng = rng
        self.kind = kind
        self.mode = mode
        self.rate, self.frequency = TONES[rng.integers(len(TONES))]
        self.period = self.rate / self.frequency
        self.ref_dbfs = float(rng.uniform(-6, -1))
        self.gain_db = 0.0 if rng.random() < 0.25 else round(float(rng.uniform(-6, 0)), 3)
        self.delay = float(rng.integers(0, 300)) if rng.random() < 0.2 else float(rng.uniform(0, 300))
        self.lead_in = 0 if rng.random() < 0.5 else int(rng.integers(1, 4801))
        self.transient = None
        if rng.random() < 0.5:
            if rng.random() < 0.5:
                self.transient = {"type": "fade_in", "ms": round(float(rng.uniform(1, 10)), 2)}
            else:
                self.transient = {"type": "ringing", "ms": round(float(rng.uniform(1, 5)), 2),
                                  "ratio": round(float(rng.uniform(2.3, 5.7)), 3),
                                  "level": round(float(rng.uniform(0.1, 0.5)), 3),
                                  "phase": round(float(rng.uniform(0, 2 * math.pi)), 3)}
        self.noise_dbfs = None if rng.random() < 0.3 else round(float(rng.uniform(-90, -50)), 1)
        self.dither = bool(rng.random() < 0.5)
        # A slow clock in the background of other faults; a fast one is the
        # drift fault itself.
        self.drift_ppm = 0.0
        if kind != "drift" and rng.random() < 0.1:
            self.drift_ppm = round(float(rng.choice([-1, 1]) * rng.uniform(1, 3)), 3)
        self.length = int(round(rng.uniform(0.5, 3.0) * self.rate))
        self.equal_reference = mode == "naive" and rng.random() < 0.5
        self.slack_periods = float(rng.uniform(1.5, 3) if rng.random() < 0.5 else rng.uniform(12, 40))

    @property
    def amplitude(self):
        return FULL_SCALE * db_to_linear(self.ref_dbfs) * db_to_linear(self.gain_db)

    @property
    def transient_samples(self):
        if not self.transient:
            return 0
        # Ringing decays by its time constant a few times over.
        span = self.transient["ms"] * (1 if self.transient["type"] == "fade_in" else 10)
        return int(math.ceil(span * self.rate / 1000.0))

    @property
    def settled(self):
        """The first sample of the tone past its lead-in and start transient."""
        return self.lead_in + self.transient_samples

    def fix_length(self, at_least):
        self.length = max(self.length, int(at_least))

    def draw_shared(self):
        """The noise and dither both twins share, so that they differ only by
        the fault; drawn once the length is final."""
        n = self.length
        sigma = 0.0 if self.noise_dbfs is None else FULL_SCALE * db_to_linear(self.noise_dbfs)
        self.noise = sigma * self.rng.standard_normal(n)
        self.dither_values = (self.rng.random(n) - self.rng.random(n)) if self.dither else np.zeros(n)

    def analog(self, drift_ppm=None, length=None):
        """The input before rounding: tone, transient and noise."""
        drift = self.drift_ppm if drift_ppm is None else drift_ppm
        n = self.length if length is None else length
        m = np.arange(n, dtype=np.float64)
        phase = 2 * math.pi * self.frequency / self.rate * (m - self.delay) * (1 + drift * 1e-6)
        tone = self.amplitude * np.sin(phase)
        tone[: self.lead_in] = 0.0
        if self.transient:
            t = m[self.lead_in:] - self.lead_in
            width = self.transient["ms"] * self.rate / 1000.0
            if self.transient["type"] == "fade_in":
                rise = 0.5 - 0.5 * np.cos(np.pi * np.minimum(t, width) / width)
                tone[self.lead_in:] *= np.where(t < width, rise, 1.0)
            else:
                w = 2 * math.pi * self.frequency * self.transient["ratio"] / self.rate
                ring = self.transient["level"] * self.amplitude * np.exp(-t / width) * np.sin(
                    w * t + self.transient["phase"])
                tone[self.lead_in:] += ring
        return tone + self.noise[:n]

    def quantize(self, analog):
        rounded = np.round(analog + self.dither_values[: len(analog)])
        return np.clip(rounded, -32768, 32767).astype("<i2")

    def reference(self, length):
        n = np.arange(length, dtype=np.float64)
        a = FULL_SCALE * db_to_linear(self.ref_dbfs)
        return np.round(a * np.sin(2 * math.pi * self.frequency / self.rate * n)).astype("<i2")

    def describe(self):
        return {"rate": self.rate, "frequency": self.frequency, "period": self.period,
                "reference_dbfs": round(self.ref_dbfs, 3), "lead_in": self.lead_in,
                "transient": self.transient, "settled": self.settled,
                "noise_dbfs": self.noise_dbfs, "dither": self.dither,
                "clean_drift_ppm": self.drift_ppm, "equal_length_reference": self.equal_reference}


class Oracle:
    """The best criteria this corpus knows for the clean twin: the alignment
    (skip, reference trim) whose sub-sample phase matches best, the input's
    end trimmed where the reference would run out, the true gain and the
    lowest passing Tolerance + 3 dB. `trims` False keeps the files whole."""

    def __init__(self, bg, ref, clean, trims, keep_until):
        self.bg, self.ref, self.gain = bg, ref, f"{bg.gain_db:.4f}"
        g = db_to_linear(float(self.gain))
        starts = {}
        for j in range(CANDIDATE_PERIODS + 1):
            skip = bg.settled + int(round(j * bg.period))
            m = climb_end(clean, skip)
            if m is not None:
                starts.setdefault(m, skip)
        ref_starts = {}
        for j in range(CANDIDATE_PERIODS + 1 if trims else 1):
            trim = int(round(j * bg.period))
            n = climb_end(ref[trim:], 0)
            if n is not None:
                ref_starts.setdefault(n + trim, trim)
        # The pairs of peaks whose sub-sample phases match best come first.
        combos = sorted((abs(wrap(m - n - bg.delay, bg.period)), m, n)
                        for m in starts for n in ref_starts)
        best = None
        for _, m, n in combos[:6]:
            cut = max(0, (len(clean) - m) - (len(ref) - n) + 1)
            if cut and (not trims or len(clean) - cut < keep_until):
                continue
            count = len(clean) - m - cut
            largest = float(np.max(np.abs(ref[n:n + count] * g - clean[m:m + count])))
            if best is None or largest < best[0]:
                best = (largest, m, n, cut)
        if best is None:
            raise ValueError("no alignment keeps the fault")
        self.clean_largest, self.start, self.ref_start, self.input_trim_end = best
        self.skip = starts[self.start]
        self.reference_trim = ref_starts[self.ref_start]
        lowest = lowest_passing_tolerance(self.clean_largest, float(self.gain))
        self.tolerance = "-90.0" if lowest is None else f"{lowest + 3.0:.1f}"
        self.threshold = threshold(float(self.tolerance), float(self.gain))
        self.g = g

    def faulty_largest(self, faulty):
        """The faulty twin's largest difference under these criteria, over the
        pairs tonalign compares before the reference runs out."""
        m = climb_end(faulty, self.skip)
        if m is None:
            return math.inf
        count = min(len(faulty) - self.input_trim_end - m, len(self.ref) - self.ref_start)
        if count <= 0:
            return 0.0
        r = self.ref[self.ref_start:self.ref_start + count] * self.g
        return float(np.max(np.abs(r - faulty[m:m + count])))

    def describe(self):
        return {"error_limit": 1, "gain_db": self.gain, "tolerance_db": self.tolerance,
                "skip_samples": self.skip, "reference_trim": self.reference_trim,
                "input_trim_end": self.input_trim_end,
                "clean_largest_difference": round(self.clean_largest, 3),
                "threshold": round(self.threshold, 3)}


def position(rng, bg, lo_extra, tail):
    lo = bg.settled + int(20 * bg.period) + lo_extra
    hi = bg.length - tail
    if hi <= lo:
        return None
    return int(rng.integers(lo, hi))


def tail_for(bg, extent):
    # Room after the fault for the report's window and for trims of the input's end.
    return int(extent + 60 * bg.period + 2048)


class FaultMaker:
    """One fault kind: a size on its ladder, grown until visible."""

    def __init__(self, bg, rng):
        self.bg, self.rng = bg, rng

    def prepare(self):
        """Draws what fixes the length (a slip's size) before the noise."""
        bg, rng = self.bg, self.rng
        self.rung = 0
        if bg.kind == "slip":
            self.k = int(round(math.exp(rng.uniform(0, math.log(48000)))))
            self.lost = bool(rng.random() < 0.5)
            # Room for the size to grow off a whole number of periods.
            bg.fix_length(bg.settled + 30 * bg.period + self.k + tail_for(bg, 0))
        elif bg.kind == "drift":
            self.ppm = float(math.exp(rng.uniform(math.log(2), math.log(200))))
            self.sign = 1 if rng.random() < 0.5 else -1
        elif bg.kind == "dropout":
            self.rung = int(rng.integers(len(DROPOUT_LENGTHS)))
        elif bg.kind == "inversion":
            self.rung = int(rng.integers(len(INVERSION_LENGTHS)))
        elif bg.kind == "impulse":
            self.rung = int(rng.integers(len(IMPULSE_LEVELS)))
            self.width = int(rng.integers(1, 4))
        elif bg.kind == "noise":
            self.rung = int(rng.integers(len(BURST_LEVELS)))
            self.burst_length = int(rng.choice(BURST_LENGTHS))
        elif bg.kind == "clipping":
            self.rung = int(rng.integers(len(CLIP_DEPTHS)))
            self.clip_length = int(rng.choice(CLIP_LENGTHS))
        elif bg.kind == "gain_step":
            self.rung = int(rng.integers(len(GAIN_STEPS)))
            self.sign = 1 if rng.random() < 0.5 else -1

    def grow(self):
        """The next size up; False when the ladder ends."""
        kind = self.bg.kind
        if kind == "slip":
            # A slip of whole periods is invisible: move off it by an eighth.
            self.k += max(1, int(round(self.bg.period / 8)))
            return True
        if kind == "drift":
            self.ppm *= 1.5
            return self.ppm <= 200
        ladders = {"dropout": DROPOUT_LENGTHS, "inversion": INVERSION_LENGTHS,
                   "impulse": IMPULSE_LEVELS, "noise": BURST_LEVELS, "clipping": CLIP_DEPTHS,
                   "gain_step": GAIN_STEPS}
        self.rung += 1
        return self.rung < len(ladders[kind])

    def make(self, clean, analog):
        """(faulty samples, first, last, persists, parameters), or None where
        the recording has no room for it."""
        bg, rng, kind = self.bg, self.rng, self.bg.kind
        if kind not in ("drift", "slip") and position(rng, bg, 0, tail_for(bg, 4800)) is None:
            return None
        if kind == "drift":
            ppm = self.sign * min(self.ppm, 200.0)
            faulty = bg.quantize(bg.analog(drift_ppm=ppm))
            return faulty, 1, len(faulty), True, {"ppm": round(ppm, 4)}
        if kind == "slip":
            k = self.k
            if self.lost:
                p = position(rng, bg, 0, tail_for(bg, k))
                if p is None:
                    return None
                faulty = np.concatenate([clean[:p], clean[p + k:]])
                return faulty, p + 1, p + 1, True, {"slip": k}
            p = position(rng, bg, k, tail_for(bg, 0))
            if p is None:
                return None
            faulty = np.concatenate([clean[:p], clean[p - k:p], clean[p:]])
            return faulty, p + 1, p + k, True, {"slip": -k}
        if kind == "gain_step":
            step = GAIN_STEPS[self.rung]
            sign = self.sign
            # A step up must not reach full scale: that would clip as well.
            if sign > 0 and bg.amplitude * db_to_linear(step) > 0.97 * FULL_SCALE:
                sign = -1
            p = position(rng, bg, 0, tail_for(bg, 0))
            a = analog.copy()
            a[p:] *= db_to_linear(sign * step)
            return bg.quantize(a), p + 1, len(a), True, {"gain_step_db": sign * step}
        if kind == "dropout":
            n = DROPOUT_LENGTHS[self.rung]
            p = position(rng, bg, 0, tail_for(bg, n))
            faulty = clean.copy()
            faulty[p:p + n] = 0
            return faulty, p + 1, p + n, False, {"length": n}
        if kind == "inversion":
            n = INVERSION_LENGTHS[self.rung]
            p = position(rng, bg, 0, tail_for(bg, n))
            faulty = clean.copy()
            faulty[p:p + n] = np.clip(-clean[p:p + n].astype(np.int32), -32768, 32767)
            return faulty, p + 1, p + n, False, {"length": n}
        if kind == "impulse":
            level = IMPULSE_LEVELS[self.rung]
            for _ in range(10):
                p = position(rng, bg, 0, tail_for(bg, self.width))
                values = rng.choice([-1, 1], self.width) * round(level * 32767)
                here = clean[p:p + self.width].astype(np.float64)
                # A spike equal to minus the tone is an inverted sample, one
                # near 0 a dropout: neither is an impulse.
                limit = 4 * self.threshold
                if np.all(np.abs(values + here) > limit) and level * 32767 > limit:
                    faulty = clean.copy()
                    faulty[p:p + self.width] = values
                    return faulty, p + 1, p + self.width, False, {"width": self.width, "level": level}
            return None
        if kind == "noise":
            level = BURST_LEVELS[self.rung]
            n = self.burst_length
            p = position(rng, bg, 0, tail_for(bg, n))
            a = analog.copy()
            a[p:p + n] += FULL_SCALE * db_to_linear(level) * rng.standard_normal(n)
            faulty = bg.quantize(a)
            # A burst that only a few samples show is an impulse.
            moved = np.abs(faulty[p:p + n].astype(np.float64) - clean[p:p + n])
            if np.count_nonzero(moved > self.threshold) < 8:
                return None
            return faulty, p + 1, p + n, False, {"length": n, "level_dbfs": level}
        if kind == "clipping":
            depth = CLIP_DEPTHS[self.rung]
            n = self.clip_length
            p = position(rng, bg, 0, tail_for(bg, n))
            a = analog.copy()
            c = bg.amplitude * db_to_linear(-depth)
            a[p:p + n] = np.clip(a[p:p + n], -c, c)
            return bg.quantize(a), p + 1, p + n, False, {"length": n, "depth_db": depth,
                                                         "level": round(c, 1)}
        raise ValueError(kind)


def make_case(index, kind, mode, seed, separation_db):
    """One pair of twins: (background, oracle, reference, clean twin, fault).
    A background where no fault of the kind shows is drawn again."""
    rng = np.random.default_rng([seed, index])
    for _ in range(40):
        bg = Background(rng, kind, mode)
        maker = FaultMaker(bg, rng)
        maker.prepare()
        bg.draw_shared()
        analog = bg.analog()
        clean = bg.quantize(analog)
        # A repeat makes the faulty twin longer: the reference holds both,
        # unless this case is about a reference as long as the recording.
        longest = bg.length + (maker.k if kind == "slip" and not maker.lost else 0)
        slack = int(round(bg.slack_periods * bg.period))
        ref_length = bg.length if bg.equal_reference else longest + slack
        ref = bg.reference(ref_length)
        keep_until = bg.length - tail_for(bg, 0) + 2048
        try:
            oracle = Oracle(bg, ref, clean, trims=(mode == "naive"), keep_until=keep_until)
        except ValueError:
            continue
        maker.threshold = oracle.threshold
        for _ in range(30):
            made = maker.make(clean, analog)
            if made is not None:
                faulty = made[0]
                if oracle.faulty_largest(faulty) >= oracle.threshold * db_to_linear(separation_db):
                    return bg, oracle, ref, clean, made
            if not maker.grow():
                break
    raise RuntimeError(f"case {index} ({kind}): no visible fault after many backgrounds")


def naive_criteria(rng, bg):
    """What a user might type first: the nominal gain in whole dB, a usual
    Tolerance, no skip."""
    return {"error_limit": 1, "gain_db": str(int(round(bg.gain_db))) if bg.gain_db else "0",
            "tolerance_db": str(int(rng.choice([-60, -50, -40]))), "skip_samples": 0}


def write(path, samples):
    samples.astype("<i2").tofile(path)


def build(job):
    index, kind, mode, seed, separation_db, out = job
    bg, oracle, ref, clean, (faulty, first, last, persists, params) = make_case(
        index, kind, mode, seed, separation_db)
    name = f"{index + 1:04d}-{kind}"
    case_dir = os.path.join(out, name)
    shutil.rmtree(case_dir, ignore_errors=True)  # a case of an earlier corpus
    os.makedirs(os.path.join(case_dir, "clean"))
    write(os.path.join(case_dir, "ref.raw"), ref)
    write(os.path.join(case_dir, "rec.raw"), faulty)
    clean_ref = os.path.join(case_dir, "clean", "ref.raw")
    try:
        os.link(os.path.join(case_dir, "ref.raw"), clean_ref)
    except OSError:
        shutil.copyfile(os.path.join(case_dir, "ref.raw"), clean_ref)
    write(os.path.join(case_dir, "clean", "rec.raw"), clean)
    period = bg.period
    # Where an event must start to count as found: the fault's own span for
    # a local fault; near its start for one that lasts to the end.
    window = [max(1, int(math.floor(first - period))),
              int(math.ceil((first if persists else last) + period))]
    if mode == "fitted":
        o = oracle.describe()
        criteria = {k: o[k] for k in ("error_limit", "gain_db", "tolerance_db", "skip_samples")}
    else:
        criteria = naive_criteria(np.random.default_rng([seed, index, 1]), bg)
    drift_ppm = params["ppm"] if kind == "drift" else bg.drift_ppm
    rps = bg.frequency / bg.rate

    def sine(ppm):
        return {"cycles_per_sample": rps * (1 + ppm * 1e-6), "amplitude": round(bg.amplitude, 3),
                "dc": 0.0}
    return {
        "name": name, "kind": kind, "mode": mode, "expected_class": EXPECTED_CLASS[kind],
        "faulty": {"reference": f"{name}/ref.raw", "input": f"{name}/rec.raw",
                   "input_samples": int(len(faulty)), "drift_ppm": drift_ppm, "sine": sine(drift_ppm)},
        "clean": {"reference": f"{name}/clean/ref.raw", "input": f"{name}/clean/rec.raw",
                  "input_samples": int(len(clean)), "drift_ppm": bg.drift_ppm,
                  "sine": sine(bg.drift_ppm)},
        "reference_samples": int(len(ref)),
        "reference_sine": {"cycles_per_sample": rps,
                           "amplitude": round(FULL_SCALE * db_to_linear(bg.ref_dbfs), 3)},
        "params": params,
        "fault": {"first": int(first), "last": int(last), "persists": persists, "window": window},
        "delay": round(bg.delay, 6), "period": period, "gain_db": bg.gain_db,
        "background": bg.describe(),
        "criteria": criteria,
        "oracle": oracle.describe(),
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("out")
    parser.add_argument("--cases", type=int, default=400,
                        help="fault cases (pairs of twins), spread over the kinds")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--kinds", default=",".join(KINDS), help="comma-separated fault kinds")
    parser.add_argument("--naive-share", type=float, default=0.4,
                        help="share of cases run with a user's first guess at the criteria "
                             "rather than fitted ones")
    parser.add_argument("--separation-db", type=float, default=6.0,
                        help="how far above the oracle's threshold each fault reaches")
    parser.add_argument("-j", "--jobs", type=int, default=os.cpu_count() or 1)
    args = parser.parse_args()
    kinds = [k for k in args.kinds.split(",") if k]
    unknown = set(kinds) - set(KINDS)
    if unknown:
        sys.exit(f"unknown kinds: {', '.join(sorted(unknown))} (known: {', '.join(KINDS)})")
    os.makedirs(args.out, exist_ok=True)
    # An earlier corpus in the same folder goes first: none of its cases may
    # pass for one of this corpus.
    old = os.path.join(args.out, "labels.json")
    if os.path.exists(old):
        with open(old) as f:
            for case in json.load(f).get("cases", []):
                shutil.rmtree(os.path.join(args.out, os.path.basename(case["name"])), ignore_errors=True)
        os.remove(old)
    jobs = []
    for i in range(args.cases):
        # Modes spread evenly over each kind's cases.
        turn = i // len(kinds)
        naive = math.floor((turn + 1) * args.naive_share) > math.floor(turn * args.naive_share)
        mode = "naive" if naive else "fitted"
        jobs.append((i, kinds[i % len(kinds)], mode, args.seed, args.separation_db, args.out))
    with multiprocessing.Pool(max(1, args.jobs)) as pool:
        cases = pool.map(build, jobs, chunksize=1)
    labels = {"seed": args.seed, "separation_db": args.separation_db, "kinds": kinds,
              "notes": "Positions are 1-based input samples as tonalign numbers them. delay: D with "
                       "input[m] ~ g ref(m - D) from sample 0 of each file, known modulo the period "
                       "(a tone repeats). slip: + samples lost, - repeated.",
              "cases": cases}
    with open(os.path.join(args.out, "labels.json"), "w") as f:
        json.dump(labels, f, indent=1)
    print(f"{len(cases)} cases in {args.out}")


if __name__ == "__main__":
    main()
