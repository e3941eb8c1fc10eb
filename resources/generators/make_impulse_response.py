#!/usr/bin/python3
# Makes resources/ir/impulseResponseWav.wav: the impulse response of a tape machine's playback path
# (head bump, head-contour ripple, low-frequency cut, gentle high-frequency roll-off, slightly
# different per channel), 96 kHz, 24-bit PCM stereo, 131072 frames, minimum phase.
# Run from anywhere:  /usr/bin/python3 resources/generators/make_impulse_response.py
# Takes under a second. Deterministic: the same numpy/scipy give the same bytes on every run.
#
# The response is a cascade of second-order sections (RBJ audio-EQ-cookbook forms). Every section
# has its poles and zeros inside or on the unit circle, so the whole is minimum phase: the energy
# sits in the first samples and the stage adds no delay. The poles decay well below the 24-bit
# step long before the end of the file, so the rest of the frames are exact zeros.
#
# File layout (fixed, the reader and the tests depend on it):
#   RIFF/WAVE, a 64-byte JUNK chunk, a 16-byte PCM fmt chunk, the data chunk, a 1032-byte chunk of
#   this authoring tool ("zgen", its settings as text), a 603-byte broadcast-wave bext chunk and its
#   pad byte: 788,200 bytes in all.

import os
import struct

import numpy as np
from scipy import signal

SAMPLE_RATE = 96000
FRAMES = 131072
BITS = 24

# Level at 1 kHz: +1 dB, so that with the stage's fixed -1 dB gain the stage is at unity in the
# midband.
MIDBAND_GAIN_DB = 1.0

# Per channel: (head bump Hz, bump dB, bump Q), (contour dip Hz, dB, Q), low cut Hz, roll-off Hz.
CHANNELS = [
    dict(bump=(68.0, 2.0, 1.1), dip=(150.0, -0.7, 1.4), lowCut=22.0, rollOff=21000.0),
    dict(bump=(72.0, 1.8, 1.0), dip=(160.0, -0.6, 1.4), lowCut=21.0, rollOff=19500.0),
]

LOW_CUT_Q = 0.6
ROLL_OFF_Q = 0.6

JUNK_BYTES = 64
TOOL_CHUNK_ID = b"zgen"
TOOL_CHUNK_BYTES = 1032
BEXT_BYTES = 603
TOTAL_BYTES = 788200

OUTPUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "ir", "impulseResponseWav.wav")


def peaking(f0, gainDb, q, fs):
    a = 10.0 ** (gainDb / 40.0)
    w0 = 2.0 * np.pi * f0 / fs
    alpha = np.sin(w0) / (2.0 * q)
    b = [1.0 + alpha * a, -2.0 * np.cos(w0), 1.0 - alpha * a]
    den = [1.0 + alpha / a, -2.0 * np.cos(w0), 1.0 - alpha / a]
    return np.array(b) / den[0], np.array(den) / den[0]


def highpass(f0, q, fs):
    w0 = 2.0 * np.pi * f0 / fs
    alpha = np.sin(w0) / (2.0 * q)
    c = np.cos(w0)
    b = [(1.0 + c) / 2.0, -(1.0 + c), (1.0 + c) / 2.0]
    den = [1.0 + alpha, -2.0 * c, 1.0 - alpha]
    return np.array(b) / den[0], np.array(den) / den[0]


def lowpass(f0, q, fs):
    w0 = 2.0 * np.pi * f0 / fs
    alpha = np.sin(w0) / (2.0 * q)
    c = np.cos(w0)
    b = [(1.0 - c) / 2.0, 1.0 - c, (1.0 - c) / 2.0]
    den = [1.0 + alpha, -2.0 * c, 1.0 - alpha]
    return np.array(b) / den[0], np.array(den) / den[0]


