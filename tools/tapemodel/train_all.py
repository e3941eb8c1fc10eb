#!/usr/bin/python3
"""Trains the twenty tape networks resources/models/lstmModel<rate><setting>.json from the reference tape
machine (teacher.py), each at its own rate (44k, 48k, 88k, 96k; High = 192 kHz).

Run from the repository root:
    /usr/bin/python3 tools/tapemodel/train_all.py            # trains what is missing or out of date
    /usr/bin/python3 tools/tapemodel/train_all.py --list     # shows which models are up to date
    /usr/bin/python3 tools/tapemodel/train_all.py --force lstmModel48kBiasOnSpeedOn ...
Two stages per model. The first (train_base) trains the network by gradient descent and keeps it, with its
stamp, in tools/tapemodel/base/: about two hours for all twenty on 8 cores (8 single-thread trainings at once;
a fixed number of steps per model, about 22 minutes for a biased model, 28 for an unbiased one and 35 for the
two High unbiased ones on an idle core, plus two to four minutes of teacher simulation each). The second
(refine.py: head bump, low-level distortion of the biased tape, the High networks at 176.4 kHz too) starts
from base/ and takes two to five minutes a model, plus about twenty minutes of fine-tuning for each High
network (kept in the cache), so when only the second stage changed, all twenty are done in about half an
hour. Progress: one line per started/finished model, and every two minutes the last log line of each running
training; full logs in /tmp/zembrik-tapemodel/cache/logs/<name>.log.

A model is trained when its file is missing or its stamp (tools/tapemodel/stamps/<name>.stamp, outside
resources/ because every file there is embedded) holds another hash of the teacher settings, both stages'
configurations and the second stage's code; its first stage is trained again when base/<name>.stamp holds
another hash of the teacher settings and the first stage's configuration. Every file is written atomically
(temporary file, then rename), so the folders can be committed at any moment. After each model, its test
fixture tests/fixtures/models/<name>.f32 is written (make_fixtures.py).

First stage: TapeNet (LSTM 40 + dense + input skip). Loss = error-to-signal ratio over the batch + a share
(quiet_weight) of the mean of each excerpt's own ESR, so quiet passages count too + DC error (+ for the
unbiased tape a level term, see BIAS_OFF). No
pre-emphasis: it down-weights the low band where much of the error of a tape model lies. Truncated back-propagation
through time: each batch is a set of random excerpts, run first through a warm-up without gradients, then in
consecutive windows of WINDOW samples with one update per window. Adam with a cosine learning-rate decay over
a fixed number of steps, fixed seeds. The weights with the best held-out error are kept.
Material, teacher output, logs and checkpoints are kept in /tmp/zembrik-tapemodel (ZEMBRIK_TAPEMODEL_CACHE);
a first stage that was interrupted (say, at the end of a session) resumes from its last checkpoint when the
command runs again.
"""
import argparse
import hashlib
import json
import os
import subprocess
import sys

sys.dont_write_bytecode = True  # keep the source folder free of __pycache__
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.abspath(os.path.join(HERE, "..", ".."))
MODELS_DIR = os.path.join(REPO, "resources", "models")
STAMPS_DIR = os.path.join(HERE, "stamps")
BASE_DIR = os.path.join(HERE, "base")  # first-stage networks (with their stamps), the second stage starts there
CACHE_DIR = os.environ.get("ZEMBRIK_TAPEMODEL_CACHE", "/tmp/zembrik-tapemodel/cache")
LOG_DIR = os.path.join(CACHE_DIR, "logs")

RATE_ORDER = ("48k", "44k", "96k", "88k", "High")
SETTINGS = ("BiasOffSpeedOff", "BiasOffSpeedOn", "BiasOnSpeedOff", "BiasOnSpeedOn")
MAX_PARALLEL = 8

