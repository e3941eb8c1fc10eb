#!/usr/bin/python3
"""Second training stage of the tape networks (imported by train_all.py, which runs it after the first stage).

The first stage (train_all.train_base) learns the tape from broadband material in short windows. It leaves
three things a listener hears: no head bump (a 39-76 Hz peak needs more context than a 1024-sample window gives
to back-propagation), too much distortion from the biased tape at low level with the onset of saturation in the
wrong place (harmonics at -70 dB hardly count in a waveform error), and, for the High networks, a poor fit at
176.4 kHz, the rate at which they run inside the oversampler at a 44.1 kHz host. This stage starts from the
first stage's network and, in a few minutes and without gradient descent:

1. Head bump units: the bump_units units that add least to the output are turned into slow, nearly linear
   low-pass units of the input (constant gates; forget gate = the pole of a first-order low-pass, at cutoffs
   spread around the bump frequency speed / pole length). The dense layer combines them into the bump.
2. The dense layer is fitted by least squares to three things at once, at every rate the network serves (192
   and 176.4 kHz for the High networks): the waveform of training excerpts (pooled ESR, as train_all's
   refit), steady pink noise at levels from -40 to -4 dBFS for the unbiased tape (each level by its own ESR,
   which keeps the loudness), and, for the biased tape, the magnitudes of the harmonics of steady tones from
   -36 to +3 dBFS (see ToneFit; a Gauss-Newton iteration, since a magnitude is not linear in the weights), each
   harmonic by its relative error, so a harmonic at -70 dB counts as much as one at -20 dB: the clean low-level
   tape and the onset of saturation count. Low tones (20-500 Hz) shape the bump; for the unbiased tape only their
   fundamentals are fitted.
(Fine-tuning every weight with a harmonic loss was tried first: in 600 steps it raised the held-out ESR of the
48 kHz unbiased slow network from 0.72 to 1.02 % and moved its bump away, at five times the cost.)
"""
import math

import numpy as np


# ---------------------------------------------------------------------------------------------------------
# Head bump units
def bump_hz(fast):
    import teacher as T
    return T.speed_mps(fast) / T.TEACHER["POLE_LENGTH"]


def unit_usage(model, x):
    """How much each hidden unit adds to the output: |dense weight| * RMS of its output over x (batch, time)."""
    import torch
    with torch.no_grad():
        h, _ = model.rec(torch.from_numpy(x[:, :, None].astype(np.float32)))
    rms = h.pow(2).mean(dim=(0, 1)).sqrt().numpy()
    return np.abs(model.lin.weight.detach().numpy()[0]) * rms


def install_lowpass_units(model, units, cutoffs_hz, fs, drive=0.2):
    """Turns the given units into first-order low-pass filters of the input: c[t] = f c[t-1] + (1 - f) g[t] with
    g = tanh(drive * x) and constant gates, so h ~= drive * lowpass(x) for the levels the tape sees. The other
    units no longer listen to them (their recurrent weights from these units are cleared) and their dense
    weights start at zero (the refit sets them)."""
    import torch
    H = model.rec.hidden_size
    with torch.no_grad():
        wih, whh = model.rec.weight_ih_l0, model.rec.weight_hh_l0
        bih, bhh = model.rec.bias_ih_l0, model.rec.bias_hh_l0
        for j, fc in zip(units, cutoffs_hz):
            pole = math.exp(-2.0 * math.pi * fc / fs)
            rows = [gate * H + j for gate in range(4)]  # PyTorch's gate order: input, forget, cell, output
            for r in rows:
                wih[r].zero_()
                whh[r].zero_()
                bih[r] = 0.0
                bhh[r] = 0.0
            whh[:, j] = 0.0
            bih[0 * H + j] = math.log((1.0 - pole) / pole)  # input gate = 1 - pole
            bih[1 * H + j] = math.log(pole / (1.0 - pole))  # forget gate = pole
            wih[2 * H + j, 0] = drive
            bih[3 * H + j] = 8.0  # output gate ~ 1
            model.lin.weight[0, j] = 0.0


