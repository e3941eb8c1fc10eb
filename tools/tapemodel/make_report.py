#!/usr/bin/python3
"""Writes docs/models.md and the pictures docs/models-harmonics.png and docs/models-response.png from the
tape networks present in resources/models/, each measured beside its teacher (teacher.py).

Run: /usr/bin/python3 tools/tapemodel/make_report.py [--jobs=N] [names]   (2 processes by default; about 1 minute per model the first
time, teacher figures are cached in /tmp/zembrik-tapemodel/cache; a process measuring a High model needs up to
5 GB of memory, so use --jobs=3 on a 24 GB machine). Deterministic; works with any subset of
the twenty models, so it can run while training goes on.

Per model: held-out ESR (from training, whole held-out set), small-signal gain at 1 kHz (-30 dBFS), THD at
1 kHz for -20, -12, -6 and 0 dBFS input, high-frequency -3 dB point, head-bump frequency, and the loudness of
-18 dBFS pink noise through the plug-in's output gains at default drive; teacher beside model. The High
models are also measured at 176.4 kHz, where they run inside the 4x oversampler at 44.1 kHz.
"""
import hashlib
import json
import os
import sys

sys.dont_write_bytecode = True  # keep the source folder free of __pycache__
from concurrent.futures import ProcessPoolExecutor

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import measure  # noqa: E402
import train_all  # noqa: E402
import teacher as T  # noqa: E402

DOCS = os.path.join(train_all.REPO, "docs")
PLOT_RATE = "48k"
CURVE_LEVELS = tuple(float(v) for v in np.arange(-40.0, 4.1, 4.0))
ESR_TARGET = 0.03


def _figures(system, fs, bias, fast):
    h = measure.harmonics(system, fs)
    f, db = measure.response(system, fs)
    bump_f, bump_db = measure.bump_frequency(system, fs)
    x = T.pink_noise(int(3 * fs), fs, seed=777) * 10 ** (-18 / 20)
    y = T.through_plugin(system([T.TEACHER["CAL_DRIVE"] * x])[0], bias, fast)
    loud = 20 * np.log10(T.rms(y[int(0.5 * fs):]) / T.rms(x[int(0.5 * fs):]))
    g1k = float(np.interp(np.log(1000.0), np.log(f), db))
    out = {"thd": [r["thd"] for r in h], "gain_db": g1k, "hf3": measure.hf_minus3(f, db), "bump_f": bump_f,
           "bump_db": bump_db, "loud_db": loud, "resp_f": list(map(float, f)), "resp_db": list(map(float, db))}
    return out


def _curves(system, fs):
    h = measure.harmonics(system, fs, levels=CURVE_LEVELS)
    return [[float(v) for v in r["harmonics"][:4]] for r in h]


def _teacher_key(fs, bias, fast, what):
    blob = json.dumps({"fs": fs, "bias": bias, "fast": fast, "p": T.params_for(bias), "what": what, "v": 2},
                      sort_keys=True)
    with open(os.path.join(HERE, "ja_tape.c"), "rb") as f:
        blob += hashlib.sha1(f.read()).hexdigest()
    return hashlib.sha1(blob.encode()).hexdigest()[:16]


def teacher_figures(fs, bias, fast, what="figures"):
    path = os.path.join(train_all.CACHE_DIR, "report-teacher-%s.json" % _teacher_key(fs, bias, fast, what))
    if os.path.exists(path):
        with open(path) as f:
            return json.load(f)
    te = T.Teacher(fs, bias, fast)
    system = measure.teacher_system(te)
    res = _figures(system, fs, bias, fast) if what == "figures" else _curves(system, fs)
    os.makedirs(train_all.CACHE_DIR, exist_ok=True)
    tmp = path + ".tmp%d" % os.getpid()
    with open(tmp, "w") as f:
        json.dump(res, f)
    os.replace(tmp, path)
    return res


def esr_at(model, fs, bias, fast, seconds=5.0):
    """ESR on fresh held-out material at another rate than the one trained at: plain, and after the
    plug-in's 20 Hz high-pass that follows the model (second-order Butterworth on both)."""
    import material
    import scipy.signal as sig
    import tapenet
    fp, fst = T.band_edges(fs)
    x = material.make(fs, seconds, train_all.TRAIN["heldout_seed"] + 7 + fs, fp, fst)
    y = T.Teacher(fs, bias, fast).process(x)
    p = tapenet.run_long(model, x, chunk=int(0.5 * fs), warm=int(0.1 * fs))
    hp = sig.butter(2, 20.0, "highpass", output="sos", fs=fs)
    return measure.esr(y, p), measure.esr(sig.sosfilt(hp, y), sig.sosfilt(hp, p))


