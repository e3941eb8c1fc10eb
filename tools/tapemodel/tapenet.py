#!/usr/bin/python3
"""The tape network (one LSTM layer of 40 units, a dense output, the input added to the output) and its
model file, lstmModelJson. Imported by train_all.py, make_fixtures.py and make_report.py.
"""
import json
import os

import numpy as np
import torch

MODEL_DATA = {"model": "SimpleRNN", "input_size": 1, "skip": 1, "output_size": 1, "unit_type": "LSTM",
              "num_layers": 1, "hidden_size": 40, "bias_fl": True}
TENSORS = ("rec.weight_ih_l0", "rec.weight_hh_l0", "rec.bias_ih_l0", "rec.bias_hh_l0", "lin.weight", "lin.bias")


class TapeNet(torch.nn.Module):
    def __init__(self, hidden=40):
        super().__init__()
        self.rec = torch.nn.LSTM(input_size=1, hidden_size=hidden, num_layers=1, batch_first=True)
        self.lin = torch.nn.Linear(hidden, 1)

    def forward(self, x, state=None):
        """x: (batch, time, 1). Returns output and the final (h, c)."""
        h, state = self.rec(x, state)
        return self.lin(h) + x, state


def to_json_text(model):
    sd = model.state_dict()
    state = {}
    for key in TENSORS:
        arr = sd[key].detach().cpu().numpy().astype(np.float32)
        state[key] = _tolist(arr)
    doc = {"model_data": dict(MODEL_DATA), "state_dict": state}
    # json writes floats with repr: the shortest decimal that reads back as the same double (<= 17 digits)
    return json.dumps(doc, separators=(", ", ": "))


def _tolist(arr):
    if arr.ndim == 1:
        return [float(v) for v in arr]
    return [_tolist(row) for row in arr]


def write_atomic(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    tmp = path + ".tmp%d" % os.getpid()
    mode = "wb" if isinstance(data, (bytes, bytearray)) else "w"
    with open(tmp, mode) as f:
        f.write(data)
        f.flush()
        os.fsync(f.fileno())
    os.replace(tmp, path)


def export_json(model, path):
    write_atomic(path, to_json_text(model))


def load_json(path):
    with open(path) as f:
        doc = json.load(f)
    model = TapeNet()
    sd = {k: torch.tensor(np.array(doc["state_dict"][k], dtype=np.float32)) for k in TENSORS}
    model.load_state_dict(sd)
    model.eval()
    return model


@torch.no_grad()
def run(model, sigs):
    """Runs independent signals (each from a zero state) as one zero-padded batch; returns float64 arrays."""
    n = max(len(s) for s in sigs)
    x = np.zeros((len(sigs), n, 1), dtype=np.float32)
    for i, s in enumerate(sigs):
        x[i, :len(s), 0] = s
    y, _ = model(torch.from_numpy(x))
    y = y[:, :, 0].numpy().astype(np.float64)
    return [y[i, :len(s)] for i, s in enumerate(sigs)]


@torch.no_grad()
def run_long(model, x, chunk, warm):
    """Output for one long signal, computed in parallel chunks; each chunk starts `warm` samples early so its
    state has settled (the first chunk starts from rest, as the whole signal does)."""
    x = np.asarray(x, dtype=np.float32)
    starts = list(range(0, len(x), chunk))
    pieces = [x[max(0, s - warm):s + chunk] for s in starts]
    outs = run(model, pieces)
    y = np.zeros(len(x))
    for s, o in zip(starts, outs):
        lead = s - max(0, s - warm)
        seg = o[lead:]
        y[s:s + len(seg)] = seg
    return y


def system(model):
    return lambda sigs: run(model, sigs)
