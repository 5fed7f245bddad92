"""Streams for tonalign-watch's tests, made here with NumPy rather than by
tonegen, so that a fault in one cannot hide one in the other: a tone with
noise and faults at known seconds, as 16-bit samples."""

import os

import numpy as np

BIN = os.path.join(os.environ["TONALIGN_BIN"], "tonalign-watch")
RATE = 48000
HZ = 997.0
AMPLITUDE = 0.5
TIMEOUT = 30  # seconds; a watch that outlives it hangs


def tone(seconds, faults=(), hz=HZ, noise=3e-4, seed=1):
    """A tone with noise; faults are (kind, second, value) applied in order:
    dropout (value: samples), drop (samples removed), click (added value),
    invert, gain (dB), stop, step (of the frequency, in ppm, the phase
    continuous)."""
    count = int(seconds * RATE)
    n = np.arange(count, dtype=np.float64)
    for kind, at, value in faults:
        i = int(at * RATE)
        if kind == "drop":
            n[i:] += value
        elif kind == "step":
            n[i:] += (n[i:] - i) * value * 1e-6
    x = AMPLITUDE * np.cos(2 * np.pi * hz / RATE * n + 0.3)
    x += np.random.default_rng(seed).normal(0, noise, count)
    for kind, at, value in faults:
        i = int(at * RATE)
        if kind == "dropout":
            x[i:i + value] = 0
        elif kind == "click":
            x[i] += value
        elif kind == "invert":
            x[i:] = -x[i:]
        elif kind == "gain":
            x[i:] *= 10 ** (value / 20)
        elif kind == "stop":
            x[i:] = 0
    return x


def s16(x):
    return np.clip(np.round(x * 32768), -32768, 32767).astype("<i2").tobytes()
