#!/usr/bin/python3
"""Reference tape machine ("teacher") that the twenty tape networks learn from.

Makes nothing by itself; train_all.py, check_teacher.py and make_report.py import it. The hysteresis core
(ja_tape.c) is compiled with gcc on first use into the build folder (see BUILD_DIR), never committed.

The machine, in signal order, at one audio rate fs (44100, 48000, 88200, 96000, 176400 or 192000 Hz):

1. Record head and tape magnetics (ja_tape.c). The input x (full scale 1.0, the plug-in's signal after the
   drive gain) becomes the head field H = H_SCALE * x, plus with bias on a bias tone of BIAS_AMP at
   fs_hi / 12 (128 kHz at the 48 kHz family, 117.6 kHz at the 44.1 kHz family). The tape is a Jiles-Atherton
   medium (Jiles & Atherton 1986, in the form of Holters & Zoelzer 2016 / Chowdhury DAFx 2019), integrated
   with RK4 in H at fs_hi = fs * R, about 1.4 to 1.5 MHz (R = 32, 16 or 8). The magnetisation is averaged by
   the decimation filter, which removes the bias tone. With bias, the tape follows its anhysteretic curve:
   nearly linear at low level, a soft Langevin saturation (odd harmonics) near full scale. Without bias the
   tape moves on minor hysteresis loops that start in the Rayleigh region: audible odd distortion even at low
   level, and a much lower output (the reversible part c of the susceptibility dominates).
2. Playback losses that depend on tape speed v (Bertram, "Theory of Magnetic Recording", ch. 4), for
   wavenumber k = 2 pi f / v:
     spacing loss   exp(-k d)                     (head-to-tape spacing d)
     gap loss       sin(k g / 2) / (k g / 2)      (playback gap length g)
     thickness loss (1 - exp(-k delta)) / (k delta) (effective recorded depth delta)
   All three depend only on f / v, so halving the speed (15 ips -> 7.5 ips) moves the response down one
   octave. Realised as a minimum-phase FIR (cepstral method), so the network sees a causal system.
3. Head bump: the finite pole-piece length L of the playback head reinforces wavelengths near L, a modest
   +BUMP_DB peak at f = v / L (about 76 Hz at 15 ips, 38 Hz at 7.5 ips), kept modest on purpose: low
   frequency ripple is the hardest part for a short-context network to learn. With a +2 dB bump the
   networks learned none of it in 20 minutes, and the missing bump made up 80 to 97 % of their error.
4. Reproduce amplifier: a first-order high-pass at 5 Hz (the playback head is a flux-derivative sensor; its
   integrating equaliser has a finite DC gain), then a calibration gain.

Level calibration: the plug-in multiplies the model output by ("outputKnob" 0.5545 + an offset per
Bias/Speed setting) and by the auto gain 1 / drive. The calibration gain of every teacher is set so that at
the default drive 0.3, -18 dBFS RMS pink noise (20 Hz - 20 kHz) comes out of model * (0.5545 + offset) / 0.3
at the level it went in: switching Bias, Speed or Ultra (another rate's model) then keeps the loudness.
"""
import ctypes
import hashlib
import json
import os
import subprocess
import sys

import numpy as np
import scipy.signal as sig

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD_DIR = os.environ.get("ZEMBRIK_TAPEMODEL_BUILD", "/tmp/zembrik-tapemodel/build")