def measure_model(name):
    import torch
    import tapenet
    torch.set_num_threads(1)
    rate, bias, fast = train_all.parse_name(name)
    model = tapenet.load_json(os.path.join(train_all.MODELS_DIR, name + ".json"))
    system = tapenet.system(model)
    rates = [T.RATES[rate]] + ([176400] if rate == "High" else [])
    res = {"name": name, "rate": rate, "bias": bias, "fast": fast, "at": {}}
    try:
        with open(train_all.stamp_path(name)) as f:
            stamp = json.load(f)
        res["esr"] = stamp.get("heldout_esr")
        res["current"] = stamp.get("hash") == train_all.model_hash(name)
    except (OSError, ValueError):
        res["esr"], res["current"] = None, False
    for fs in rates:
        res["at"][fs] = {"teacher": teacher_figures(fs, bias, fast), "model": _figures(system, fs, bias, fast)}
        if fs == 176400:
            res["at"][fs]["esr"], res["at"][fs]["esr_hp20"] = esr_at(model, fs, bias, fast)
    if rate == PLOT_RATE:
        res["curves"] = {"teacher": teacher_figures(T.RATES[rate], bias, fast, "curves"),
                         "model": _curves(system, T.RATES[rate])}
    return res


def _bump(fig):
    if not np.isfinite(fig["bump_f"]):
        return "none"
    return "%.0f (%+.1f dB)" % (fig["bump_f"], fig["bump_db"])


def _db(v):
    return 20 * np.log10(max(v, 1e-12))


def thd_ok(teacher_thd, model_thd):
    """Within 2 dB of the teacher where its THD is above 0.3 %; below that, within 6 dB or below 0.05 %."""
    if teacher_thd > 0.003:
        return abs(_db(model_thd) - _db(teacher_thd)) <= 2.0
    return abs(_db(model_thd) - _db(teacher_thd)) <= 6.0 or model_thd < 0.0005


def bump_ok(te, mo):
    """A peak within 20 % of the teacher's frequency and within 0.5 dB of its height."""
    if not (np.isfinite(te["bump_f"]) and np.isfinite(mo["bump_f"])):
        return False
    return abs(mo["bump_f"] / te["bump_f"] - 1) <= 0.20 and abs(mo["bump_db"] - te["bump_db"]) <= 0.5


def verdict(r, fs):
    te, mo = r["at"][fs]["teacher"], r["at"][fs]["model"]
    misses = []
    esr = r["at"][fs].get("esr", r["esr"])
    if esr is None or esr > ESR_TARGET:
        misses.append("ESR")
    if not bump_ok(te, mo):
        misses.append("bump")
    for lvl, a, b in zip(measure.THD_LEVELS_DBFS, te["thd"], mo["thd"]):
        if not thd_ok(a, b):
            misses.append("THD%+d" % lvl)
    if not (abs(mo["hf3"] / te["hf3"] - 1) <= 0.10):
        misses.append("-3dB")
    return misses


def bias_contrast(results):
    """Per rate group and speed: THD at -20 dBFS with Bias off over Bias on (dB), teacher and model."""
    rows = []
    by = {(r["rate"], r["bias"], r["fast"]): r for r in results}
    for rate in train_all.RATE_ORDER:
        rates = [T.RATES[rate]] + ([176400] if rate == "High" else [])
        for fs in rates:
            for fast in (True, False):
                on, off = by.get((rate, True, fast)), by.get((rate, False, fast))
                if on is None or off is None:
                    continue
                t = _db(off["at"][fs]["teacher"]["thd"][0]) - _db(on["at"][fs]["teacher"]["thd"][0])
                m = _db(off["at"][fs]["model"]["thd"][0]) - _db(on["at"][fs]["model"]["thd"][0])
                rows.append((rate, fs, fast, t, m))
    return rows