# ---------------------------------------------------------------------------------------------------------
# Training configuration: every number that shapes a model is here (and hashed into its stamp).
# "polarity_flip": every excerpt is used with a random polarity; the tape is odd-symmetric, and without it
# the networks made a 2nd harmonic of their own. train_one also understands the optional keys "lf_weight"
# and "lf_cutoff_hz" (extra loss weight on the error below the cutoff, meant for the head bump; not in use).
TRAIN = {
    "version": 1,
    "train_seconds": 100.0, "heldout_seconds": 20.0,
    "train_seed": 1001, "heldout_seed": 2002, "torch_seed": 3003,
    "batch": 16, "window": 1024, "windows_per_excerpt": 8,
    "warmup_seconds": 0.025,          # state warm-up before the first window (no gradient)
    "lr": 4e-3, "lr_end": 4e-5, "grad_clip": 1.0, "quiet_weight": 0.3,
    "polarity_flip": True,             # 12-minute trial: 2nd harmonic at -6 dBFS from -42 dB to -62 dB
    "minutes_default": 22.0,           # per-model budget, converted to steps with sec_per_step
    "minutes_high_bias_off": 35.0,
    "sec_per_step": 0.33,              # measured: one 16 x 1024 update on one busy core
    "wall_cap_factor": 1.6,            # hard stop at this multiple of the budget on a slow machine
    "validate_every": 250,
    "val_excerpts": 24, "val_seconds": 0.25,
}

# Changes for the models without bias. Unbiased tape is level dependent (gain and distortion rise with level),
# and the plain ESR, made almost only of the loud passages, let the networks learn the loud behaviour alone:
# they came out several dB off at -30 dBFS. Every excerpt's own ESR is weighted as much as the pooled one, and
# a level term (the squared log ratio of each excerpt's energy to the teacher's) keeps the networks from
# settling on a quieter, "safer" output where they cannot follow the teacher in every detail: the loudness
# is what the level calibration across the switches relies on.
#
# The networks still could not follow one part of the unbiased tape: its gain for steady full-band noise rises
# with level faster than for the tones and bursts that make up most of the material (the slow, loud
# components widen the hysteresis loops that the quiet ones ride on). They settled on one gain for both, and
# -18 dBFS pink noise came out 1.1 dB quieter than from the teacher, too much for the level calibration.
# So after training the dense output layer is fitted once more, by least squares on the trained LSTM's
# hidden states, to training excerpts and to steady pink noise from -40 to -4 dBFS (each level weighted by its
# own ESR), with a small ridge towards the trained layer ("dense_refit"). On the 48 kHz fast-speed model:
# pink noise at the calibration level from -1.14 to -0.4 dB against the teacher, held-out ESR from 1.56 % to
# 0.83 %; the ridge keeps the layer's weights small (norm 3.4 instead of 33 without it).
BIAS_OFF = {"quiet_weight": 1.0, "level_weight": 2.0, "minutes_default": 28.0,
            "dense_refit": {"excerpts": 40, "excerpt_seconds": 1.0, "seed": 11,
                            "pink_levels_dbfs": [-40.0, -34.0, -28.5, -22.0, -16.0, -10.0, -4.0],
                            "pink_seconds": 2.0, "pink_seed": 5151, "pink_weight": 1.0, "ridge": 1e-4}}


# Second stage (refine.py): the head bump, the low-level distortion of the biased tape, the High networks at
# both their rates.
REFINE = {
    "version": 2, "seed": 4004,
    # the dense layer's fit to the tape without bump, as train_all's refit with a larger ridge
    "refit": dict(BIAS_OFF["dense_refit"], ridge=1e-3),
    # cells of the resonator below cell_peak for a unit-amplitude output: tanh within 0.02 % of linear there
    "resonator": {"cell_peak": 0.02, "output_gate_bias": 12.0, "band_octaves": 4.0},
    # Biased tape: the harmonics of steady tones. Trials on the 88.2 and 96 kHz networks: weight 1 and
    # fundamentals at 20 times a harmonic made the low-level tape clean but bent the frequency response
    # (-3 dB point 8.4 -> 17.9 kHz at 88.2 kHz slow, held-out ESR 5 %); with the fundamentals at 2000 and
    # weight 0.01 the response holds, and fitting harmonics above 20 kHz (which nobody hears, and where the slow
    # tape has next to nothing) lifted the held-out ESR of the 96 kHz fast network from 0.32 to 0.62 %.
    # A weight of 0.03 gave the same figures as 0.01.
    "tone_sets": [{"count": 96, "hz": [500.0, 20000.0], "dbfs": [-36.0, 3.0], "window_s": 0.02, "warm_s": 0.03,
                   "weight": 0.01}],
    "harmonic_floor_db": -70.0, "fundamental_weight": 2000.0, "gauss_newton_steps": 8, "harmonic_max_hz": 20000.0,
    # Unbiased tape: none. Fitting the fundamentals of tones from 200 Hz to 20 kHz (weight 0.1 / 1) brought the
    # 48 kHz slow network's -3 dB point from 5.6 to 7.0 / 8.3 kHz (teacher 8.4) but made -18 dBFS pink noise
    # 0.9 / 1.4 dB quieter and raised the held-out ESR from 0.65 to 0.79 / 1.17 %: a lone quiet tone and a
    # full-band signal get different gains from this tape (see BIAS_OFF), and the loudness is what counts.
    "tone_sets_bias_off": [],
    # High networks only
    "fine_tune": {"seed": 5005, "steps": 2400, "lr": 5e-4, "lr_end": 1e-5},
}


