#!/usr/bin/python3
"""Checks the panel artwork written by make_art.py against the resource catalogue.

Run:   /usr/bin/python3 resources/art/check_art.py      (after make_art.py; about 5 s)
Checks each PNG's own header (size, bit depth, colour type, palette entries, transparency chunk,
no interlace), the frame layout, the ring strips' symmetries, that knob frames all differ, that the
meters brighten frame by frame, and that the preset font is a TrueType (glyf) font with the glyphs
of preset names. Exits non-zero on the first failing group, printing every failure found.
"""
import struct
import sys
import zlib
from pathlib import Path

import numpy as np
from PIL import Image, ImageFont

ROOT = Path(__file__).resolve().parents[2]
IMAGES = ROOT / "resources" / "images"

RGB, PAL, RGBA = 2, 3, 6
# name: (width, height, frames, colour type, bit depth, palette entries or None, tRNS expected)
CATALOGUE = {
    "backgroundImage": (1772, 1050, 1, RGB, 8, None, False),
    "driveKnobStrip": (221, 14280, 60, RGBA, 8, None, False),
    "lfKnobStrip": (92, 5040, 60, RGBA, 8, None, False),
    "hfKnobStrip": (94, 5220, 60, RGBA, 8, None, False),
    "knobStrip2D": (125, 7488, 64, PAL, 8, 256, False),
    "knobStrip2E": (133, 7744, 64, PAL, 8, 256, False),
    "knobStrip2F": (129, 9024, 64, PAL, 8, 255, False),
    "knobStrip2G": (133, 9024, 64, PAL, 8, 255, False),
    "trimKnobStrip": (64, 8320, 130, RGBA, 8, None, False),
    "lowPassKnobStrip": (64, 3840, 60, RGBA, 8, None, False),
    "ringKnobStrip": (64, 3840, 60, RGBA, 8, None, False),
    "fastSlowSwitchImage": (171, 174, 2, RGBA, 8, None, False),
    "trackSwitchImage": (171, 174, 2, RGBA, 8, None, False),
    "biasSwitchImage": (80, 212, 2, RGBA, 8, None, False),
    "againSwitchImage": (96, 198, 2, RGBA, 8, None, False),
    "ultraSwitchImage": (58, 110, 2, RGBA, 8, None, False),
    "powerLampImage": (81, 162, 2, RGBA, 8, None, False),
    "saveIconImage": (60, 120, 2, PAL, 8, 45, True),
    "deleteIconImage": (60, 120, 2, PAL, 8, 45, True),
    "previousIconImage": (60, 120, 2, PAL, 4, 12, True),
    "nextIconImage": (60, 120, 2, PAL, 4, 12, True),
    "valveMeterStrip": (302, 28032, 64, PAL, 8, 256, False),
    "ladderMeterStrip": (71, 23296, 64, PAL, 8, 253, False),
}

failures = []


def fail(msg):
    failures.append(msg)
    print("FAIL", msg)


def chunks(path):
    data = path.read_bytes()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG")
    pos, out = 8, {}
    while pos < len(data):
        n, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        if zlib.crc32(kind + body) != struct.unpack(">I", data[pos + 8 + n:pos + 12 + n])[0]:
            raise ValueError(f"bad CRC in {kind}")
        out.setdefault(kind.decode(), []).append(body)
        pos += 12 + n
    return out