def write_markdown(results):
    lines = ["# Tape models", "",
             "Generated by `tools/tapemodel/make_report.py` from the models in `resources/models/`; do not edit.",
             "Each network is measured beside its teacher, the reference tape machine of `tools/tapemodel/teacher.py`",
             "(Jiles-Atherton tape with a real high-frequency bias, speed-dependent playback losses and head bump).",
             "", "Targets: held-out ESR at most 3 %; a head bump within 20 % of the teacher's frequency and 0.5 dB of its",
             "height; THD within 2 dB of the teacher wherever the teacher's THD is above 0.3 %, and where it is below,",
             "within 6 dB of the teacher or below 0.05 %; high-frequency -3 dB point within 10 % of the teacher's; and in",
             "every rate group, THD at -20 dBFS with Bias off at least 10 dB above Bias on.", "",
             "Columns: ESR = error-to-signal ratio on the held-out set (plain, no pre-emphasis); gain = small-signal",
             "gain at 1 kHz, -30 dBFS; THD at 1 kHz for the input levels given; -3 dB = high-frequency -3 dB point",
             "relative to 1 kHz (-30 dBFS); bump = frequency of the low-frequency peak and its height above 1 kHz; loud = level of -18 dBFS pink",
             "noise through the model and the plug-in's output and auto gain at default settings (0 dB = unchanged).",
             "Each figure is written teacher / model.", "",
             "| model | rate | ESR | gain dB | THD -20 | THD -12 | THD -6 | THD 0 | -3 dB Hz | bump Hz | loud dB | misses |",
             "|---|---|---|---|---|---|---|---|---|---|---|---|"]
    order = {n: i for i, n in enumerate(train_all.all_models())}
    worst = None
    n_rows = n_ok = 0
    for r in sorted(results, key=lambda r: order[r["name"]]):
        for fs, m in sorted(r["at"].items(), key=lambda kv: -kv[0] if r["rate"] == "High" else kv[0]):
            te, mo = m["teacher"], m["model"]
            esr = m.get("esr", r["esr"])
            miss = verdict(r, fs)
            thd = " | ".join("%.2f / %.2f %%" % (100 * a, 100 * b) for a, b in zip(te["thd"], mo["thd"]))
            notes = list(miss)
            lines.append("| `%s`%s | %d | %s | %.2f / %.2f | %s | %.0f / %.0f | %s / %s | %+.2f / %+.2f | %s |" % (
                r["name"], "" if r.get("current") else " (stale)", fs,
                "%.2f %%" % (100 * esr) if esr is not None else "-", te["gain_db"], mo["gain_db"], thd,
                te["hf3"], mo["hf3"], _bump(te), _bump(mo), te["loud_db"], mo["loud_db"],
                ", ".join(notes) if notes else "none"))
            n_rows += 1
            n_ok += 0 if miss else 1
            if esr is not None and (worst is None or esr > worst[0]):
                worst = (esr, r["name"], fs)
    lines.append("")
    lines.append("%d of 20 models present; %d of %d rows meet all their targets." % (len(results), n_ok, n_rows))
    if worst:
        lines.append("Highest ESR: `%s` at %d Hz, %.2f %%." % (worst[1], worst[2], 100 * worst[0]))
    louds = [m["model"]["loud_db"] for r in results for m in r["at"].values()]
    if louds:
        lines.append("Loudness spread of the models over Bias, Speed and rate (Ultra): %.2f dB." % (max(louds) - min(louds)))
    contrast = bias_contrast(results)
    if contrast:
        lines += ["", "## Bias off against Bias on", "",
                  "THD at 1 kHz, -20 dBFS, with Bias off over Bias on (target: at least 10 dB), teacher / model.", "",
                  "| rate | speed | teacher dB | model dB | target |", "|---|---|---|---|---|"]
        for rate, fs, fast, t, m in contrast:
            lines.append("| %s (%d) | %s | %+.1f | %+.1f | %s |" % (rate, fs, "fast" if fast else "slow", t, m,
                                                                  "met" if m >= 10.0 else "missed"))
    high = [(r["name"], r["at"][176400]) for r in sorted(results, key=lambda r: order[r["name"]]) if 176400 in r["at"]]
    if high:
        lines += ["", "## The High networks at 176.4 kHz", "",
                  "ESR at 176.4 kHz (5 s of held-out material) plain, and after the plug-in's 20 Hz high-pass that follows",
                  "the model: most of the error at this rate lies below 20 Hz.", "",
                  "| model | ESR | after the 20 Hz high-pass |", "|---|---|---|"]
        for name, m in high:
            lines.append("| `%s` | %.2f %% | %.2f %% |" % (name, 100 * m["esr"], 100 * m["esr_hp20"]))
    lines += ["", "![Harmonics against level](models-harmonics.png)", "",
              "![Frequency response](models-response.png)", ""]
    import tapenet
    tapenet.write_atomic(os.path.join(DOCS, "models.md"), "\n".join(lines))


