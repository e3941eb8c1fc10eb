#!/usr/bin/python3
"""Training material for the tape networks, synthesised here from a seed (no recordings).

A random sequence of segments: logarithmic sine sweeps, steady and level-ramped sines, two-tone signals,
pink-noise bursts with attack/decay envelopes, plucked strings (Karplus-Strong), drum patterns (kick, snare,
hi-hat), mixtures of those, and silence. Each segment's peak level is drawn uniformly in dB from -42 to
+4 dBFS: the model input is the signal after the drive gain (0.1 to 1.5), so it must cover clean low levels
and clear saturation above full scale. The whole signal is band-limited to the teacher's pass band.
Imported by train_all.py (the held-out set uses other seeds than the training set).
"""
import numpy as np

LEVEL_RANGE_DB = (-42.0, 4.0)
KINDS = ("sweep", "sine", "twotone", "pink", "pluck", "drums", "mix", "silence")
WEIGHTS = np.array([1.2, 1.2, 1.0, 1.5, 1.4, 1.2, 1.2, 0.4])


def _fade(x, fs, ms=5.0):
    n = min(len(x) // 2, int(fs * ms / 1000.0))
    if n > 0:
        w = 0.5 - 0.5 * np.cos(np.pi * np.arange(n) / n)
        x[:n] *= w
        x[-n:] *= w[::-1]
    return x


def _pink(rng, n, fs):
    spec = rng.standard_normal(n // 2 + 1) + 1j * rng.standard_normal(n // 2 + 1)
    f = np.fft.rfftfreq(n, 1.0 / fs)
    shape = np.where(f > 15.0, 1.0 / np.sqrt(np.maximum(f, 1.0)), 0.0)
    x = np.fft.irfft(spec * shape, n)
    return x / (np.max(np.abs(x)) + 1e-12)


def _sweep(rng, fs, fmax):
    dur = rng.uniform(1.0, 3.0)
    t = np.arange(int(dur * fs)) / fs
    f0, f1 = 20.0, fmax
    if rng.random() < 0.5:
        f0, f1 = f1, f0
    k = np.log(f1 / f0) / dur
    return np.sin(2 * np.pi * f0 * (np.exp(k * t) - 1) / k)


def _sine(rng, fs, fmax):
    dur = rng.uniform(0.3, 1.2)
    t = np.arange(int(dur * fs)) / fs
    f = np.exp(rng.uniform(np.log(30.0), np.log(min(8000.0, fmax))))
    x = np.sin(2 * np.pi * f * t + rng.uniform(0, 2 * np.pi))
    if rng.random() < 0.5:  # level ramp over 30 dB, up or down
        db = np.linspace(-30.0, 0.0, len(t))
        x *= 10 ** ((db if rng.random() < 0.5 else db[::-1]) / 20.0)
    return x


def _twotone(rng, fs, fmax):
    dur = rng.uniform(0.4, 1.2)
    t = np.arange(int(dur * fs)) / fs
    if rng.random() < 0.3:
        f1, f2, a2 = 60.0, 7000.0, 0.25  # SMPTE-style intermodulation pair
    else:
        f1 = np.exp(rng.uniform(np.log(50.0), np.log(6000.0)))
        f2 = min(f1 * rng.uniform(1.05, 3.0), fmax)
        a2 = rng.uniform(0.3, 1.0)
    return np.sin(2 * np.pi * f1 * t) + a2 * np.sin(2 * np.pi * f2 * t + rng.uniform(0, 6.28))


def _env(rng, n, fs):
    att = int(fs * np.exp(rng.uniform(np.log(0.001), np.log(0.05))))
    sus = int(fs * rng.uniform(0.02, 0.4))
    dec = fs * np.exp(rng.uniform(np.log(0.02), np.log(0.5)))
    e = np.zeros(n)
    a = min(att, n)
    e[:a] = np.linspace(0, 1, a, endpoint=False)
    s = min(n, a + sus)
    e[a:s] = 1.0
    e[s:] = np.exp(-np.arange(n - s) / dec)
    return e


def _pinkbursts(rng, fs, fmax):
    dur = rng.uniform(0.6, 2.0)
    n = int(dur * fs)
    x = np.zeros(n)
    pos = 0
    while pos < n:
        ln = int(fs * rng.uniform(0.1, 0.8))
        ln = min(ln, n - pos)
        x[pos:pos + ln] += _pink(rng, ln, fs) * _env(rng, ln, fs) * 10 ** (rng.uniform(-20, 0) / 20)
        pos += int(ln * rng.uniform(0.5, 1.0)) + 1
    return x


def _pluck(rng, fs, n, f0, decay_s):
    period = max(2, int(round(fs / f0)))
    buf = rng.uniform(-1, 1, period)
    buf = np.convolve(buf, [0.5, 0.5], mode="same")
    y = np.zeros(n)
    if n <= period + 1:
        return y
    rho = np.exp(-period / (decay_s * fs) * 6.9)  # about -60 dB after decay_s
    # vectorised Karplus-Strong: y[i] = rho * 0.5 * (y[i-P] + y[i-P-1]), excited by buf
    y[:period] = buf
    i = period
    prev = np.concatenate([[0.0], y[:period]])
    while i < n:
        m = min(period, n - i)
        seg = y[i - period:i - period + m]
        seg1 = np.concatenate([[y[i - period - 1] if i - period - 1 >= 0 else 0.0], seg[:-1]])
        y[i:i + m] = rho * 0.5 * (seg + seg1)
        i += m
    del prev
    return y


def _plucks(rng, fs, fmax):
    dur = rng.uniform(1.0, 2.5)
    n = int(dur * fs)
    x = np.zeros(n)
    t = 0
    while t < n:
        f0 = np.exp(rng.uniform(np.log(70.0), np.log(1200.0)))
        ln = n - t
        x[t:] += _pluck(rng, fs, ln, f0, rng.uniform(0.3, 2.0)) * rng.uniform(0.3, 1.0)
        t += int(fs * rng.uniform(0.08, 0.6))
    return x


def _kick(rng, fs):
    n = int(0.35 * fs)
    t = np.arange(n) / fs
    f = 45 + 110 * np.exp(-t / 0.03)
    ph = 2 * np.pi * np.cumsum(f) / fs
    return np.sin(ph) * np.exp(-t / rng.uniform(0.08, 0.2)) + 0.3 * rng.standard_normal(n) * np.exp(-t / 0.003)


def _snare(rng, fs):
    n = int(0.25 * fs)
    t = np.arange(n) / fs
    noise = rng.standard_normal(n)
    noise = noise - np.concatenate([[0], noise[:-1]]) * 0.5
    return 0.6 * noise * np.exp(-t / rng.uniform(0.04, 0.12)) + 0.5 * np.sin(2 * np.pi * 185 * t) * np.exp(-t / 0.05)


def _hat(rng, fs):
    n = int(0.08 * fs)
    t = np.arange(n) / fs
    noise = rng.standard_normal(n)
    noise = np.diff(np.concatenate([[0], noise]))
    return 0.4 * noise * np.exp(-t / rng.uniform(0.008, 0.03))


def _drums(rng, fs, fmax):
    dur = rng.uniform(1.0, 2.5)
    n = int(dur * fs)
    x = np.zeros(n)
    step = int(fs * 60.0 / rng.uniform(80, 160) / 4)
    for i, pos in enumerate(range(0, n, step)):
        hits = []
        if i % 4 == 0 and rng.random() < 0.8:
            hits.append(_kick(rng, fs))
        if i % 8 == 4 and rng.random() < 0.8:
            hits.append(_snare(rng, fs))
        if rng.random() < 0.6:
            hits.append(_hat(rng, fs))
        for h in hits:
            m = min(len(h), n - pos)
            x[pos:pos + m] += h[:m] * rng.uniform(0.5, 1.0)
    return x


def _mix(rng, fs, fmax):
    a = _plucks(rng, fs, fmax)
    b = _drums(rng, fs, fmax)
    n = min(len(a), len(b))
    x = a[:n] / (np.max(np.abs(a)) + 1e-9) + b[:n] / (np.max(np.abs(b)) + 1e-9) * rng.uniform(0.3, 1.0)
    if rng.random() < 0.5:
        x += 0.2 * _pink(rng, n, fs)
    return x


def band_limit(x, fs, fp, fst):
    n = len(x)
    nfft = 1 << int(np.ceil(np.log2(n + 1)))
    X = np.fft.rfft(x, nfft)
    f = np.fft.rfftfreq(nfft, 1.0 / fs)
    w = np.clip((fst - f) / (fst - fp), 0.0, 1.0)
    w = 0.5 - 0.5 * np.cos(np.pi * w)
    return np.fft.irfft(X * w, nfft)[:n]


def make(fs, seconds, seed, fp, fst):
    """Float64 signal of `seconds` at fs, reproducible from seed."""
    rng = np.random.default_rng(seed)
    fmax = min(fp, 20000.0)
    n_total = int(seconds * fs)
    parts, n = [], 0
    p = WEIGHTS / WEIGHTS.sum()
    gen = {"sweep": _sweep, "sine": _sine, "twotone": _twotone, "pink": _pinkbursts, "pluck": _plucks,
           "drums": _drums, "mix": _mix}
    while n < n_total:
        kind = KINDS[rng.choice(len(KINDS), p=p)]
        if kind == "silence":
            seg = np.zeros(int(fs * rng.uniform(0.05, 0.4)))
        else:
            seg = gen[kind](rng, fs, fmax)
            seg = _fade(seg, fs)
            seg *= 10 ** (rng.uniform(*LEVEL_RANGE_DB) / 20.0) / (np.max(np.abs(seg)) + 1e-12)
        parts.append(seg)
        n += len(seg)
    x = np.concatenate(parts)[:n_total]
    return band_limit(x, fs, fp, fst)
