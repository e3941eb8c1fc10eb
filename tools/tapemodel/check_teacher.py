#!/usr/bin/python3
"""Checks the reference tape machine (teacher.py) against its measurable requirements and prints a table.

Run: /usr/bin/python3 tools/tapemodel/check_teacher.py   (about 6 minutes on 2 cores; exit status 1 on a miss)

Checks: THD at 1 kHz with and without bias (bias off at -20 dBFS at least 10 dB above bias on), high-frequency
-3 dB point about one octave lower at 7.5 ips than at 15 ips, head bump lower at the slow speed, loudness of
-18 dBFS pink noise through the plug-in's output gains within 1 dB across Bias, Speed and rate (Ultra), and
no bias tone left in the output of a silent input. Columns raw1k and rawpink: the machine's own output level
(before its calibration gain) for a 1 kHz sine at -20 dBFS and for the -28.5 dBFS pink noise.
"""
import os
import sys

sys.dont_write_bytecode = True  # keep the source folder free of __pycache__
import time
from multiprocessing import Pool

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import measure  # noqa: E402
import teacher as T  # noqa: E402


def one_setting(args):
    fs, bias, fast = args
    t0 = time.time()
    te = T.Teacher(fs, bias, fast)
    sysf = measure.teacher_system(te)
    h = measure.harmonics(sysf, fs)
    f, db = measure.response(sysf, fs)
    bump_f, bump_db = measure.bump_frequency(sysf, fs)
    # loudness of -18 dBFS pink noise at default drive through (outputKnob + offset) / drive
    x = T.pink_noise(int(3 * fs), fs, seed=777) * 10 ** (-18 / 20)
    y = T.through_plugin(te.process(T.TEACHER["CAL_DRIVE"] * x), bias, fast)
    loud = 20 * np.log10(T.rms(y[int(0.5 * fs):]) / T.rms(x[int(0.5 * fs):]))
    silent = T.rms(te.process(np.zeros(int(0.5 * fs)))[int(0.1 * fs):])
    # the machine's own output level before the calibration gain: a 1 kHz sine at -20 dBFS, and the pink noise
    raw_sine_db = 20 * np.log10(h[0]["gain"] / te.gain)
    raw_pink_db = loud - 20 * np.log10(te.gain * T.output_level(bias, fast))
    return dict(fs=fs, bias=bias, fast=fast, thd=h, hf3=measure.hf_minus3(f, db), bump_f=bump_f, bump_db=bump_db,
                loud_db=loud, silent=silent, raw_sine_db=raw_sine_db, raw_pink_db=raw_pink_db, secs=time.time() - t0)


def main():
    settings = [(fs, b, s) for fs in (48000, 44100, 96000, 88200, 192000, 176400)
                for b in (True, False) for s in (True, False)]
    with Pool(2) as pool:
        res = pool.map(one_setting, settings, chunksize=1)
    ok = True
    print("%-7s %-16s %9s %9s %9s %9s %8s %7s %8s %8s %8s %9s" % (
        "rate", "setting", "THD-20", "THD-12", "THD-6", "THD0", "HF-3dB", "bump", "loud dB", "raw1k dB", "rawpink",
        "silence"))
    for r in res:
        print("%-7d %-16s %8.3f%% %8.3f%% %8.3f%% %8.3f%% %8.0f %7.1f %+8.2f %+8.2f %+8.2f %9.1e" % (
            r["fs"], T.setting_name(r["bias"], r["fast"]), *[100 * h["thd"] for h in r["thd"]], r["hf3"],
            r["bump_f"], r["loud_db"], r["raw_sine_db"], r["raw_pink_db"], r["silent"]))
    by = {(r["fs"], r["bias"], r["fast"]): r for r in res}
    for fs in sorted({r["fs"] for r in res}):
        for fast in (True, False):
            on, off = by[(fs, True, fast)]["thd"][0]["thd"], by[(fs, False, fast)]["thd"][0]["thd"]
            d = 20 * np.log10(off / on)
            good = d >= 10
            ok &= good
            print("%6d %s: THD at -20 dBFS bias off vs on: %+.1f dB %s" % (fs, "fast" if fast else "slow", d,
                                                                         "ok" if good else "MISS"))
        for bias in (True, False):
            fa, sl = by[(fs, bias, True)], by[(fs, bias, False)]
            ratio = fa["hf3"] / sl["hf3"]
            bratio = fa["bump_f"] / sl["bump_f"]
            good = 1.7 <= ratio <= 2.3 and 1.6 <= bratio <= 2.4
            ok &= good
            print("%6d bias %s: HF -3 dB fast/slow %.0f/%.0f Hz = %.2f, bump %.1f/%.1f Hz = %.2f %s" % (
                fs, "on " if bias else "off", fa["hf3"], sl["hf3"], ratio, fa["bump_f"], sl["bump_f"], bratio,
                "ok" if good else "MISS"))
    louds = [r["loud_db"] for r in res]
    spread = max(louds) - min(louds)
    ok &= spread <= 1.0
    print("pink-noise loudness spread over all settings and rates: %.2f dB %s" % (spread, "ok" if spread <= 1 else "MISS"))
    sil = max(r["silent"] for r in res)
    ok &= sil < 1e-5
    print("largest output for silent input: %.1e %s" % (sil, "ok" if sil < 1e-5 else "MISS"))
    print("teacher checks:", "PASS" if ok else "FAIL")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
