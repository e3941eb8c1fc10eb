#!/usr/bin/python3
"""Second training stage of the tape networks (imported by train_all.py, which runs it after the first stage).

The first stage (train_all.train_base) learns the tape from broadband material in short windows. It leaves
three things a listener hears: no head bump (a 39-76 Hz peak needs more context than a 1024-sample window gives
to back-propagation), too much distortion from the biased tape at low level (harmonics at -70 dB hardly count
in a waveform error), and, for the High networks, a poor fit at 176.4 kHz, the rate at which they run inside
the oversampler at a 44.1 kHz host. This stage starts from the first stage's network:

1. High networks only: a fine-tuning by gradient descent on material at both rates they serve (192 and
   176.4 kHz), alternate batches from each, the same loss as the first stage, a low learning rate; the weights
   with the lowest held-out error at the worse of the two rates are kept.
2. The two units that add least to the output are retired (cleared, and no other unit listens to them).
3. The dense layer is fitted again, to the teacher's output with its head bump taken out (the bump filter's
   inverse): the rest of the network goes on modelling the tape without bump. Least squares, with a ridge
   towards the trained weights, on training excerpts (pooled ESR) and, for the unbiased tape, steady pink noise
   from -40 to -4 dBFS (each level by its own ESR, as train_all's refit: it keeps the loudness). For the biased
   tape the fit also takes in the magnitudes of the harmonics (up to 20 kHz) of steady tones from -36 to
   +3 dBFS, each harmonic by its relative error, so a harmonic at -70 dB counts as much as one at -20 dB and the
   clean low-level tape comes out; the fundamentals weigh far more, so the frequency response stays put. A
   magnitude is not linear in the weights: Gauss-Newton steps.
4. The two retired units become the head bump. The teacher's bump is a linear filter on its playback signal
   (a peaking biquad at speed / pole length); the units realise it as a damped oscillator: constant gates
   (forget = the pole radius, input = 1/2), each unit feeding the other through its cell input with opposite
   signs, so their cell states rotate at the pole's angle. The first unit's cell input reads the network's own
   output (the input sample and the other units' outputs through their dense weights), scaled so the cells
   stay where tanh is nearly linear; the two units' dense weights are the least-squares fit of the bump filter
   minus one over the band around the bump. The High networks get the bump designed at the geometric mean of
   their two rates (its frequency is then 4 % off at either).
"""
import math

import numpy as np


def bump_filter(fs, fast):
    """The teacher's head bump at fs: peaking biquad (b, a)."""
    import teacher as T
    p = T.TEACHER
    return T.peaking_biquad(fs, T.speed_mps(fast) / p["POLE_LENGTH"], p["BUMP_DB"], p["BUMP_Q"])


def without_bump(y, fs, fast):
    """The teacher's output with its head bump taken out (the peaking filter's inverse, stable for a boost)."""
    import scipy.signal as sig
    b, a = bump_filter(fs, fast)
    return sig.lfilter(a, b, np.asarray(y, dtype=np.float64), axis=-1)


def unit_usage(model, x):
    """How much each hidden unit adds to the output: |dense weight| * RMS of its output over x (batch, time)."""
    import torch
    with torch.no_grad():
        h, _ = model.rec(torch.from_numpy(x[:, :, None].astype(np.float32)))
    rms = h.pow(2).mean(dim=(0, 1)).sqrt().numpy()
    return np.abs(model.lin.weight.detach().numpy()[0]) * rms


def retire_units(model, units):
    """Clears the units (all gate weights and biases: the cell stays at 0) and what the others hear of them."""
    import torch
    H = model.rec.hidden_size
    with torch.no_grad():
        for j in units:
            for gate in range(4):
                r = gate * H + j
                model.rec.weight_ih_l0[r].zero_()
                model.rec.weight_hh_l0[r].zero_()
                model.rec.bias_ih_l0[r] = 0.0
                model.rec.bias_hh_l0[r] = 0.0
            model.rec.weight_hh_l0[:, j] = 0.0
            model.lin.weight[0, j] = 0.0


def _sigmoid(v):
    return 1.0 / (1.0 + math.exp(-v))