def train_rates(name):
    """The rates a network serves: the High ones run at 192 kHz and, inside the oversampler at a 44.1 kHz host,
    at 176.4 kHz."""
    import teacher as T
    rate, _, _ = parse_name(name)
    return [T.RATES[rate], 176400] if rate == "High" else [T.RATES[rate]]


def train_config(name):
    _, bias, _ = parse_name(name)
    cfg = dict(TRAIN)
    if not bias:
        cfg.update(BIAS_OFF)
    return cfg


def all_models():
    names = []
    for rate in RATE_ORDER:
        settings = SETTINGS
        if rate == "High":  # the slow ones first, so they do not trail at the end
            settings = ("BiasOffSpeedOff", "BiasOffSpeedOn", "BiasOnSpeedOff", "BiasOnSpeedOn")
        for s in settings:
            names.append("lstmModel%s%s" % (rate, s))
    return names


def parse_name(name):
    body = name[len("lstmModel"):]
    for rate in RATE_ORDER:
        if body.startswith(rate):
            setting = body[len(rate):]
            return rate, setting.startswith("BiasOn"), setting.endswith("SpeedOn")
    raise ValueError(name)


def budget_minutes(name):
    rate, bias, _ = parse_name(name)
    cfg = train_config(name)
    return cfg["minutes_high_bias_off"] if (rate == "High" and not bias) else cfg["minutes_default"]


def base_hash(name):
    """Hash of the first stage: teacher settings, training configuration and material."""
    import teacher as T
    rate, bias, fast = parse_name(name)
    te_settings = {"fs": T.RATES[rate], "bias": bias, "fast": fast, "params": T.params_for(bias)}
    h = hashlib.sha1()
    h.update(json.dumps(te_settings, sort_keys=True).encode())
    h.update(json.dumps(train_config(name), sort_keys=True).encode())
    h.update(json.dumps({"minutes": budget_minutes(name)}).encode())
    for f in ("ja_tape.c", "material.py"):
        with open(os.path.join(HERE, f), "rb") as fh:
            h.update(fh.read())
    return h.hexdigest()


def model_hash(name):
    """Hash of the shipped network: its first stage, the second stage's configuration and code."""
    h = hashlib.sha1(base_hash(name).encode())
    h.update(json.dumps(REFINE, sort_keys=True).encode())
    with open(os.path.join(HERE, "refine.py"), "rb") as fh:
        h.update(fh.read())
    return h.hexdigest()


def stamp_path(name, folder=STAMPS_DIR):
    return os.path.join(folder, name + ".stamp")


def base_path(name):
    return os.path.join(BASE_DIR, name + ".json")


def base_is_current(name):
    try:
        with open(stamp_path(name, BASE_DIR)) as f:
            return os.path.exists(base_path(name)) and json.load(f).get("hash") == base_hash(name)
    except (OSError, ValueError):
        return False


def is_current(name):
    if not os.path.exists(os.path.join(MODELS_DIR, name + ".json")):
        return False
    try:
        with open(stamp_path(name)) as f:
            return json.load(f).get("hash") == model_hash(name)
    except (OSError, ValueError):
        return False