# ---------------------------------------------------------------------------------------------------------
# Tones and their harmonics
HARMONICS = 9


def tone_bank(fs, count, seed, window_s, warm_s, f_range, db_range):
    """Steady sines whose analysis window (the last window_s seconds) holds a whole number of periods; each
    starts with a 5 ms fade-in and warm_s seconds to settle. Frequencies are log-uniform in f_range (at most
    0.45 fs), levels uniform in db_range. Returns the signals (count, n), the frequencies and the length of the
    settling part."""
    f_range = (f_range[0], min(f_range[1], 0.45 * fs))
    rng = np.random.default_rng(seed)
    nw = int(round(window_s * fs))
    nwarm = int(round(warm_s * fs))
    n = nwarm + nw
    t = np.arange(n) / fs
    xs, freqs = [], []
    for _ in range(count):
        f = math.exp(rng.uniform(math.log(f_range[0]), math.log(f_range[1])))
        f = max(1, round(f * nw / fs)) * fs / nw  # a whole number of periods in the window
        db = rng.uniform(*db_range)
        ramp = np.minimum(1.0, t / 0.005)
        xs.append(10.0 ** (db / 20.0) * ramp * np.sin(2.0 * math.pi * f * t + rng.uniform(0, 2 * math.pi)))
        freqs.append(f)
    return np.stack(xs), np.array(freqs), nwarm


def harmonic_basis(fs, freqs, nw):
    """Windowed complex exponentials at k * f for k = 1..HARMONICS (zeroed at or above 0.45 fs): (tones, K, nw)."""
    n = np.arange(nw)
    a = (0.35875, 0.48829, 0.14128, 0.01168)  # Blackman-Harris: leakage below -92 dB at the harmonics
    w = a[0] - a[1] * np.cos(2 * np.pi * n / nw) + a[2] * np.cos(4 * np.pi * n / nw) - a[3] * np.cos(6 * np.pi * n / nw)
    k = np.arange(1, HARMONICS + 1)
    fk = freqs[:, None] * k[None, :]
    valid = fk < 0.45 * fs
    ph = 2.0 * np.pi * fk[:, :, None] * n[None, None, :] / fs
    basis = (np.cos(ph) - 1j * np.sin(ph)) * w[None, None, :] * valid[:, :, None] / np.sum(w)
    return basis, valid


def harmonic_amplitudes(y, basis):
    """Complex amplitude of each harmonic in y (tones, nw): (tones, K)."""
    return np.einsum("bn,bkn->bk", y, basis)


class ToneFit:
    """The harmonics of the dense layer's output for a set of steady tones. The complex amplitude of each
    harmonic is linear in the dense weights w: g . w + c; what the teacher gives is its magnitude |t| (the phase
    of a harmonic is the network's own business: fitting the complex amplitude would shrink every harmonic whose
    phase the network cannot follow). Each harmonic's error is weighted by the inverse square of the teacher's
    magnitude (floored at floor_db below its fundamental), so every harmonic counts by its relative error, as on a
    dB scale."""

    def __init__(self, model, fs, tones, targets, warm, basis, valid, floor_db, weight, fundamental_weight,
                 harmonics=HARMONICS):
        import torch
        with torch.no_grad():
            h, _ = model.rec(torch.from_numpy(tones[:, :, None].astype(np.float32)))
        h = h[:, warm:].numpy().astype(np.float64)
        h = np.concatenate([h, np.ones(h.shape[:2] + (1,))], axis=2)
        self.g = np.einsum("bkn,bni->bki", basis, h)
        self.c = harmonic_amplitudes(tones[:, warm:].astype(np.float64), basis)  # the input's own (skip path)
        self.t = np.abs(targets)
        floor = self.t[:, :1] * 10.0 ** (floor_db / 20.0)
        valid = valid * (np.arange(valid.shape[1]) < harmonics)[None, :]
        self.w = valid / np.maximum(self.t, floor) ** 2 * (weight / valid.sum())
        self.w[:, 0] *= fundamental_weight

    def linearised(self, w0):
        """Normal-equation terms (A, r) of the magnitude error linearised at the weights w0 (Gauss-Newton)."""
        p = np.einsum("bki,i->bk", self.g, w0) + self.c
        m = np.maximum(np.abs(p), 1e-30)
        u = np.conj(p) / m
        J = (u[:, :, None] * self.g).real                  # d|p| / dw
        rhs = self.t - m + np.einsum("bki,i->bk", J, w0)
        return np.einsum("bk,bki,bkj->ij", self.w, J, J), np.einsum("bk,bki,bk->i", self.w, J, rhs)