def install_resonator(model, units, fs, fast, cfg):
    """Turns the two units cleared by retire_units into the head-bump resonator described in the module's
    notes; the dense layer's other weights must be final, since the resonator reads the output through them.
    Returns the worst relative error of the realised bump (minus one) against the teacher's over the fitted
    band, and the pole's frequency."""
    import torch
    H = model.rec.hidden_size
    p, q = units
    b, a = bump_filter(fs, fast)
    poles = np.roots(a)
    r, theta = float(np.abs(poles[0])), float(abs(np.angle(poles[0])))
    o = _sigmoid(cfg["output_gate_bias"])
    alpha = 0.5                                  # input gate: sigmoid(0), exact in any implementation
    phi = r * math.cos(theta)                    # forget gate
    k = r * math.sin(theta) / alpha              # coupling, so that the state matrix has poles r e^(+-j theta)
    # linear model of the cells: s[t] = M s[t-1] + [alpha u[t], 0], h = o s, with u = the network's output
    M = np.array([[phi, -alpha * k], [alpha * k, phi]])
    f0 = fs * theta / (2.0 * math.pi)
    f = np.exp(np.linspace(math.log(f0 / cfg["band_octaves"]), math.log(min(f0 * cfg["band_octaves"] ** 2,
                                                                                 0.4 * fs)), 400))
    z1 = np.exp(-2j * np.pi * f / fs)            # z^-1

    def cells(z):
        """Both cells' response per unit of u at each z^-1."""
        return np.array([np.linalg.solve(np.eye(2) - M * zi, np.array([alpha, 0.0])) for zi in z])

    S = cells(z1)
    # scale of u: the larger cell stays below cell_peak for a unit-amplitude output at any frequency
    fd = np.exp(np.linspace(math.log(1.0), math.log(0.45 * fs), 2000))
    scale = cfg["cell_peak"] / float(np.max(np.abs(cells(np.exp(-2j * np.pi * fd / fs)))))
    target = np.polyval(b[::-1], z1) / np.polyval(a[::-1], z1) - 1.0   # (b0 + b1 z^-1 + ...) / (a0 + ...)
    G = o * scale * S                            # dense-layer output per unit weight, per unit of u
    wgt = 1.0 / np.maximum(np.abs(target), np.max(np.abs(target)) * 0.05)
    A = np.concatenate([(G * wgt[:, None]).real, (G * wgt[:, None]).imag])
    y = np.concatenate([(target * wgt).real, (target * wgt).imag])
    w = np.linalg.lstsq(A, y, rcond=None)[0]
    err = float(np.max(np.abs(G @ w - target)) / np.max(np.abs(target)))
    dense = model.lin.weight.detach().numpy()[0].astype(np.float64)
    with torch.no_grad():
        wih, whh, bih = model.rec.weight_ih_l0, model.rec.weight_hh_l0, model.rec.bias_ih_l0
        for j in units:
            bih[1 * H + j] = math.log(phi / (1.0 - phi))       # forget gate = phi (input gate: bias 0)
            bih[3 * H + j] = cfg["output_gate_bias"]
        others = [j for j in range(H) if j not in units]
        g_p, g_q = 2 * H + p, 2 * H + q                       # cell-input rows (PyTorch order i, f, g, o)
        wih[g_p, 0] = scale
        for j in others:
            whh[g_p, j] = scale * dense[j]
        whh[g_p, q] = -k / o
        whh[g_q, p] = k / o
        model.lin.weight[0, p] = float(w[0])
        model.lin.weight[0, q] = float(w[1])
    return err, f0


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