# ---------------------------------------------------------------------------------------------------------
def data_for(name, fs=None):
    """Training and held-out input/teacher output (float32) at the model's rate or at fs, cached on disk."""
    import numpy as np
    import material
    import teacher as T
    rate, bias, fast = parse_name(name)
    fs = T.RATES[rate] if fs is None else int(fs)
    cfg = train_config(name)
    blob = json.dumps({"fs": fs, "bias": bias, "fast": fast, "params": T.params_for(bias),
                       "material": [cfg[k] for k in ("train_seconds", "heldout_seconds", "train_seed", "heldout_seed")]},
                      sort_keys=True)
    for f in ("ja_tape.c", "material.py"):
        with open(os.path.join(HERE, f), "rb") as fh:
            blob += hashlib.sha1(fh.read()).hexdigest()
    key = hashlib.sha1(blob.encode()).hexdigest()[:16]
    path = os.path.join(CACHE_DIR, "%s-%s.npz" % (name, key))
    os.makedirs(CACHE_DIR, exist_ok=True)
    if os.path.exists(path):
        d = np.load(path)
        return fs, d["xt"], d["yt"], d["xv"], d["yv"]
    fp, fst = T.band_edges(fs)
    te = T.Teacher(fs, bias, fast)
    xt = material.make(fs, cfg["train_seconds"], cfg["train_seed"] + fs, fp, fst)
    xv = material.make(fs, cfg["heldout_seconds"], cfg["heldout_seed"] + fs, fp, fst)
    yt = te.process(xt)
    yv = te.process(xv)
    os.makedirs(CACHE_DIR, exist_ok=True)
    tmp = path + ".tmp%d.npz" % os.getpid()
    np.savez(tmp, xt=xt.astype(np.float32), yt=yt.astype(np.float32), xv=xv.astype(np.float32),
             yv=yv.astype(np.float32))
    os.replace(tmp, path)
    return fs, xt.astype(np.float32), yt.astype(np.float32), xv.astype(np.float32), yv.astype(np.float32)


def refit_dense(model, name, fs, xt, yt):
    """Least-squares fit of the dense output layer on the trained LSTM's hidden states (see BIAS_OFF)."""
    import teacher as T
    cfg = train_config(name)["dense_refit"]
    _, bias, fast = parse_name(name)
    A, r = dense_equations(model, fs, xt, yt, cfg, T.Teacher(fs, bias, fast))
    return solve_dense(model, A, r, cfg["ridge"])


def dense_equations(model, fs, xt, yt, cfg, te, use_pink=True, target=None):
    """Normal equations (A, r) of the dense layer's weights and bias for the pooled ESR over training
    excerpts and, with use_pink, each level of steady pink noise through the teacher te by its own ESR (its
    output passed through target(), when given)."""
    import numpy as np
    import torch
    import teacher as T
    warm = int(0.1 * fs)
    rng = np.random.default_rng(cfg["seed"])
    n = int(cfg["excerpt_seconds"] * fs) + warm
    starts = rng.integers(0, len(xt) - n, cfg["excerpts"])
    material = (np.stack([xt[a:a + n] for a in starts]).astype(np.float64),
                np.stack([yt[a:a + n] for a in starts]).astype(np.float64))

    def normal_equations(x, y, rows=4):
        """H'H and H'(y - x) of every row, [hidden, 1] as regressors, after the warm-up (a few rows at a time:
        at 192 kHz all at once would take gigabytes)."""
        hh, ht = [], []
        for a in range(0, len(x), rows):
            with torch.no_grad():
                h, _ = model.rec(torch.from_numpy(x[a:a + rows, :, None].astype(np.float32)))
            h = h[:, warm:].numpy().astype(np.float64)
            h = np.concatenate([h, np.ones(h.shape[:2] + (1,))], axis=2)
            hh.append(np.einsum("bti,btj->bij", h, h))
            ht.append(np.einsum("bti,bt->bi", h, (y - x)[a:a + rows, warm:]))
        return np.concatenate(hh), np.concatenate(ht), np.sum(y[:, warm:] ** 2, axis=1)

    hh, ht, energy = normal_equations(*material)
    A = hh.sum(0) / energy.sum()  # pooled ESR over the excerpts
    r = ht.sum(0) / energy.sum()
    if use_pink:
        pink = T.pink_noise(int(cfg["pink_seconds"] * fs) + warm, fs, seed=cfg["pink_seed"])
        px = np.stack([pink * 10.0 ** (db / 20.0) for db in cfg["pink_levels_dbfs"]])
        py = np.stack([te.process(x) for x in px])
        if target is not None:
            py = target(py)
        hh, ht, energy = normal_equations(px, py)
        w = cfg["pink_weight"] / len(cfg["pink_levels_dbfs"])  # each pink level by its own ESR
        A += w * np.einsum("bij,b->ij", hh, 1.0 / energy)
        r += w * np.einsum("bi,b->i", ht, 1.0 / energy)
    return A, r