# ---------------------------------------------------------------------------------------------------------
# ---------------------------------------------------------------------------------------------------------
def refine(model, name, cfg, rates, data, teacher_for, log):
    """Runs the second stage on `model` (trained by the first stage) in place and returns a few figures for the
    stamp. rates: the sample rates the network serves; data[fs] = (xt, yt) training material and teacher output
    at fs; teacher_for(fs) -> Teacher."""
    import train_all
    _, bias, fast = train_all.parse_name(name)
    rng = np.random.default_rng(cfg["seed"])
    fs0 = rates[0]

    # 1. head bump units, at the network's own rate
    xt, yt = data[fs0]
    n = int(0.5 * fs0)
    starts = rng.integers(0, len(xt) - n, 24)
    usage = unit_usage(model, np.stack([xt[s:s + n] for s in starts]))
    units = [int(j) for j in np.argsort(usage)[:cfg["bump_units"]]]
    cutoffs = [bump_hz(fast) * m for m in cfg["bump_cutoffs"]]
    install_lowpass_units(model, units, cutoffs, fs0)
    log("units %s became low-pass units at %s Hz (their usage was %s)" % (
        units, ", ".join("%.1f" % c for c in cutoffs), ", ".join("%.2g" % usage[j] for j in units)))

    # 2. the dense layer, by least squares over every rate the network serves
    A, r, fits = 0.0, 0.0, []
    for fs in rates:
        te = teacher_for(fs)
        xt, yt = data[fs]
        a_wave, r_wave, _ = train_all.dense_equations(model, fs, xt, yt, cfg["refit"], te, use_pink=not bias)
        for i, ts in enumerate(cfg["tone_sets"] if bias else cfg["tone_sets_bias_off"]):
            tx, tf, twarm = tone_bank(fs, ts["count"], cfg["seed"] + 17 * i + fs, ts["window_s"], ts["warm_s"],
                                      ts["hz"], ts["dbfs"])
            basis, valid = harmonic_basis(fs, tf, tx.shape[1] - twarm)
            ty = np.stack([te.process(x) for x in tx])
            fits.append(ToneFit(model, fs, tx, harmonic_amplitudes(ty[:, twarm:], basis), twarm, basis, valid,
                                cfg["harmonic_floor_db"], ts["weight"] / len(rates), cfg["fundamental_weight"],
                                ts.get("harmonics", HARMONICS)))
        A = A + a_wave / len(rates)
        r = r + r_wave / len(rates)
    # Gauss-Newton on the whole objective (the waveform part is quadratic), each step damped towards the last
    w = train_all.dense_weights(model)
    for _ in range(cfg["gauss_newton_steps"]):
        a_all, r_all = A, r
        for fit in fits:
            a, b = fit.linearised(w)
            a_all, r_all = a_all + a, r_all + b
        w = np.linalg.solve(a_all + cfg["refit"]["ridge"] * np.eye(len(w)), r_all + cfg["refit"]["ridge"] * w)
    old, new = train_all.set_dense(model, w)
    log("dense layer refitted on material, %stones at %s Hz: weight norm %.2f -> %.2f" % (
        "" if bias else "pink noise and ", "/".join(str(f) for f in rates), old, new))
    return {"bump_units": units}