# ---------------------------------------------------------------------------------------------------------
# Physical settings of the machine. Everything that shapes the teacher's sound lives here (it is hashed into
# each model's stamp, so changing a value retrains the models it affects).
TEACHER = {
    "version": 1,
    # Jiles-Atherton tape (A/m), after Chowdhury's tape parameters, coercivity raised slightly
    "Ms": 3.5e5, "a": 2.2e4, "alpha": 1.6e-3, "k": 2.7e4, "c": 0.17,
    "H_SCALE": 8.0e4,        # head field at full-scale input, A/m
    "BIAS_AMP": 7.0e4,       # bias field amplitude, A/m
    "BIAS_PERIOD": 12,       # oversampled samples per bias cycle
    "RK4_SUBSTEPS": 2,
    # playback head and tape (metres)
    "SPACING": 0.45e-6, "GAP": 2.0e-6, "DEPTH": 1.9e-6,
    "POLE_LENGTH": 5.0e-3, "BUMP_DB": 1.0, "BUMP_Q": 0.9,
    "DC_HP_HZ": 5.0,
    "SPEEDS_IPS": {"fast": 15.0, "slow": 7.5},
    # calibration
    "OUTPUT_KNOB": 0.5545,
    "OFFSETS": {"BiasOffSpeedOff": 0.0754, "BiasOffSpeedOn": 0.0333,
                "BiasOnSpeedOff": 0.0507, "BiasOnSpeedOn": 0.5111},
    "CAL_DRIVE": 0.3, "CAL_PINK_DBFS": -18.0,
}

# The tape without bias: a larger reversible share c of the susceptibility than the biased tape's. With the
# same c = 0.17 the unbiased tape's gain for quiet components depended strongly on the louder, slower ones
# riding with them (a tone in pink noise came out up to 3.5 times as loud as alone), an interaction the
# 40-unit networks did not learn: held-out ESR 40-50 % at moderate levels, pink noise 7 dB too quiet. At
# c = 0.7 the interaction is within 1.5 dB and a 9-minute trial reached 2.2 % ESR, while the tape keeps its
# unbiased character: odd distortion from low levels up (0.6 % THD at -20 dBFS, 28.5 dB above the biased tape;
# 11 % at 0 dBFS). c = 0.5 left the networks 2.5 dB too quiet on pink noise.
UNBIASED = {"c": 0.7}


def params_for(bias):
    """The machine's settings for one Bias position (what a model's stamp and cache key hash)."""
    return TEACHER if bias else dict(TEACHER, **UNBIASED)


RATES = {"44k": 44100, "48k": 48000, "88k": 88200, "96k": 96000, "High": 192000}


def oversampling_factor(fs):
    return {44100: 32, 48000: 32, 88200: 16, 96000: 16, 176400: 8, 192000: 8}[int(fs)]


def band_edges(fs):
    """Pass-band edge and stop-band edge (Hz) of the rate-change filter and of the training material."""
    return min(0.42 * fs, 40000.0), min(0.5 * fs, 80000.0)


def setting_name(bias, fast):
    return "Bias%sSpeed%s" % ("On" if bias else "Off", "On" if fast else "Off")


# ---------------------------------------------------------------------------------------------------------
_lib = None


def _load_lib():
    global _lib
    if _lib is not None:
        return _lib
    src = os.path.join(HERE, "ja_tape.c")
    with open(src, "rb") as f:
        digest = hashlib.sha1(f.read()).hexdigest()[:12]
    os.makedirs(BUILD_DIR, exist_ok=True)
    so = os.path.join(BUILD_DIR, "ja_tape_%s.so" % digest)
    if not os.path.exists(so):
        tmp = so + ".%d.tmp" % os.getpid()
        subprocess.check_call(["gcc", "-O2", "-ffp-contract=off", "-shared", "-fPIC", "-o", tmp, src, "-lm"])
        os.replace(tmp, so)
    lib = ctypes.CDLL(so)
    dp = ctypes.POINTER(ctypes.c_double)
    lib.ja_tape.argtypes = [dp, ctypes.c_long, ctypes.c_int, dp, ctypes.c_int,
                            ctypes.c_double, ctypes.c_double, ctypes.c_double, ctypes.c_double, ctypes.c_double,
                            ctypes.c_double, ctypes.c_double, ctypes.c_int, ctypes.c_int, dp]
    lib.ja_tape.restype = ctypes.c_int
    _lib = lib
    return lib


_fir_cache = {}