def dense_weights(model):
    """The dense layer's weights and bias as one float64 vector."""
    import numpy as np
    return np.concatenate([model.lin.weight.detach().numpy()[0], model.lin.bias.detach().numpy()]).astype(np.float64)


def set_dense(model, sol):
    """Sets the dense layer's weights and bias from one vector; returns the weight norm before and after."""
    import numpy as np
    import torch
    old = dense_weights(model)
    with torch.no_grad():
        model.lin.weight.copy_(torch.from_numpy(sol[None, :-1].astype(np.float32)))
        model.lin.bias.copy_(torch.from_numpy(sol[-1:].astype(np.float32)))
    return float(np.linalg.norm(old[:-1])), float(np.linalg.norm(sol[:-1]))


def solve_dense(model, A, r, ridge):
    """Sets the dense layer to the solution of the normal equations, with a ridge towards its present weights.
    Returns the weight norm before and after."""
    import numpy as np
    old = dense_weights(model)
    return set_dense(model, np.linalg.solve(A + ridge * np.eye(len(old)), r + ridge * old))


def heldout_esr(model, xv, yv, fs):
    import measure
    import tapenet
    y = tapenet.run_long(model, xv, chunk=int(0.5 * fs), warm=int(0.1 * fs))
    return measure.esr(yv, y)


def window_loss(pred, y, cfg):
    """Loss of one window (batch, time, 1): the plain ESR over the batch, plus a share of each excerpt's own
    ESR (floored at -50 dBFS RMS) so quiet passages, where the unbiased tape distorts most, still count, plus
    the DC error, plus (level_weight) the squared log ratio of each excerpt's energy to the teacher's."""
    import torch
    err = y - pred
    energy = torch.mean(y ** 2) + 1e-5
    per_item = torch.mean(err ** 2, dim=1) / (torch.mean(y ** 2, dim=1) + 1e-5)
    loss = (torch.mean(err ** 2) / energy + cfg["quiet_weight"] * torch.mean(per_item)
            + torch.mean(torch.mean(err, dim=1) ** 2) / energy)
    if cfg.get("level_weight", 0.0) > 0:
        ratio = (torch.mean(pred ** 2, dim=1) + 1e-7) / (torch.mean(y ** 2, dim=1) + 1e-7)
        loss = loss + cfg["level_weight"] * torch.mean(torch.log(ratio) ** 2)
    return loss


def train_one(name, log):
    """Both stages: the first stage's network (trained now unless base/ holds a current one), then refine.py."""
    import tapenet
    import teacher as T
    import refine
    import torch
    torch.set_num_threads(1)
    rates = train_rates(name)
    if base_is_current(name):
        model = tapenet.load_json(base_path(name))
        model.train()
        log("first stage: %s" % os.path.relpath(base_path(name), REPO))
    else:
        model = train_base(name, log)
    _, bias, fast = parse_name(name)
    t0 = time.time()
    data = {}
    for fs in rates:
        _, xt, yt, xv, yv = data_for(name, fs)
        data[fs] = (xt, yt, xv, yv)
    log("material for the second stage ready (%.0f s)" % (time.time() - t0))
    teachers = {}

    def teacher_for(fs):
        if fs not in teachers:
            teachers[fs] = T.Teacher(fs, bias, fast)
        return teachers[fs]

    stamp = refine.refine(model, name, REFINE, rates, data, teacher_for, log)
    fs = rates[0]
    stamp.update(fs=fs, second_stage_seconds=round(time.time() - t0))
    for other in rates[1:]:
        stamp["heldout_esr_%d" % other] = heldout_esr(model, data[other][2], data[other][3], other)
    return ship(model, name, stamp, data[fs][2], data[fs][3], fs, log)