def harmonic_basis(fs, freqs, nw, max_hz):
    """Windowed complex exponentials at k * f for k = 1..HARMONICS (zeroed at or above 0.45 fs or max_hz):
    (tones, K, nw)."""
    n = np.arange(nw)
    a = (0.35875, 0.48829, 0.14128, 0.01168)  # Blackman-Harris: leakage below -92 dB at the harmonics
    w = a[0] - a[1] * np.cos(2 * np.pi * n / nw) + a[2] * np.cos(4 * np.pi * n / nw) - a[3] * np.cos(6 * np.pi * n / nw)
    k = np.arange(1, HARMONICS + 1)
    fk = freqs[:, None] * k[None, :]
    valid = fk < min(0.45 * fs, max_hz)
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
def fine_tune(model, name, cfg, rates, data, log):
    """Gradient descent from the trained network on alternate batches of material at each rate; keeps the
    weights with the lowest held-out error at the worse rate."""
    import torch
    import train_all
    tc = train_all.train_config(name)
    torch.manual_seed(cfg["seed"])
    rng = np.random.default_rng(cfg["seed"])
    model.train()
    opt = torch.optim.Adam(model.parameters(), lr=cfg["lr"])
    steps = cfg["steps"]
    B, W, K = tc["batch"], tc["window"], tc["windows_per_excerpt"]
    vals = {}
    for fs in rates:
        _, _, xv, yv = data[fs]
        warm = int(tc["warmup_seconds"] * fs)
        vlen = int(tc["val_seconds"] * fs)
        vs = np.linspace(0, len(xv) - vlen - warm - 1, tc["val_excerpts"]).astype(int)
        vals[fs] = (torch.from_numpy(np.stack([xv[s:s + warm + vlen] for s in vs])[:, :, None]),
                    np.stack([yv[s + warm:s + warm + vlen] for s in vs]), warm)

    def validate():
        worst = 0.0
        with torch.no_grad():
            for fs, (vx, vy, warm) in vals.items():
                out, _ = model(vx)
                pr = out[:, warm:, 0].numpy().astype(np.float64)
                worst = max(worst, float(np.sum((vy - pr) ** 2) / np.sum(vy.astype(np.float64) ** 2)))
        return worst

    best = (validate(), {k2: t.clone() for k2, t in model.state_dict().items()}, 0)
    log("fine-tuning at %s Hz: worst validation ESR %.4f%% at the start" % (
        "/".join(str(f) for f in rates), 100 * best[0]))
    step, draw = 0, 0
    while step < steps:
        fs = rates[draw % len(rates)]
        draw += 1
        xt, yt = data[fs][:2]
        warm = int(tc["warmup_seconds"] * fs)
        span = warm + K * W
        starts = rng.integers(0, len(xt) - span, B)
        xb = torch.from_numpy(np.stack([xt[s:s + span] for s in starts])[:, :, None])
        yb = torch.from_numpy(np.stack([yt[s:s + span] for s in starts])[:, :, None])
        sign = torch.from_numpy(rng.choice(np.array([-1.0, 1.0], dtype=np.float32), B)).view(B, 1, 1)
        xb, yb = xb * sign, yb * sign
        with torch.no_grad():
            _, state = model(xb[:, :warm])
        for k in range(K):
            if step >= steps:
                break
            t = step / steps
            for g in opt.param_groups:
                g["lr"] = cfg["lr_end"] + 0.5 * (cfg["lr"] - cfg["lr_end"]) * (1 + math.cos(math.pi * t))
            a = warm + k * W
            pred, state = model(xb[:, a:a + W], state)
            loss = train_all.window_loss(pred, yb[:, a:a + W], tc)
            opt.zero_grad()
            loss.backward()
            torch.nn.utils.clip_grad_norm_(model.parameters(), tc["grad_clip"])
            opt.step()
            state = (state[0].detach(), state[1].detach())
            step += 1
            if step % tc["validate_every"] == 0 or step == steps:
                v = validate()
                if v < best[0]:
                    best = (v, {k2: t2.clone() for k2, t2 in model.state_dict().items()}, step)
                log("fine-tuning step %d/%d  worst validation ESR %.4f%%  best %.4f%%" % (
                    step, steps, 100 * v, 100 * best[0]))
        if not math.isfinite(loss.item()):
            raise RuntimeError("fine-tuning diverged")
    model.load_state_dict(best[1])
    model.eval()
    return best[2]


def fine_tuned(model, name, cfg, rates, data, log):
    """fine_tune(), kept in the cache (keyed by the first stage, the settings and the code) so that a change
    further down this stage does not repeat it."""
    import hashlib
    import inspect
    import json
    import os
    import tapenet
    import train_all
    key = hashlib.sha1(json.dumps([train_all.base_hash(name), cfg, rates, inspect.getsource(fine_tune),
                                   inspect.getsource(train_all.window_loss)]).encode()).hexdigest()[:16]
    path = os.path.join(train_all.CACHE_DIR, "fine-tuned", "%s-%s.json" % (name, key))
    if os.path.exists(path):
        with open(path) as f:
            best_step = json.load(f)["best_step"]
        model.load_state_dict(tapenet.load_json(path.replace(".json", ".net.json")).state_dict())
        log("fine-tuned network from the cache (best step %d)" % best_step)
        return best_step
    best_step = fine_tune(model, name, cfg, rates, data, log)
    tapenet.export_json(model, path.replace(".json", ".net.json"))
    model.load_state_dict(tapenet.load_json(path.replace(".json", ".net.json")).state_dict())
    tapenet.write_atomic(path, json.dumps({"best_step": best_step}))
    return best_step