def rate_change_fir(fs):
    """Linear-phase low-pass at fs * R whose length is an odd multiple of R (so the delay is whole samples)."""
    if fs in _fir_cache:
        return _fir_cache[fs]
    R = oversampling_factor(fs)
    fhi = fs * R
    fp, fst = band_edges(fs)
    n, beta = sig.kaiserord(115.0, (fst - fp) / (0.5 * fhi))
    mult = int(np.ceil(n / R))
    if mult % 2 == 0:
        mult += 1
    L = mult * R
    h = sig.firwin(L, 0.5 * (fp + fst), window=("kaiser", beta), fs=fhi)
    h = h / h.sum()
    _fir_cache[fs] = (np.ascontiguousarray(h, dtype=np.float64), (L - R) // R)
    return _fir_cache[fs]


def magnetics(x, fs, bias, params=TEACHER):
    """Averaged tape magnetisation M / Ms for input x at rate fs (delay of the rate change removed)."""
    lib = _load_lib()
    h, delay = rate_change_fir(fs)
    R = oversampling_factor(fs)
    xin = np.ascontiguousarray(np.concatenate([np.asarray(x, dtype=np.float64), np.zeros(delay)]))
    y = np.zeros_like(xin)
    dp = ctypes.POINTER(ctypes.c_double)
    rc = lib.ja_tape(xin.ctypes.data_as(dp), len(xin), R, h.ctypes.data_as(dp), len(h),
                     params["Ms"], params["a"], params["alpha"], params["k"], params["c"],
                     params["H_SCALE"], params["BIAS_AMP"] if bias else 0.0, params["BIAS_PERIOD"],
                     params["RK4_SUBSTEPS"], y.ctypes.data_as(dp))
    if rc != 0:
        raise RuntimeError("ja_tape failed with %d" % rc)
    return y[delay:]


def loss_magnitude(f, v, params=TEACHER):
    k = 2.0 * np.pi * np.asarray(f, dtype=np.float64) / v
    d, g, t = params["SPACING"], params["GAP"], params["DEPTH"]
    spacing = np.exp(-k * d)
    gap = np.sinc(k * g / (2.0 * np.pi))  # np.sinc(x) = sin(pi x) / (pi x)
    kt = np.maximum(k * t, 1e-12)
    thickness = np.where(kt < 1e-6, 1.0, -np.expm1(-kt) / kt)
    return spacing * np.abs(gap) * thickness


_loss_cache = {}


def loss_fir(fs, v, params=TEACHER, taps=None):
    """Minimum-phase FIR with the magnitude of the playback losses (homomorphic method)."""
    key = (fs, v, json.dumps(params, sort_keys=True))
    if key in _loss_cache:
        return _loss_cache[key]
    nfft = 1 << 15
    f = np.fft.rfftfreq(nfft, 1.0 / fs)
    mag = np.maximum(loss_magnitude(f, v, params), 1e-6)
    full = np.concatenate([mag, mag[-2:0:-1]])
    cep = np.fft.ifft(np.log(full)).real
    fold = np.zeros(nfft)
    fold[0] = cep[0]
    fold[1:nfft // 2] = 2.0 * cep[1:nfft // 2]
    fold[nfft // 2] = cep[nfft // 2]
    hmin = np.fft.ifft(np.exp(np.fft.fft(fold))).real
    if taps is None:
        taps = int(round(fs / 48000.0 * 256))
    hmin = hmin[:taps] * np.concatenate([np.ones(taps // 2), np.hanning(taps)[taps // 2:]])
    _loss_cache[key] = hmin
    return hmin


def speed_mps(fast, params=TEACHER):
    return params["SPEEDS_IPS"]["fast" if fast else "slow"] * 0.0254


def peaking_biquad(fs, f0, db, q):
    A = 10.0 ** (db / 40.0)
    w = 2.0 * np.pi * f0 / fs
    alpha = np.sin(w) / (2.0 * q)
    b = np.array([1 + alpha * A, -2 * np.cos(w), 1 - alpha * A])
    a = np.array([1 + alpha / A, -2 * np.cos(w), 1 - alpha / A])
    return b / a[0], a / a[0]


def playback(m, fs, fast, params=TEACHER):
    v = speed_mps(fast, params)
    y = sig.oaconvolve(m, loss_fir(fs, v, params))[:len(m)]
    b, a = peaking_biquad(fs, v / params["POLE_LENGTH"], params["BUMP_DB"], params["BUMP_Q"])
    y = sig.lfilter(b, a, y)
    b, a = sig.butter(1, params["DC_HP_HZ"], "highpass", fs=fs)
    return sig.lfilter(b, a, y)


def raw_teacher(x, fs, bias, fast, params=TEACHER):
    """The machine without its calibration gain."""
    return playback(magnetics(x, fs, bias, params), fs, fast, params)


def pink_noise(n, fs, seed, lo=20.0, hi=20000.0):
    rng = np.random.default_rng(seed)
    spec = rng.standard_normal(n // 2 + 1) + 1j * rng.standard_normal(n // 2 + 1)
    f = np.fft.rfftfreq(n, 1.0 / fs)
    shape = np.zeros_like(f)
    band = (f >= lo) & (f <= min(hi, 0.45 * fs))
    shape[band] = 1.0 / np.sqrt(f[band])
    x = np.fft.irfft(spec * shape, n)
    return x / np.sqrt(np.mean(x ** 2))


def rms(x):
    return float(np.sqrt(np.mean(np.asarray(x, dtype=np.float64) ** 2)))


def output_level(bias, fast, params=TEACHER):
    """The plug-in's output gain at default settings for one Bias/Speed setting: "outputKnob" + its offset."""
    return params["OUTPUT_KNOB"] + params["OFFSETS"][setting_name(bias, fast)]


def through_plugin(y, bias, fast, params=TEACHER):
    """Model (or teacher) output y as the plug-in plays it at default drive: times the output gain, times
    the auto gain 1 / drive."""
    return np.asarray(y) * output_level(bias, fast, params) / params["CAL_DRIVE"]


_cal_cache = {}


def calibration_gain(fs, bias, fast, params=TEACHER):
    """Gain that makes (outputKnob + offset) / drive * teacher(drive * pink) as loud as the pink noise."""
    key = (fs, bias, fast, json.dumps(params, sort_keys=True))
    if key in _cal_cache:
        return _cal_cache[key]
    n = int(2.0 * fs)
    settle = int(0.25 * fs)
    x = pink_noise(n + settle, fs, seed=424242) * 10.0 ** (params["CAL_PINK_DBFS"] / 20.0) * params["CAL_DRIVE"]
    y = raw_teacher(x, fs, bias, fast, params)
    g = rms(x[settle:]) / (rms(y[settle:]) * output_level(bias, fast, params))
    _cal_cache[key] = g
    return g


class Teacher:
    """One setting of the machine at one rate; process() is the calibrated output the networks learn."""

    def __init__(self, fs, bias, fast, params=None):
        params = params_for(bias) if params is None else params
        self.fs, self.bias, self.fast, self.params = int(fs), bool(bias), bool(fast), params
        self.gain = calibration_gain(self.fs, self.bias, self.fast, params)

    def process(self, x):
        return self.gain * raw_teacher(x, self.fs, self.bias, self.fast, self.params)

    def settings_json(self):
        return json.dumps({"fs": self.fs, "bias": self.bias, "fast": self.fast, "params": self.params,
                           "core": _core_digest()}, sort_keys=True)


def _core_digest():
    h = hashlib.sha1()
    for name in ("ja_tape.c",):
        with open(os.path.join(HERE, name), "rb") as f:
            h.update(f.read())
    return h.hexdigest()


if __name__ == "__main__":
    fs = 48000
    t = np.arange(fs) / fs
    x = 0.1 * np.sin(2 * np.pi * 1000 * t)
    for bias in (True, False):
        y = raw_teacher(x, fs, bias, True, params_for(bias))
        print("bias", bias, "rms out", rms(y[fs // 2:]), file=sys.stderr)