def train_base(name, log):
    """First stage: trains the network from scratch on broadband material at its own rate (see the module's
    notes), refits the unbiased networks' dense layer, and keeps it in base/ with its stamp."""
    import math
    import numpy as np
    import torch
    import tapenet
    TRAIN = train_config(name)
    torch.set_num_threads(1)
    torch.manual_seed(TRAIN["torch_seed"])
    rng = np.random.default_rng(TRAIN["torch_seed"])
    t_start = time.time()
    log("preparing material and teacher output")
    fs, xt, yt, xv, yv = data_for(name)
    log("material ready: %.0f s train, %.0f s held-out at %d Hz (%.0f s)" % (len(xt) / fs, len(xv) / fs, fs,
                                                                              time.time() - t_start))
    model = tapenet.TapeNet()
    opt = torch.optim.Adam(model.parameters(), lr=TRAIN["lr"])
    minutes = budget_minutes(name)
    steps = int(minutes * 60.0 / TRAIN["sec_per_step"])
    wall_cap = minutes * 60.0 * TRAIN["wall_cap_factor"]
    B, W, K = TRAIN["batch"], TRAIN["window"], TRAIN["windows_per_excerpt"]
    warm = int(TRAIN["warmup_seconds"] * fs)
    span = warm + K * W
    # fixed validation excerpts from the held-out set (each with its own warm-up)
    vlen = int(TRAIN["val_seconds"] * fs)
    vstarts = np.linspace(0, len(xv) - vlen - warm - 1, TRAIN["val_excerpts"]).astype(int)
    vx = torch.from_numpy(np.stack([xv[s:s + warm + vlen] for s in vstarts])[:, :, None])
    vy = np.stack([yv[s + warm:s + warm + vlen] for s in vstarts])

    def validate():
        with torch.no_grad():
            out, _ = model(vx)
        p = out[:, warm:, 0].numpy().astype(np.float64)
        return float(np.sum((vy - p) ** 2) / np.sum(vy.astype(np.float64) ** 2))

    def lr_at(step):
        t = min(1.0, step / max(1, steps))
        return TRAIN["lr_end"] + 0.5 * (TRAIN["lr"] - TRAIN["lr_end"]) * (1 + math.cos(math.pi * t))

    flip = TRAIN.get("polarity_flip", False)
    lf_weight = TRAIN.get("lf_weight", 0.0)
    if lf_weight > 0:
        import scipy.signal as sig
        b_lf, a_lf = sig.butter(2, TRAIN["lf_cutoff_hz"], fs=fs)
        imp = np.zeros(int(4 * fs / TRAIN["lf_cutoff_hz"]))
        imp[0] = 1.0
        lf_kernel = torch.from_numpy(sig.lfilter(b_lf, a_lf, imp)[::-1].copy().astype(np.float32)).view(1, 1, -1)

    def low_band(e):
        """Causal low-pass (2nd-order Butterworth as a truncated FIR) of (batch, time, 1) sequences."""
        e = e.transpose(1, 2)
        e = torch.nn.functional.pad(e, (lf_kernel.shape[-1] - 1, 0))
        return torch.nn.functional.conv1d(e, lf_kernel).transpose(1, 2)

    best = (float("inf"), None, 0)
    step = 0
    t_train = time.time()
    capped = False
    # a checkpoint at every validation lets an interrupted run (end of a session) continue where it stopped
    ckpt = os.path.join(CACHE_DIR, "checkpoints", "%s-%s.pt" % (name, base_hash(name)[:16]))
    if os.path.exists(ckpt):
        c = torch.load(ckpt)
        model.load_state_dict(c["model"])
        opt.load_state_dict(c["opt"])
        rng.bit_generator.state = c["rng"]
        torch.set_rng_state(c["torch_rng"])
        best, step = (c["best_v"], c["best_state"], c["best_step"]), c["step"]
        t_train -= c["elapsed"]
        log("resumed from the checkpoint at step %d" % step)

    def save_checkpoint():
        os.makedirs(os.path.dirname(ckpt), exist_ok=True)
        tmp = ckpt + ".tmp%d" % os.getpid()
        torch.save({"model": model.state_dict(), "opt": opt.state_dict(), "rng": rng.bit_generator.state,
                    "torch_rng": torch.get_rng_state(), "best_v": best[0], "best_state": best[1],
                    "best_step": best[2], "step": step, "elapsed": time.time() - t_train}, tmp)
        os.replace(tmp, ckpt)

    while step < steps:
        starts = rng.integers(0, len(xt) - span, B)
        xb = torch.from_numpy(np.stack([xt[s:s + span] for s in starts])[:, :, None])
        yb = torch.from_numpy(np.stack([yt[s:s + span] for s in starts])[:, :, None])
        if flip:  # the tape is odd-symmetric: teach it with both polarities (no even harmonics of its own)
            sign = torch.from_numpy(rng.choice(np.array([-1.0, 1.0], dtype=np.float32), B)).view(B, 1, 1)
            xb, yb = xb * sign, yb * sign
        with torch.no_grad():
            _, state = model(xb[:, :warm])
        for k in range(K):
            if step >= steps:
                break
            a = warm + k * W
            x, y = xb[:, a:a + W], yb[:, a:a + W]
            for g in opt.param_groups:
                g["lr"] = lr_at(step)
            pred, state = model(x, state)
            loss = window_loss(pred, y, TRAIN)
            if lf_weight > 0:  # extra weight on the low band: head bump and low-frequency shape
                loss = loss + lf_weight * torch.mean(low_band(y - pred) ** 2) / (torch.mean(y ** 2) + 1e-5)
            opt.zero_grad()
            loss.backward()
            torch.nn.utils.clip_grad_norm_(model.parameters(), TRAIN["grad_clip"])
            opt.step()
            state = (state[0].detach(), state[1].detach())
            step += 1
            if step % TRAIN["validate_every"] == 0 or step == steps:
                v = validate()
                if v < best[0]:
                    best = (v, {k2: t.clone() for k2, t in model.state_dict().items()}, step)
                el = time.time() - t_train
                log("step %d/%d  loss %.4f  val ESR %.4f%%  best %.4f%%  lr %.1e  %.0f s (%.2f s/step)" % (
                    step, steps, loss.item(), 100 * v, 100 * best[0], lr_at(step), el, el / step))
                if el > wall_cap:
                    log("wall-clock cap reached, stopping early")
                    capped = True
                    steps = step
                elif step < steps:
                    save_checkpoint()
        if not math.isfinite(loss.item()):
            raise RuntimeError("training diverged")
    model.load_state_dict(best[1])
    model.eval()
    if "dense_refit" in TRAIN:
        log("dense layer refitted: weight norm %.2f -> %.2f" % refit_dense(model, name, fs, xt, yt))
    import tapenet
    tapenet.export_json(model, base_path(name))
    stamp = {"best_step": best[2], "steps": steps, "capped": capped, "train_seconds": round(time.time() - t_train),
             "fs": fs, "hash": base_hash(name), "heldout_esr": heldout_esr(model, xv, yv, fs)}
    tapenet.write_atomic(stamp_path(name, BASE_DIR), json.dumps(stamp, indent=1) + "\n")
    log("first stage done: held-out ESR %.4f%%" % (100 * stamp["heldout_esr"]))
    if os.path.exists(ckpt):
        os.remove(ckpt)
    model = tapenet.load_json(base_path(name))
    model.train()
    return model