# ---------------------------------------------------------------------------------------------------------
def refine(model, name, cfg, rates, data, teacher_for, log):
    """Runs the second stage on `model` (trained by the first stage) in place and returns a few figures for the
    stamp. rates: the sample rates the network serves; data[fs] = (xt, yt, xv, yv), training and held-out
    material and teacher output at fs; teacher_for(fs) -> Teacher."""
    import train_all
    _, bias, fast = train_all.parse_name(name)
    stamp = {}
    if len(rates) > 1:
        stamp["fine_tune_best_step"] = fine_tuned(model, name, cfg["fine_tune"], rates, data, log)

    # the two least-used units make way for the resonator
    rng = np.random.default_rng(cfg["seed"])
    fs0 = rates[0]
    xt = data[fs0][0]
    n = int(0.5 * fs0)
    starts = rng.integers(0, len(xt) - n, 24)
    usage = unit_usage(model, np.stack([xt[s:s + n] for s in starts]))
    units = [int(j) for j in np.argsort(usage)[:2]]
    retire_units(model, units)
    log("units %s retired for the head bump (their usage was %s)" % (units, ", ".join("%.2g" % usage[j] for j in units)))

    # the rest of the network models the tape without its bump
    A, r, fits = 0.0, 0.0, []
    for fs in rates:
        te = teacher_for(fs)
        xt, yt = data[fs][:2]
        a_fs, r_fs = train_all.dense_equations(model, fs, xt, without_bump(yt, fs, fast), cfg["refit"], te,
                                                  use_pink=not bias, target=lambda y, fs=fs: without_bump(y, fs, fast))
        A, r = A + a_fs / len(rates), r + r_fs / len(rates)
        for i, ts in enumerate(cfg["tone_sets"] if bias else cfg["tone_sets_bias_off"]):
            tx, tf, twarm = tone_bank(fs, ts["count"], cfg["seed"] + 17 * i + fs, ts["window_s"], ts["warm_s"],
                                      ts["hz"], ts["dbfs"])
            basis, valid = harmonic_basis(fs, tf, tx.shape[1] - twarm, cfg["harmonic_max_hz"])
            ty = without_bump(np.stack([te.process(x) for x in tx]), fs, fast)
            fits.append(ToneFit(model, fs, tx, harmonic_amplitudes(ty[:, twarm:], basis), twarm, basis, valid,
                                cfg["harmonic_floor_db"], ts["weight"] / len(rates), cfg["fundamental_weight"],
                                ts.get("harmonics", HARMONICS)))
    w = train_all.dense_weights(model)
    for _ in range(cfg["gauss_newton_steps"] if fits else 1):  # the waveform part alone is solved in one step
        a_all, r_all = A, r
        for fit in fits:
            a, b = fit.linearised(w)
            a_all, r_all = a_all + a, r_all + b
        w = np.linalg.solve(a_all + cfg["refit"]["ridge"] * np.eye(len(w)), r_all + cfg["refit"]["ridge"] * w)
    old, new = train_all.set_dense(model, w)
    log("dense layer refitted to the tape without bump (%s) at %s Hz: weight norm %.2f -> %.2f" % (
        "waveform and harmonics of tones" if fits else "waveform" if bias else "waveform and pink noise",
        "/".join(str(f) for f in rates), old, new))

    design_fs = math.sqrt(min(rates) * max(rates))
    err, f0 = install_resonator(model, units, design_fs, fast, cfg["resonator"])
    log("head-bump resonator (pole at %.1f Hz, designed at %.0f Hz), worst error against the filter %.2f %%" % (
        f0, design_fs, 100 * err))
    stamp["bump_units"] = units
    return stamp