def frames(name):
    w, h, n = CATALOGUE[name][:3]
    a = np.asarray(Image.open(IMAGES / f"{name}.png").convert("RGBA"))
    return a.reshape(n, h // n, w, 4)


def check_headers():
    for name, (w, h, n, ctype, depth, entries, trns) in CATALOGUE.items():
        path = IMAGES / f"{name}.png"
        if not path.exists():
            fail(f"{name}: missing")
            continue
        c = chunks(path)
        iw, ih, bd, ct, _, _, il = struct.unpack(">IIBBBBB", c["IHDR"][0])
        got = (iw, ih, bd, ct, il)
        if got != (w, h, depth, ctype, 0):
            fail(f"{name}: IHDR {got}, want {(w, h, depth, ctype, 0)}")
        if h % n:
            fail(f"{name}: height {h} not a multiple of {n} frames")
        if entries is not None:
            plte = len(c.get("PLTE", [b""])[0]) // 3
            if plte != entries:
                fail(f"{name}: {plte} palette entries, want {entries}")
        if ("tRNS" in c) != trns:
            fail(f"{name}: tRNS present={'tRNS' in c}, want {trns}")
        if Image.open(path).size != (w, h):
            fail(f"{name}: decodes to {Image.open(path).size}")


def check_rings():
    t = frames("trimKnobStrip")
    if not np.array_equal(t[0], t[65]):
        fail("trimKnobStrip: frame 65 differs from frame 0")
    if not np.array_equal(t[0], t[0][:, ::-1]):
        fail("trimKnobStrip: frame 0 not symmetric")
    for k in range(1, 65):
        if not np.array_equal(t[65 + k], t[k][:, ::-1]):
            fail(f"trimKnobStrip: frame {65 + k} is not frame {k} mirrored")
        if np.array_equal(t[k], t[k - 1]):
            fail(f"trimKnobStrip: frame {k} equals frame {k - 1}")
    # lit pixels grow frame by frame on the left half
    lit = [(f[..., 3] > 0) & (f[..., 0] > 200) for f in t]
    if any(lit[k + 1].sum() <= lit[k].sum() for k in range(0, 64)):
        fail("trimKnobStrip: left arc does not grow frame by frame")
    r, lp = frames("ringKnobStrip"), frames("lowPassKnobStrip")
    if not (np.array_equal(r[0], t[0]) and np.array_equal(lp[59], t[0])):
        fail("ring strips: the empty frame is not the bare track")
    for k in range(60):
        m = r[59 - k][:, ::-1]
        if not np.array_equal(lp[k][..., 3], m[..., 3]):
            fail(f"lowPassKnobStrip frame {k}: alpha is not ringKnobStrip frame {59 - k} mirrored")
        if np.abs(lp[k][..., :3].astype(int) - m[..., :3].astype(int)).max() > 1:
            fail(f"lowPassKnobStrip frame {k}: colour differs from the mirror by more than the lit shade")
    for f, s, lit_v in ((t, "trimKnobStrip", 235), (r, "ringKnobStrip", 236), (lp, "lowPassKnobStrip", 235)):
        vis = f[..., 3] > 0
        grey = f[..., :3][vis]
        if not ((grey[:, 0] == grey[:, 1]).all() and (grey[:, 1] == grey[:, 2]).all()):
            fail(f"{s}: not grey")
        if grey.min() < 155 or grey.max() != lit_v:
            fail(f"{s}: shades {grey.min()}..{grey.max()}, want track 155 and lit {lit_v}")
        inner = np.hypot(*np.mgrid[-31.5:32.5, -31.5:32.5]) < 19
        if vis[:, inner].any():
            fail(f"{s}: something drawn inside radius 19")
    if (r[0][..., 0] > 155).any() or (lp[59][..., 0] > 155).any():
        fail("ring strips: the empty frame shows light")
    lit_r = [((x[..., 0] > 200) & (x[..., 3] > 0)).sum() for x in r]
    if any(lit_r[k + 1] <= lit_r[k] for k in range(59)):
        fail("ringKnobStrip: lit arc does not grow frame by frame")


def check_knobs():
    for name in ("driveKnobStrip", "lfKnobStrip", "hfKnobStrip", "knobStrip2D", "knobStrip2E", "knobStrip2F", "knobStrip2G"):
        f = frames(name)
        for k in range(1, len(f)):
            if np.array_equal(f[k], f[k - 1]):
                fail(f"{name}: frames {k - 1} and {k} are equal")
        if name.startswith("knobStrip") and (f[..., 3] != 255).any():
            fail(f"{name}: not opaque")
        # the lighting stays: the frame corners never change
        if not np.array_equal(f[:, :4, :4], np.broadcast_to(f[0, :4, :4], f[:, :4, :4].shape)):
            fail(f"{name}: the surroundings change between frames")


def check_two_frames():
    for name in ("fastSlowSwitchImage", "trackSwitchImage", "biasSwitchImage", "againSwitchImage",
                 "ultraSwitchImage", "powerLampImage", "saveIconImage", "deleteIconImage",
                 "previousIconImage", "nextIconImage"):
        f = frames(name)
        if np.array_equal(f[0], f[1]):
            fail(f"{name}: both frames equal")
    lum = lambda f: (f[..., :3].astype(float) * f[..., 3:4] / 255).mean()
    for name in ("againSwitchImage", "ultraSwitchImage", "powerLampImage"):      # top dark, bottom lit
        f = frames(name)
        if not lum(f[1]) > lum(f[0]):
            fail(f"{name}: bottom frame is not the lit one")
    for name in ("saveIconImage", "deleteIconImage", "previousIconImage", "nextIconImage"):  # dim above
        f = frames(name)
        if not lum(f[1]) > lum(f[0]):
            fail(f"{name}: bottom frame is not the bright one")


def check_meters():
    for name in ("valveMeterStrip", "ladderMeterStrip"):
        f = frames(name).astype(float)
        m = f[..., :3].mean(axis=(1, 2, 3))
        if not all(m[k + 1] > m[k] for k in range(63)):
            fail(f"{name}: not brighter with every frame")


def check_font():
    path = ROOT / "resources" / "fonts" / "presetMenuFont.ttf"
    data = path.read_bytes()
    version, count = struct.unpack(">IH", data[:6])
    tags = {data[12 + 16 * i:16 + 16 * i] for i in range(count)}
    if version != 0x00010000 or b"glyf" not in tags or b"loca" not in tags:
        fail("presetMenuFont: not a TrueType font with glyf outlines")
    font = ImageFont.truetype(str(path), 30)
    for ch in "Default ABCXYZ abcxyz 0123456789 -_()[]*.,'&+#!?":
        if ch != " " and font.getmask(ch).getbbox() is None:
            fail(f"presetMenuFont: no glyph for {ch!r}")
    if not (ROOT / "resources" / "art" / "presetMenuFont-LICENSE.txt").exists():
        fail("presetMenuFont: licence text missing")


def main():
    for check in (check_headers, check_rings, check_knobs, check_two_frames, check_meters, check_font):
        check()
    if failures:
        print(f"{len(failures)} failure(s)")
        sys.exit(1)
    print("all artwork checks passed")


if __name__ == "__main__":
    main()