def ship(model, name, stamp, xv, yv, fs, log):
    """Exports the model, measures the exported file (float32, re-read: what ships) on the held-out set,
    writes its stamp (the given fields, the hash and that ESR) and its test fixture. Returns the ESR."""
    import tapenet
    out = os.path.join(MODELS_DIR, name + ".json")
    tapenet.export_json(model, out)
    esr_file = heldout_esr(tapenet.load_json(out), xv, yv, fs)
    stamp = dict(stamp, hash=model_hash(name), heldout_esr=esr_file)
    tapenet.write_atomic(stamp_path(name), json.dumps(stamp, indent=1) + "\n")
    log("DONE held-out ESR %.4f%%, wrote %s" % (100 * esr_file, out))
    try:
        import make_fixtures
        make_fixtures.write_fixture(name)
        log("fixture written")
    except Exception as e:  # the model is saved; a fixture can be rewritten with make_fixtures.py
        log("fixture failed: %r" % (e,))
    return esr_file


# ---------------------------------------------------------------------------------------------------------
def worker(name):
    os.makedirs(LOG_DIR, exist_ok=True)
    logf = open(os.path.join(LOG_DIR, name + ".log"), "a")

    def log(msg):
        line = "%s %s %s" % (time.strftime("%H:%M:%S"), name, msg)
        logf.write(line + "\n")
        logf.flush()
        print(line, flush=True)

    try:
        train_one(name, log)
        return 0
    except Exception as e:
        import traceback
        log("FAILED: %r\n%s" % (e, traceback.format_exc()))
        return 1


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--worker", help=argparse.SUPPRESS)
    ap.add_argument("--list", action="store_true", help="show which models are up to date, train nothing")
    ap.add_argument("--force", nargs="*", default=[], help="retrain these models even if up to date")
    ap.add_argument("--jobs", type=int, default=MAX_PARALLEL)
    ap.add_argument("models", nargs="*", help="restrict to these models")
    args = ap.parse_args()
    sys.path.insert(0, HERE)
    if args.worker:
        sys.exit(worker(args.worker))
    names = all_models()
    if args.models:
        names = [n for n in names if n in args.models]
    live = running_elsewhere()
    todo = [n for n in names if (n in args.force or not is_current(n)) and n not in live]
    if args.list:
        for n in names:
            print("%-32s %s" % (n, "training now" if n in live else "to train" if n in todo else "up to date"))
        return 0
    jobs = max(1, min(args.jobs, MAX_PARALLEL))
    print("%s: %d of %d models to train, %d at once" % (time.strftime("%H:%M:%S"), len(todo), len(names), jobs),
          flush=True)
    import signal

    def stop(signum, frame):
        for p in running.values():
            p.terminate()
        sys.exit(1)

    running = {}
    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    env = dict(os.environ, OMP_NUM_THREADS="1", MKL_NUM_THREADS="1", OPENBLAS_NUM_THREADS="1")
    pending = list(todo)
    results = {}
    t0 = time.time()
    last_report = 0.0
    while pending or running:
        while pending and len(running) + len(running_elsewhere() - set(running)) < jobs:
            n = pending.pop(0)
            if n not in args.force and (is_current(n) or n in running_elsewhere()):
                continue  # finished or taken up by another run meanwhile
            running[n] = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--worker", n], env=env,
                                          stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT, cwd=REPO)
            print("%s started %s" % (time.strftime("%H:%M:%S"), n), flush=True)
        time.sleep(5)
        for n, p in list(running.items()):
            rc = p.poll()
            if rc is not None:
                del running[n]
                results[n] = rc
                print("%s %s %s (%d done, %d running, %d waiting, %.0f min)" % (
                    time.strftime("%H:%M:%S"), "finished" if rc == 0 else "FAILED", n, len(results), len(running),
                    len(pending), (time.time() - t0) / 60), flush=True)
        if time.time() - last_report > 120 and running:
            last_report = time.time()
            for n in running:
                print("    " + _last_line(os.path.join(LOG_DIR, n + ".log")), flush=True)
    failed = [n for n, rc in results.items() if rc != 0]
    print("%s all done, %d failed %s" % (time.strftime("%H:%M:%S"), len(failed), " ".join(failed)), flush=True)
    return 1 if failed else 0


def running_elsewhere():
    """Models that a training process is working on right now (e.g. left by an earlier run)."""
    found = set()
    for pid in os.listdir("/proc"):
        if not pid.isdigit() or int(pid) == os.getpid():
            continue
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                args = f.read().split(b"\0")
        except OSError:
            continue
        if b"--worker" in args and any(a.endswith(b"train_all.py") for a in args):
            i = args.index(b"--worker")
            if i + 1 < len(args):
                found.add(args[i + 1].decode())
    return found


def _last_line(path):
    try:
        with open(path) as f:
            lines = f.read().strip().split("\n")
        return lines[-1] if lines else ""
    except OSError:
        return "(no log yet)"


if __name__ == "__main__":
    sys.exit(main())