def channel_response(settings):
    sections = [
        peaking(*settings["bump"], SAMPLE_RATE),
        peaking(*settings["dip"], SAMPLE_RATE),
        highpass(settings["lowCut"], LOW_CUT_Q, SAMPLE_RATE),
        lowpass(settings["rollOff"], ROLL_OFF_Q, SAMPLE_RATE),
    ]
    sos = np.array([np.concatenate([b, a]) for b, a in sections])

    # Scale so that 1 kHz sits at the midband gain.
    _, h = signal.sosfreqz(sos, worN=[1000.0], fs=SAMPLE_RATE)
    scale = 10.0 ** (MIDBAND_GAIN_DB / 20.0) / abs(h[0])

    impulse = np.zeros(FRAMES)
    impulse[0] = 1.0
    return signal.sosfilt(sos, impulse) * scale


def to_pcm24(samples):
    full = float(2 ** (BITS - 1))
    ints = np.clip(np.round(samples * full), -full, full - 1).astype(np.int32)
    interleaved = ints.T.reshape(-1)  # frames x channels, row by row
    # Keep the low three bytes of each little-endian 32-bit value.
    return interleaved.astype("<i4").view(np.uint8).reshape(-1, 4)[:, :3].tobytes()


def chunk(chunk_id, body):
    data = chunk_id + struct.pack("<I", len(body)) + body
    return data + (b"\0" if len(body) % 2 else b"")


def tool_chunk():
    lines = ["make_impulse_response.py: tape playback path impulse response"]
    lines.append("rate %d, frames %d, bits %d, midband %+.1f dB at 1 kHz" % (SAMPLE_RATE, FRAMES, BITS, MIDBAND_GAIN_DB))
    for index, c in enumerate(CHANNELS):
        lines.append("channel %d: bump %.0f Hz %+.1f dB Q %.1f; dip %.0f Hz %+.1f dB Q %.1f; low cut %.0f Hz Q %.1f; roll-off %.0f Hz Q %.1f"
                     % ((index,) + c["bump"] + c["dip"] + (c["lowCut"], LOW_CUT_Q, c["rollOff"], ROLL_OFF_Q)))
    text = ("\n".join(lines) + "\n").encode("ascii")
    assert len(text) <= TOOL_CHUNK_BYTES
    return text.ljust(TOOL_CHUNK_BYTES, b"\0")


def fixed(text, size):
    data = text.encode("ascii")
    assert len(data) <= size
    return data.ljust(size, b"\0")


def bext_chunk():
    body = fixed("Tape machine playback path, minimum phase", 256)   # Description
    body += fixed("Zembrik make_impulse_response.py", 32)            # Originator
    body += fixed("zembrik-ir-1", 32)                                 # OriginatorReference
    body += fixed("2024-01-01", 10)                                   # OriginationDate
    body += fixed("00:00:00", 8)                                      # OriginationTime
    body += struct.pack("<II", 0, 0)                                  # TimeReference low, high
    body += struct.pack("<H", 1)                                      # Version
    body += bytes(64)                                                 # UMID
    body += bytes(190)                                                # Reserved
    body += b"\0"                                                     # CodingHistory: empty
    assert len(body) == BEXT_BYTES
    return body


def main():
    samples = np.stack([channel_response(c) for c in CHANNELS])
    assert np.max(np.abs(samples)) < 1.0

    channels = samples.shape[0]
    block_align = channels * BITS // 8
    fmt = struct.pack("<HHIIHH", 1, channels, SAMPLE_RATE, SAMPLE_RATE * block_align, block_align, BITS)

    body = b"WAVE"
    body += chunk(b"JUNK", bytes(JUNK_BYTES))
    body += chunk(b"fmt ", fmt)
    body += chunk(b"data", to_pcm24(samples))
    body += chunk(TOOL_CHUNK_ID, tool_chunk())
    body += chunk(b"bext", bext_chunk())
    data = b"RIFF" + struct.pack("<I", len(body)) + body
    assert len(data) == TOTAL_BYTES, len(data)

    with open(OUTPUT, "wb") as f:
        f.write(data)

    print("wrote %s (%d bytes), peak %.4f" % (os.path.normpath(OUTPUT), len(data), np.max(np.abs(samples))))


if __name__ == "__main__":
    main()
