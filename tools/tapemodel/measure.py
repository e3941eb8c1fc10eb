#!/usr/bin/python3
"""Measurements shared by check_teacher.py, train_all.py and make_report.py (imported, not run).

A system under test is a function taking a list of 1-D float arrays (independent signals, each starting
from rest) and returning the list of outputs; the teacher and the networks both fit that shape, so every
figure is measured the same way on both.
"""
import numpy as np

THD_LEVELS_DBFS = (-20.0, -12.0, -6.0, 0.0)
RESPONSE_DBFS = -30.0


def esr(target, pred):
    target = np.asarray(target, dtype=np.float64)
    pred = np.asarray(pred, dtype=np.float64)
    return float(np.sum((target - pred) ** 2) / max(np.sum(target ** 2), 1e-30))


def _tone(fs, f0, dbfs, settle_s, measure_s):
    n_settle = int(round(settle_s * fs))
    n_meas = int(round(measure_s * fs))
    t = np.arange(n_settle + n_meas) / fs
    ramp = np.minimum(1.0, t / 0.01)  # 10 ms fade-in, so the start is no click
    return 10.0 ** (dbfs / 20.0) * ramp * np.sin(2.0 * np.pi * f0 * t), n_settle


def _fit(y, fs, f, start):
    """Amplitude of the component at f in y[start:], least squares on sin/cos (after removing the mean)."""
    seg = np.asarray(y[start:], dtype=np.float64)
    t = (start + np.arange(len(seg))) / fs
    A = np.stack([np.sin(2 * np.pi * f * t), np.cos(2 * np.pi * f * t), np.ones_like(t)], axis=1)
    coef, *_ = np.linalg.lstsq(A, seg, rcond=None)
    return float(np.hypot(coef[0], coef[1]))


def harmonics(system, fs, f0=1000.0, levels=THD_LEVELS_DBFS, n_harm=9):
    """Per level: fundamental gain, THD (harmonics 2..n_harm below 0.45 fs) and each harmonic's ratio."""
    sigs, starts = [], []
    for db in levels:
        x, s = _tone(fs, f0, db, 0.2, 0.2)
        sigs.append(x)
        starts.append(s)
    outs = system(sigs)
    res = []
    for db, y, s in zip(levels, outs, starts):
        fund = _fit(y, fs, f0, s)
        hs = [(_fit(y, fs, k * f0, s) / max(fund, 1e-30)) for k in range(2, n_harm + 1) if k * f0 < 0.45 * fs]
        res.append({"dbfs": db, "gain": fund / 10.0 ** (db / 20.0), "thd": float(np.sqrt(np.sum(np.square(hs)))),
                    "harmonics": hs})
    return res


def response_freqs(fs, lo=20.0, per_octave=6):
    hi = min(0.45 * fs, 40000.0)
    n = int(np.floor(np.log2(hi / lo) * per_octave)) + 1
    f = lo * 2.0 ** (np.arange(n) / per_octave)
    return np.unique(np.concatenate([f, [1000.0]]))


def response(system, fs, freqs=None, dbfs=RESPONSE_DBFS):
    """Gain of the fundamental (dB) at each frequency, for sines at dbfs, and the gain at 1 kHz (linear)."""
    if freqs is None:
        freqs = response_freqs(fs)
    sigs, starts = [], []
    for f in freqs:
        meas = max(0.04, 8.0 / f)
        x, s = _tone(fs, f, dbfs, 0.12, meas)
        sigs.append(x)
        starts.append(s)
    outs = system(sigs)
    g = np.array([_fit(y, fs, f, s) for f, y, s in zip(freqs, outs, starts)]) / 10.0 ** (dbfs / 20.0)
    return np.asarray(freqs), 20.0 * np.log10(np.maximum(g, 1e-12))


def hf_minus3(freqs, db):
    """First frequency above 1 kHz where the response falls 3 dB below its 1 kHz value (log interpolation)."""
    ref = np.interp(np.log(1000.0), np.log(freqs), db)
    rel = db - ref
    for i in range(1, len(freqs)):
        if freqs[i] > 1000.0 and rel[i] < -3.0 <= rel[i - 1]:
            t = (-3.0 - rel[i - 1]) / (rel[i] - rel[i - 1])
            return float(np.exp(np.log(freqs[i - 1]) + t * (np.log(freqs[i]) - np.log(freqs[i - 1]))))
    return float("nan")


def bump_frequency(system, fs, dbfs=RESPONSE_DBFS):
    """Frequency of the largest gain between 20 and 400 Hz (1/12-octave grid refined by a parabola) and its
    height above 1 kHz; NaN when there is no peak at least 0.3 dB above the 400 Hz gain."""
    freqs = 20.0 * 2.0 ** (np.arange(0, int(np.log2(400 / 20) * 12) + 1) / 12.0)
    f, db = response(system, fs, freqs, dbfs)
    i = int(np.argmax(db))
    fi = np.log2(f[i])
    if 0 < i < len(f) - 1:
        den = db[i - 1] - 2 * db[i] + db[i + 1]
        if den < 0:
            fi += 0.5 * (db[i - 1] - db[i + 1]) / den / 12.0
    ref = response(system, fs, np.array([1000.0]), dbfs)[1][0]
    if i == 0 or db[i] - db[-1] < 0.3:  # no peak of its own: the response just rises towards 20 Hz, or is flat
        return float("nan"), float(db[i] - ref)
    return float(2.0 ** fi), float(db[i] - ref)


def teacher_system(teacher, pad_s=0.0):
    """Wraps a Teacher as a system (each signal processed from a demagnetised tape)."""
    def run(sigs):
        return [teacher.process(x) for x in sigs]
    return run
