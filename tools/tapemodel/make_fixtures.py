#!/usr/bin/python3
"""Writes the test fixtures tests/fixtures/models/<name>.f32, one per trained model in resources/models/.

Run from anywhere: /usr/bin/python3 tools/tapemodel/make_fixtures.py [names...]   (a few seconds per model;
train_all.py also calls it after each model). Deterministic.

Each fixture is a short excerpt of held-out material at the model's rate, taken at the level that carries
most of the held-out energy. It starts with SILENCE samples of silence and a FADE-sample fade-in, and the
teacher runs on the excerpt alone from a demagnetised tape, so the teacher and the network (from a zero
state, exactly as RT_LSTM runs it in the test) both start from rest: the whole excerpt can be compared. Little-endian layout:
    uint32 magic 0x58464D5A ("ZMFX"), uint32 version 1, uint32 N, uint32 sample rate,
    float32 held-out ESR of the model (whole held-out set),
    N float32 input, N float32 teacher output, N float32 output of the network in PyTorch (exact tanh/sigmoid).
"""
import os
import struct
import sys

sys.dont_write_bytecode = True  # keep the source folder free of __pycache__

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import train_all  # noqa: E402

FIXTURE_DIR = os.path.join(train_all.REPO, "tests", "fixtures", "models")
N = 4096
SILENCE = 256
FADE = 512
MAGIC = 0x58464D5A


def excerpt(name):
    """Input excerpt and the teacher's output for it: N samples of held-out material at the energy-weighted
    median level (the level that the held-out ESR is most made of), after silence and a fade-in."""
    import material
    import teacher as T
    rate, bias, fast = train_all.parse_name(name)
    fs = T.RATES[rate]
    fp, fst = T.band_edges(fs)
    xv = material.make(fs, train_all.TRAIN["heldout_seconds"], train_all.TRAIN["heldout_seed"] + fs, fp, fst)
    n = N - SILENCE
    starts = np.arange(0, len(xv) - n, n // 2)
    energy = np.array([np.sum(xv[s:s + n] ** 2) for s in starts])
    order = np.argsort(energy)
    cum = np.cumsum(energy[order]) / np.sum(energy)
    s = starts[order[int(np.searchsorted(cum, 0.5))]]
    seg = xv[s:s + n].copy()
    seg[:FADE] *= 0.5 - 0.5 * np.cos(np.pi * np.arange(FADE) / FADE)
    x = np.concatenate([np.zeros(SILENCE), seg])
    y = T.Teacher(fs, bias, fast).process(x)
    return fs, x.astype(np.float32), y.astype(np.float32)


def fixture_bytes(name):
    import json
    import measure
    import tapenet
    fs, x, yt = excerpt(name)
    model = tapenet.load_json(os.path.join(train_all.MODELS_DIR, name + ".json"))
    yp = tapenet.run(model, [x])[0].astype(np.float32)
    try:
        with open(train_all.stamp_path(name)) as f:
            esr = float(json.load(f)["heldout_esr"])
    except (OSError, ValueError, KeyError):
        esr = float("nan")
    head = struct.pack("<IIIIf", MAGIC, 1, N, fs, esr)
    body = x.astype("<f4").tobytes() + yt.astype("<f4").tobytes() + yp.astype("<f4").tobytes()
    return head + body, measure.esr(yt, yp), esr


def write_fixture(name):
    import tapenet
    data, ex_esr, esr = fixture_bytes(name)
    tapenet.write_atomic(os.path.join(FIXTURE_DIR, name + ".f32"), data)
    return ex_esr, esr


def main():
    names = sys.argv[1:] or [n for n in train_all.all_models()
                             if os.path.exists(os.path.join(train_all.MODELS_DIR, n + ".json"))]
    for n in names:
        ex, esr = write_fixture(n)
        print("%-32s excerpt ESR %.3f%%  held-out ESR %.3f%%" % (n, 100 * ex, 100 * esr))


if __name__ == "__main__":
    main()