def plot(results):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    fs = T.RATES[PLOT_RATE]
    by = {(r["bias"], r["fast"]): r for r in results if r["rate"] == PLOT_RATE}
    settings = [(True, True), (True, False), (False, True), (False, False)]

    fig, axes = plt.subplots(2, 2, figsize=(11, 8), sharex=True, sharey=True)
    for ax, (bias, fast) in zip(axes.flat, settings):
        curves_t = teacher_figures(fs, bias, fast, "curves")
        curves_m = by[(bias, fast)]["curves"]["model"] if (bias, fast) in by else None
        for k in range(4):
            col = "C%d" % k
            ax.plot(CURVE_LEVELS, [_db(c[k]) for c in curves_t], color=col, label="H%d teacher" % (k + 2))
            if curves_m:
                ax.plot(CURVE_LEVELS, [_db(c[k]) for c in curves_m], color=col, ls="--", label="H%d model" % (k + 2))
        ax.set_title("%s %s" % (PLOT_RATE, T.setting_name(bias, fast)))
        ax.set_ylim(-120, 0)
        ax.grid(alpha=0.3)
    for ax in axes[1]:
        ax.set_xlabel("input level at 1 kHz (dBFS)")
    for ax in axes[:, 0]:
        ax.set_ylabel("harmonic re fundamental (dB)")
    axes[0, 0].legend(fontsize=7, ncol=2)
    fig.tight_layout()
    out = os.path.join(DOCS, "models-harmonics.png")
    fig.savefig(out + ".tmp.png", dpi=90)
    os.replace(out + ".tmp.png", out)
    plt.close(fig)

    fig, ax = plt.subplots(figsize=(10, 5.5))
    for i, (bias, fast) in enumerate(settings):
        te = teacher_figures(fs, bias, fast)
        col = "C%d" % i
        ax.semilogx(te["resp_f"], te["resp_db"], color=col, label="%s teacher" % T.setting_name(bias, fast))
        if (bias, fast) in by:
            mo = by[(bias, fast)]["at"][fs]["model"]
            ax.semilogx(mo["resp_f"], mo["resp_db"], color=col, ls="--", label="%s model" % T.setting_name(bias, fast))
    ax.set_xlabel("frequency (Hz)")
    ax.set_ylabel("gain at -30 dBFS (dB)")
    ax.set_title("Frequency response at %d Hz" % fs)
    ax.grid(alpha=0.3, which="both")
    ax.legend(fontsize=7, ncol=2)
    fig.tight_layout()
    out = os.path.join(DOCS, "models-response.png")
    fig.savefig(out + ".tmp.png", dpi=90)
    os.replace(out + ".tmp.png", out)
    plt.close(fig)


def main():
    names = [n for n in train_all.all_models() if os.path.exists(os.path.join(train_all.MODELS_DIR, n + ".json"))]
    args = sys.argv[1:]
    jobs = 2
    if args and args[0].startswith("--jobs="):
        jobs = max(1, min(os.cpu_count() or 1, int(args.pop(0).split("=", 1)[1])))
    names = [n for n in names if not args or n in args]
    os.makedirs(DOCS, exist_ok=True)
    # teacher curves for the plot rate are needed even where no model exists yet
    # (a worker killed for memory ends the run with BrokenProcessPool instead of leaving it waiting forever)
    with ProcessPoolExecutor(jobs) as pool:
        todo = [(T.RATES[PLOT_RATE], b, s, w) for b in (True, False) for s in (True, False) for w in ("figures", "curves")]
        list(pool.map(teacher_figures, *zip(*todo)))
        results = list(pool.map(measure_model, names))
    write_markdown(results)
    plot(results)
    for rate, fs, fast, t, m in bias_contrast(results):
        print("bias contrast %-4s %6d %s: teacher %+.1f dB, model %+.1f dB" % (rate, fs, "fast" if fast else "slow", t, m))
    for r in results:
        for fs, m in r["at"].items():
            print("%-32s %6d  ESR %s  misses: %s" % (r["name"], fs,
                  "%.2f%%" % (100 * m.get("esr", r["esr"])) if m.get("esr", r["esr"]) is not None else "-",
                  ", ".join(verdict(r, fs)) or "none"))
    print("wrote", os.path.join(DOCS, "models.md"))


if __name__ == "__main__":
    main()
