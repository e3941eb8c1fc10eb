#!/usr/bin/python3
"""Draws every bitmap of Zembrik's front panel and copies the preset-menu font.

Makes, in resources/images/: backgroundImage.png, the knob strips (driveKnobStrip, lfKnobStrip,
hfKnobStrip, knobStrip2D..2G, trimKnobStrip, lowPassKnobStrip, ringKnobStrip), the switch pictures,
the four preset icons and the two meter strips; resources/fonts/presetMenuFont.ttf (DejaVu Sans
Condensed Bold, licence text kept beside this script); and docs/panel.png, the whole face with every
control composited at its place.

Run:   /usr/bin/python3 resources/art/make_art.py        (from anywhere; paths follow this file)
Needs: Debian packages python3-cairo, python3-pil, python3-numpy, fonts-dejavu-core, fonts-urw-base35.
Takes: about 12 s on one core (numpy and cairo, single-threaded). Output is deterministic (fixed seeds, no time stamps in the PNGs).
"""
import math
import shutil
import subprocess
import sys
import time
from pathlib import Path

import cairo
import numpy as np
from PIL import Image

ROOT = Path(__file__).resolve().parents[2]
IMAGES = ROOT / "resources" / "images"
FONTS = ROOT / "resources" / "fonts"
DOCS = ROOT / "docs"
ART = Path(__file__).resolve().parent

W, H = 1772, 1050

# Design rectangles of the editor's children (x, y, w, h) on the 1772 x 1050 canvas.
RECT = {
    "drive": (624, 745, 221, 238), "lf": (990, 811, 95, 84), "hf": (1094, 807, 94, 87),
    "intrim": (1297, 27, 50, 50), "outtrim": (1368, 27, 50, 50), "drymix": (1439, 27, 50, 50),
    "lp": (240, 32, 45, 45), "hp": (168, 32, 45, 45),
    "bias": (422, 787, 80, 106), "fastSlow": (1216, 801, 171, 87), "track": (1400, 801, 171, 87),
    "again": (888, 801, 96, 99), "preset": (625, 10, 400, 81),
    "save": (1190, 31, 46, 93), "delete": (1234, 31, 46, 93),
    "previous": (1068, 30, 46, 93), "next": (1110, 30, 46, 93),
    "power": (263, 906, 81, 81), "ultra": (1223, 946, 58, 55),
    # The two meters are placed by the panel's own layout: the valve window in the middle of the
    # transport deck and the light ladder beside it.
    "valve": (735, 160, 302, 438), "ladder": (1052, 197, 71, 364),
}

# Knob geometry: centre inside the frame, cap radius, nut radius, nut corner radius.
DRIVE_KNOB = dict(frame=(221, 238), centre=(110.5, 119.0), cap=62.0, nut=80.0, corner=13.0)
LF_KNOB = dict(frame=(92, 84), centre=(46.0, 41.0), cap=24.0, nut=31.0, corner=5.5)
HF_KNOB = dict(frame=(94, 87), centre=(47.0, 45.0), cap=24.0, nut=31.0, corner=5.5)
KNOB_2X = {"2D": dict(frame=(125, 117), centre=(62.0, 57.0)),
           "2E": dict(frame=(133, 121), centre=(65.0, 59.0)),
           "2F": dict(frame=(129, 141), centre=(72.0, 75.0)),
           "2G": dict(frame=(133, 141), centre=(69.0, 75.0))}
SWEEP = 133.0   # degrees either side of 12 o'clock

CREAM = (0.91, 0.88, 0.79)
INK = (0.10, 0.10, 0.11)

FONT_FILES = {"Nimbus Sans:bold": "NimbusSans-Bold", "URW Gothic:bold": "URWGothic-Demi",
              "Z003": "Z003-MediumItalic", "Nimbus Sans Narrow:bold": "NimbusSansNarrow-Bold"}


# ----------------------------------------------------------------------------------------------
# small tools
# ----------------------------------------------------------------------------------------------

def check_fonts():
    """Text goes through fontconfig; refuse to run on a fallback face so output stays the same."""
    for pattern, stem in FONT_FILES.items():
        got = subprocess.run(["fc-match", pattern, "file"], capture_output=True, text=True).stdout
        if stem not in got:
            sys.exit(f"font '{pattern}' resolves to '{got.strip()}'; install fonts-urw-base35")


def blur1(a, r, axis):
    if r < 1:
        return a
    pad = [(0, 0)] * a.ndim
    pad[axis] = (r + 1, r)
    c = np.cumsum(np.pad(a, pad, mode="edge"), axis=axis, dtype=np.float64)
    n = a.shape[axis]
    hi = np.take(c, np.arange(2 * r + 1, 2 * r + 1 + n), axis=axis)
    lo = np.take(c, np.arange(0, n), axis=axis)
    return ((hi - lo) / (2 * r + 1)).astype(np.float32)


def blur(a, sigma, axes=(0, 1)):
    """Three box passes per axis: close to a Gaussian of the given sigma."""
    r = max(1, int(round(math.sqrt(sigma * sigma + 0.25) - 0.5)))
    for ax in axes:
        for _ in range(3):
            a = blur1(a, r, ax)
    return a


def surface_rgba(s):
    """Premultiplied float RGBA of a cairo ARGB32 surface."""
    s.flush()
    w, h, st = s.get_width(), s.get_height(), s.get_stride()
    a = np.frombuffer(s.get_data(), np.uint8).reshape(h, st)[:, :4 * w].reshape(h, w, 4)
    return a[..., [2, 1, 0, 3]].astype(np.float32) / 255.0


def mask(w, h, draw, x0=0.0, y0=0.0):
    """Coverage (0..1) of whatever draw(ctx) fills in white, in a w x h window at (x0, y0)."""
    s = cairo.ImageSurface(cairo.FORMAT_ARGB32, w, h)
    c = cairo.Context(s)
    c.translate(-x0, -y0)
    c.set_source_rgb(1, 1, 1)
    draw(c)
    return surface_rgba(s)[..., 3]


class Layer:
    """A float RGB picture with an optional alpha, drawn on by masks (cairo) and numpy."""

    def __init__(self, w, h, rgb=(0, 0, 0), alpha=None):
        self.w, self.h = w, h
        self.rgb = np.empty((h, w, 3), np.float32)
        self.rgb[:] = rgb
        self.a = None if alpha is None else np.full((h, w), alpha, np.float32)

    def box(self, x0, y0, x1, y1):
        x0, y0 = max(0, int(math.floor(x0))), max(0, int(math.floor(y0)))
        x1, y1 = min(self.w, int(math.ceil(x1))), min(self.h, int(math.ceil(y1)))
        return x0, y0, x1, y1

    def paint(self, draw, colour, box=None, opacity=1.0):
        """Fills what draw(ctx) fills with colour (tuple, or a function of (xs, ys) -> rgb array)."""
        x0, y0, x1, y1 = self.box(*(box or (0, 0, self.w, self.h)))
        if x1 <= x0 or y1 <= y0:
            return
        m = mask(x1 - x0, y1 - y0, draw, x0, y0) * opacity
        self.composite(m, colour, x0, y0)

    def composite(self, m, colour, x0=0, y0=0):
        h, w = m.shape
        sub = self.rgb[y0:y0 + h, x0:x0 + w]
        if callable(colour):
            ys, xs = np.mgrid[y0:y0 + h, x0:x0 + w].astype(np.float32) + 0.5
            col = colour(xs, ys)
        else:
            col = np.asarray(colour, np.float32)
        if self.a is None:
            sub += (col - sub) * m[..., None]
        else:
            sa = self.a[y0:y0 + h, x0:x0 + w]
            out_a = m + sa * (1 - m)
            safe = np.where(out_a > 0, out_a, 1)
            sub[:] = (col * m[..., None] + sub * (sa * (1 - m))[..., None]) / safe[..., None]
            sa[:] = out_a

    def shadow(self, draw, box, dx, dy, sigma, opacity, colour=(0, 0, 0)):
        x0, y0, x1, y1 = box
        pad = int(3 * sigma + 2)
        bx0, by0 = int(x0 - pad + dx), int(y0 - pad + dy)
        w, h = int(x1 - x0 + 2 * pad), int(y1 - y0 + 2 * pad)
        m = mask(w, h, draw, bx0 - dx, by0 - dy)
        m = blur(m, sigma) * opacity
        cx0, cy0 = max(0, bx0), max(0, by0)
        cx1, cy1 = min(self.w, bx0 + w), min(self.h, by0 + h)
        if cx1 > cx0 and cy1 > cy0:
            self.composite(m[cy0 - by0:cy1 - by0, cx0 - bx0:cx1 - bx0], colour, cx0, cy0)

    def inner_shadow(self, draw, box, dx, dy, sigma, opacity):
        """Shadow cast inside a hollow (what draw fills) by its rim, light from above."""
        x0, y0, x1, y1 = self.box(*box)
        pad = int(3 * sigma + 2 + abs(dx) + abs(dy))
        w, h = x1 - x0 + 2 * pad, y1 - y0 + 2 * pad
        inside = mask(w, h, draw, x0 - pad, y0 - pad)
        moved = mask(w, h, draw, x0 - pad - dx, y0 - pad - dy)
        m = blur(1 - moved, sigma) * inside * opacity
        self.composite(m[pad:pad + y1 - y0, pad:pad + x1 - x0], (0, 0, 0), x0, y0)

    def glow(self, draw, box, sigma, colour, strength):
        """Adds blurred light (additive) around what draw fills."""
        x0, y0, x1, y1 = box
        pad = int(3 * sigma + 2)
        bx0, by0 = int(x0 - pad), int(y0 - pad)
        w, h = int(x1 - x0 + 2 * pad), int(y1 - y0 + 2 * pad)
        m = blur(mask(w, h, draw, bx0, by0), sigma) * strength
        cx0, cy0 = max(0, bx0), max(0, by0)
        cx1, cy1 = min(self.w, bx0 + w), min(self.h, by0 + h)
        if cx1 > cx0 and cy1 > cy0:
            mm = m[cy0 - by0:cy1 - by0, cx0 - bx0:cx1 - bx0]
            self.rgb[cy0:cy1, cx0:cx1] += mm[..., None] * np.asarray(colour, np.float32)
            if self.a is not None:
                sa = self.a[cy0:cy1, cx0:cx1]
                sa[:] = np.maximum(sa, np.clip(mm, 0, 1))

    def rgba8(self):
        rgb = np.clip(np.rint(self.rgb * 255.0), 0, 255).astype(np.uint8)
        if self.a is None:
            return rgb
        a = np.clip(np.rint(self.a * 255.0), 0, 255).astype(np.uint8)
        rgb[a == 0] = 0
        return np.dstack([rgb, a])


def circle(cx, cy, r):
    def d(c):
        c.arc(cx, cy, r, 0, 2 * math.pi)
        c.fill()
    return d


def ring(cx, cy, r0, r1):
    def d(c):
        c.set_fill_rule(cairo.FILL_RULE_EVEN_ODD)
        c.arc(cx, cy, r1, 0, 2 * math.pi)
        c.new_sub_path()
        c.arc(cx, cy, r0, 0, 2 * math.pi)
        c.fill()
    return d


def rrect_path(c, x, y, w, h, r):
    r = min(r, w / 2, h / 2)
    c.new_sub_path()
    c.arc(x + w - r, y + r, r, -math.pi / 2, 0)
    c.arc(x + w - r, y + h - r, r, 0, math.pi / 2)
    c.arc(x + r, y + h - r, r, math.pi / 2, math.pi)
    c.arc(x + r, y + r, r, math.pi, 1.5 * math.pi)
    c.close_path()


def rrect(x, y, w, h, r):
    def d(c):
        rrect_path(c, x, y, w, h, r)
        c.fill()
    return d


def rrect_frame(x, y, w, h, r, t):
    """A rounded-rectangle band t wide inside the rectangle's edge."""
    def d(c):
        c.set_fill_rule(cairo.FILL_RULE_EVEN_ODD)
        rrect_path(c, x, y, w, h, r)
        rrect_path(c, x + t, y + t, w - 2 * t, h - 2 * t, max(0.0, r - t))
        c.fill()
    return d


def hex_path(c, cx, cy, R, rc):
    """Rounded hexagon reaching R at its corners (flat top and bottom)."""
    ri = R - rc
    c.new_sub_path()
    for i in range(6):
        a = math.radians(60 * i)
        vx, vy = cx + ri * math.cos(a), cy + ri * math.sin(a)
        c.arc(vx, vy, rc, a - math.pi / 6, a + math.pi / 6)
    c.close_path()


def set_face(c, face):
    fam, _, style = face.partition(":")
    slant = cairo.FONT_SLANT_ITALIC if "italic" in style else cairo.FONT_SLANT_NORMAL
    weight = cairo.FONT_WEIGHT_BOLD if "bold" in style else cairo.FONT_WEIGHT_NORMAL
    c.select_font_face(fam, slant, weight)


def text_width(face, size, s, track=0.0):
    c = cairo.Context(cairo.ImageSurface(cairo.FORMAT_ARGB32, 1, 1))
    set_face(c, face)
    c.set_font_size(size)
    if track == 0.0:
        return c.text_extents(s).x_advance
    return sum(c.text_extents(ch).x_advance for ch in s) + track * (len(s) - 1)


def text(s, x, y, size, face="Nimbus Sans:bold", align="c", track=0.0):
    """A fill-drawer for a line of text; y is the baseline, track adds space between letters."""
    def d(c):
        set_face(c, face)
        c.set_font_size(size)
        wdt = text_width(face, size, s, track)
        px = x - wdt / 2 if align == "c" else (x - wdt if align == "r" else x)
        if track == 0.0:
            c.move_to(px, y)
            c.text_path(s)
        else:
            for ch in s:
                c.move_to(px, y)
                c.text_path(ch)
                px += c.text_extents(ch).x_advance + track
        c.fill()
    return d


def text_box(s, x, y, size, face="Nimbus Sans:bold", align="c", track=0.0):
    wdt = text_width(face, size, s, track)
    x0 = x - wdt / 2 if align == "c" else (x - wdt if align == "r" else x)
    return (x0 - 4, y - size * 1.1, x0 + wdt + 4, y + size * 0.4)


def polar(cx, cy, r, deg):
    a = math.radians(deg)
    return cx + r * math.sin(a), cy - r * math.cos(a)


# ----------------------------------------------------------------------------------------------
# surfaces and textures
# ----------------------------------------------------------------------------------------------

def speckled_paint(h, w, seed, base=(0.155, 0.152, 0.150)):
    """Dark, finely speckled (hammer-tone) enamel."""
    rng = np.random.default_rng(seed)
    grain = rng.normal(0, 1, (h, w)).astype(np.float32)
    mottle = blur(rng.normal(0, 1, (h, w)).astype(np.float32), 5)
    mottle /= mottle.std() + 1e-6
    flecks = (rng.random((h, w)) < 0.02).astype(np.float32)
    flecks = flecks * rng.uniform(0.3, 1.0, (h, w)).astype(np.float32)
    flecks += 0.35 * blur(flecks, 0.8)
    v = 0.014 * grain + 0.005 * mottle + 0.075 * flecks
    out = np.empty((h, w, 3), np.float32)
    for i in range(3):
        out[..., i] = base[i] * (1 + v * 4.0) + v * 0.15
    return out


def brushed_metal(h, w, seed, base=0.70):
    """Aluminium brushed along x, with a faint satin cross-grain."""
    rng = np.random.default_rng(seed)
    n = rng.normal(0, 1, (h, w)).astype(np.float32)
    long = blur(n, 40, axes=(1,))
    long /= long.std() + 1e-6
    short = blur(n, 5, axes=(1,))
    short /= short.std() + 1e-6
    fine = blur(rng.normal(0, 1, (h, w)).astype(np.float32), 1.2, axes=(1,))
    fine /= fine.std() + 1e-6
    v = base + 0.020 * long + 0.016 * short + 0.010 * fine
    out = np.empty((h, w, 3), np.float32)
    out[..., 0] = v * 0.985
    out[..., 1] = v * 0.995
    out[..., 2] = v * 1.010
    return out


def spun_metal(size, r_max, seed, base=0.36, light_deg=-40.0, contrast=0.10):
    """Concentric (turned) metal seen from the front, light from the upper left; RGB (size, size)."""
    rng = np.random.default_rng(seed)
    c = size / 2.0
    ys, xs = np.mgrid[0:size, 0:size].astype(np.float32) + 0.5
    dx, dy = xs - c, ys - c
    r = np.hypot(dx, dy)
    th = np.arctan2(dx, -dy)                      # clockwise from 12 o'clock
    rings = blur(rng.normal(0, 1, int(r_max * 4) + 8).astype(np.float32), 1.0, axes=(0,))
    rings /= rings.std() + 1e-6
    ring_v = np.interp(r * 4.0, np.arange(rings.size), rings)
    fine = rng.normal(0, 1, (size, size)).astype(np.float32) * 0.5
    lt = math.radians(light_deg)
    sheen = np.cos(2 * (th - lt)) ** 2
    sheen = sheen ** 3
    grad = -dy / max(r_max, 1)                    # brighter towards the top
    v = base + contrast * sheen + 0.05 * grad + 0.018 * ring_v + 0.006 * fine
    v = v * (1 - 0.08 * (r / max(r_max, 1)) ** 2)
    return np.dstack([v * 0.99, v * 1.0, v * 1.02]).astype(np.float32)


# ----------------------------------------------------------------------------------------------
# knobs
# ----------------------------------------------------------------------------------------------

def knob_static(layer, cx, cy, cap, nut, corner, seed, shadow=True):
    """Black rounded-hex nut, brushed dark-grey cap with a light rim; lighting from the upper left."""
    k = cap / 37.0
    b = (cx - nut - 4, cy - nut - 4, cx + nut + 4, cy + nut + 4)
    if shadow:
        layer.shadow(lambda c: (hex_path(c, cx, cy, nut, corner), c.fill()), b,
                     2.5 * k, 4.5 * k, 4.0 * k, 0.70)
        layer.shadow(lambda c: (hex_path(c, cx, cy, nut, corner), c.fill()), b,
                     0.6 * k, 1.2 * k, 1.2 * k, 0.55)
    # nut: bevelled edge catching the light at the top left, a dark flat face inside it
    layer.paint(lambda c: (hex_path(c, cx, cy, nut, corner), c.fill()),
                lambda xs, ys: np.dstack([0.04 + 0.30 * np.clip(((cx - xs) * 0.5 + (cy - ys)) / nut * 0.9 + 0.25, 0, 1) ** 1.5] * 3),
                b)
    inset = 2.6 * k + 0.6
    layer.paint(lambda c: (hex_path(c, cx, cy, nut - inset, max(1.0, corner - inset * 0.6)), c.fill()),
                lambda xs, ys: np.dstack([0.055 + 0.035 * np.clip((cy - ys) / nut + 0.2, 0, 1)] * 3), b)
    # cap shadow on the nut
    layer.shadow(circle(cx, cy, cap), (cx - cap, cy - cap, cx + cap, cy + cap), 1.2 * k, 2.4 * k,
                 2.2 * k, 0.85)
    # light rim (a turned chamfer), then the brushed cap inside it
    size = int(2 * cap + 6) | 1
    tex = spun_metal(size, cap, seed, base=0.34, contrast=0.16)
    off_x, off_y = cx - size / 2.0, cy - size / 2.0

    def tex_colour(xs, ys):
        ix = np.clip((xs - off_x).astype(np.int32), 0, size - 1)
        iy = np.clip((ys - off_y).astype(np.int32), 0, size - 1)
        return tex[iy, ix]

    def rim_colour(xs, ys):
        t = ((cx - xs) * 0.7 + (cy - ys)) / (cap * 1.2)
        v = 0.58 + 0.30 * np.clip(t, -1, 1)
        return np.dstack([v * 0.98, v, v * 1.02])

    cb = (cx - cap - 2, cy - cap - 2, cx + cap + 2, cy + cap + 2)
    layer.paint(circle(cx, cy, cap), rim_colour, cb)
    rim = max(1.6, 3.2 * k)
    layer.paint(circle(cx, cy, cap - rim), lambda xs, ys: 0.55 * tex_colour(xs, ys), cb)
    layer.paint(circle(cx, cy, cap - rim - max(0.7, 0.9 * k)), tex_colour, cb)


def knob_pointer(layer, cx, cy, cap, angle):
    """Engraved slot through the centre, across the pointing direction, and the round pointer hole."""
    k = cap / 37.0
    a = math.radians(angle)
    ux, uy = math.sin(a), -math.cos(a)           # towards the hole
    px, py = -uy, ux                             # along the slot
    half, wid = 25.0 * k, 1.7 * k + 0.3
    hole_d, hole_r = 21.0 * k, 6.0 * k

    def slot(dx, dy):
        def d(c):
            c.move_to(cx + dx - px * half, cy + dy - py * half)
            c.line_to(cx + dx + px * half, cy + dy + py * half)
            c.set_line_width(2 * wid)
            c.set_line_cap(cairo.LINE_CAP_ROUND)
            c.stroke()
        return d

    hx, hy = cx + ux * hole_d, cy + uy * hole_d
    b = (cx - cap, cy - cap, cx + cap, cy + cap)
    e = 0.8 * k + 0.3
    layer.paint(slot(e * 0.6, e), (0.80, 0.80, 0.82), b, 0.55)
    layer.paint(slot(-e * 0.3, -e * 0.5), (0.0, 0.0, 0.0), b, 0.45)
    layer.paint(slot(0, 0), (0.07, 0.07, 0.08), b)
    layer.paint(circle(hx + e * 0.6, hy + e, hole_r), (0.85, 0.85, 0.87), b, 0.55)
    layer.paint(circle(hx - e * 0.3, hy - e * 0.5, hole_r), (0.0, 0.0, 0.0), b, 0.5)
    layer.paint(circle(hx, hy, hole_r), lambda xs, ys: np.dstack(
        [0.02 + 0.10 * np.clip((ys - hy) / hole_r, 0, 1)] * 3), b)


def knob_angle(k, frames):
    return -SWEEP + 2 * SWEEP * k / (frames - 1)


def knob_strip_rgba(spec, frames, seed):
    fw, fh = spec["frame"]
    cx, cy = spec["centre"]
    base = Layer(fw, fh, (0, 0, 0), alpha=0.0)
    knob_static(base, cx, cy, spec["cap"], spec["nut"], spec["corner"], seed)
    out = np.zeros((frames * fh, fw, 4), np.uint8)
    for k in range(frames):
        f = Layer(fw, fh)
        f.rgb = base.rgb.copy()
        f.a = base.a.copy()
        knob_pointer(f, cx, cy, spec["cap"], knob_angle(k, frames))
        out[k * fh:(k + 1) * fh] = f.rgba8()
    return out


def knob_strip_2x(name, seed):
    """Opaque crop of the dark speckled panel with the knob on it, 64 frames, -133 to +132.5 deg."""
    spec = KNOB_2X[name]
    fw, fh = spec["frame"]
    cx, cy = spec["centre"]
    base = Layer(fw, fh)
    base.rgb = speckled_paint(fh, fw, 77)         # the same patch of paint in all four strips
    light = 1.0 + 0.10 * np.clip(1 - (np.mgrid[0:fh, 0:fw][0] / fh), 0, 1)
    base.rgb *= light[..., None]
    for s in (-1, 1):
        x, y = polar(cx, cy, 52.0, s * 132.0)
        base.paint(circle(x, y, 2.4), (0.86, 0.84, 0.78), (x - 4, y - 4, x + 4, y + 4))
    if name == "2E":
        base.paint(lambda c: (c.rectangle(cx - 1.1, 1.0, 2.2, 6.0), c.fill()), (0.86, 0.84, 0.78))
    knob_static(base, cx, cy, 37.0, 47.0, 8.0, seed)
    frames = []
    for k in range(64):
        f = Layer(fw, fh)
        f.rgb = base.rgb.copy()
        knob_pointer(f, cx, cy, 37.0, -133.0 + 265.5 * k / 63)
        frames.append(f.rgba8())
    return np.concatenate(frames, axis=0)


# ----------------------------------------------------------------------------------------------
# ring strips (exact geometry: centre (32, 32) in pixel-edge coordinates, i.e. pixel 31.5)
# ----------------------------------------------------------------------------------------------

SS = 8
_g = (np.arange(64 * SS, dtype=np.float64) + 0.5) / SS - 32.0
_RX, _RY = np.meshgrid(_g, _g)
_R = np.hypot(_RX, _RY)
_TH = np.degrees(np.arctan2(_RX, -_RY))           # clockwise from 12 o'clock, -180..180

TRACK_RGB, TRIM_LIT, RING_LIT, LP_LIT = 155, 235, 236, 235


def _cover(sel):
    return sel.reshape(64, SS, 64, SS).mean(axis=(1, 3))


def _track_cover():
    t = _cover((_R >= 23.0) & (_R <= 31.5) & (np.abs(_TH) <= 141.0))
    left = t[:, :32]
    return np.concatenate([left, left[:, ::-1]], axis=1)   # exactly symmetric


def _arc_cover(r0, r1, a0, a1):
    return _cover((_R >= r0) & (_R <= r1) & (_TH >= a0) & (_TH <= a1))


def _ring_frame(track, lit, lit_rgb):
    a = lit + track * (1 - lit)
    safe = np.where(a > 0, a, 1)
    v = (lit_rgb * lit + TRACK_RGB * track * (1 - lit)) / safe
    a8 = np.rint(a * 255).astype(np.uint8)
    v8 = np.rint(v).astype(np.uint8)
    v8[a8 == 0] = 0
    return np.dstack([v8, v8, v8, a8])


def trim_strip():
    track = _track_cover()
    frames = [None] * 130
    frames[0] = _ring_frame(track, np.zeros_like(track), TRIM_LIT)
    for k in range(1, 65):
        lit = _arc_cover(20.0, 31.0, -(1.0 + 140.0 / 64 * k), 1.0)
        frames[k] = _ring_frame(track, lit, TRIM_LIT)
    frames[65] = frames[0].copy()
    for k in range(1, 65):
        frames[65 + k] = frames[k][:, ::-1].copy()
    return np.concatenate(frames, axis=0)


def ring_strips():
    """ringKnobStrip lights the scale from its start; lowPassKnobStrip is its mirror, frame 59 - k."""
    track = _track_cover()
    ring_lit = [np.zeros_like(track)]
    for k in range(1, 59):
        ring_lit.append(_arc_cover(20.0, 31.5, -141.0, -139.25 + 4.75 * k))
    ring_lit.append(_arc_cover(20.0, 31.5, -141.0, 141.0))
    ring = [_ring_frame(track, l, RING_LIT) for l in ring_lit]
    lp = [_ring_frame(track, ring_lit[59 - k][:, ::-1], LP_LIT) for k in range(60)]
    return np.concatenate(ring, axis=0), np.concatenate(lp, axis=0)


# ----------------------------------------------------------------------------------------------
# keys, lamps, switch window, icons
# ----------------------------------------------------------------------------------------------

AMBER_LIT = (1.00, 0.78, 0.42)
KEY_DARK = (0.17, 0.15, 0.13)


def key(layer, x, y, w, h, label, lit, size, face="Nimbus Sans:bold"):
    """An illuminated push key in a black bezel: dark smoked glass, or glowing warm amber."""
    r = min(w, h) * 0.14
    layer.shadow(rrect(x, y, w, h, r), (x, y, x + w, y + h), 1.5, 2.5, 2.5, 0.7)
    layer.paint(rrect(x, y, w, h, r), lambda xs, ys: np.dstack(
        [0.05 + 0.10 * np.clip((y + h * 0.5 - ys) / h, 0, 1)] * 3), (x, y, x + w, y + h))
    layer.paint(rrect(x + 1, y + 1, w - 2, h - 2, r - 1), (0.03, 0.03, 0.035), (x, y, x + w, y + h))
    i = max(3.0, min(w, h) * 0.075)
    kx, ky, kw, kh = x + i, y + i, w - 2 * i, h - 2 * i
    kr = r * 0.7
    bb = (kx - 1, ky - 1, kx + kw + 1, ky + kh + 1)
    if lit:
        ccx, ccy = kx + kw / 2, ky + kh / 2

        def col(xs, ys):
            d = np.clip(np.hypot((xs - ccx) / (kw * 0.62), (ys - ccy) / (kh * 0.62)), 0, 1.4)
            v = 1.0 - 0.35 * d * d
            return np.dstack([AMBER_LIT[0] * (0.85 + 0.15 * v), AMBER_LIT[1] * v, AMBER_LIT[2] * v * v])
        layer.glow(rrect(kx, ky, kw, kh, kr), bb, max(2.0, i * 0.9), (1.0, 0.55, 0.18), 0.55)
        layer.paint(rrect(kx, ky, kw, kh, kr), col, bb)
        layer.paint(rrect(kx + 1.5, ky + 1.2, kw - 3, kh * 0.35, kr * 0.8), (1, 1, 1), bb, 0.18)
        layer.paint(text(label, kx + kw / 2, ky + kh / 2 + size * 0.36, size, face), (0.36, 0.16, 0.04), bb)
    else:
        layer.paint(rrect(kx, ky, kw, kh, kr), lambda xs, ys: np.dstack([
            KEY_DARK[0] + 0.06 * np.clip((ky + kh - ys) / kh, 0, 1),
            KEY_DARK[1] + 0.05 * np.clip((ky + kh - ys) / kh, 0, 1),
            KEY_DARK[2] + 0.045 * np.clip((ky + kh - ys) / kh, 0, 1)]), bb)
        layer.paint(rrect(kx + 1.5, ky + 1.2, kw - 3, kh * 0.38, kr * 0.8), (1, 1, 1), bb, 0.07)
        layer.paint(text(label, kx + kw / 2, ky + kh / 2 + size * 0.36, size, face), (0.62, 0.58, 0.50), bb)
    # a thin highlight on the key's upper edge
    layer.paint(lambda c: (rrect_path(c, kx + 0.5, ky + 0.5, kw - 1, kh - 1, kr), c.set_line_width(1.0), c.stroke()),
                (1, 1, 1), bb, 0.16 if not lit else 0.30)


def two_frames(fw, fh, draw):
    frames = []
    for top in (True, False):
        lay = Layer(fw, fh, (0, 0, 0), alpha=0.0)
        draw(lay, top)
        frames.append(lay.rgba8())
    return np.concatenate(frames, axis=0)


def key_pair(labels, lit_when_top):
    def draw(lay, top):
        lit_left = lit_when_top == 0 if top else lit_when_top == 1
        key(lay, 3, 3, 80, 80, labels[0], lit_left, 28 if len(labels[0]) == 1 else 22)
        key(lay, 88, 3, 80, 80, labels[1], not lit_left, 28 if len(labels[1]) == 1 else 22)
    return two_frames(171, 87, draw)


def single_key(fw, fh, label, size, inset):
    def draw(lay, top):
        key(lay, inset, inset, fw - 2 * inset, fh - 2 * inset - 1, label, not top, size)
    return two_frames(fw, fh, draw)


def power_lamp():
    def draw(lay, top):
        lit = not top
        c = 40.5
        lay.shadow(circle(c, c, 38), (2, 2, 79, 79), 1.5, 2.5, 2.0, 0.7)
        lay.paint(circle(c, c, 38), lambda xs, ys: np.dstack(
            [0.45 + 0.45 * np.clip(((c - xs) * 0.6 + (c - ys)) / 50 + 0.2, -0.6, 1)] * 3), (0, 0, 81, 81))
        for i in range(48):                                  # knurled chrome bezel
            a0 = i * 2 * math.pi / 48
            lay.paint(lambda cc, a0=a0: (cc.move_to(c, c), cc.arc(c, c, 38, a0, a0 + math.pi / 96), cc.close_path(), cc.fill()),
                      (0, 0, 0), (0, 0, 81, 81), 0.18)
        lay.paint(circle(c, c, 32.5), lambda xs, ys: np.dstack(
            [0.85 - 0.55 * np.clip(((c - xs) * 0.6 + (c - ys)) / 45 + 0.5, 0, 1)] * 3), (0, 0, 81, 81))
        lay.paint(circle(c, c, 28.5), (0.04, 0.02, 0.02), (0, 0, 81, 81))
        jr = 27.0
        if lit:
            lay.glow(circle(c, c, jr), (c - jr, c - jr, c + jr, c + jr), 5.0, (1.0, 0.25, 0.1), 0.5)

            def col(xs, ys):
                d = np.clip(np.hypot(xs - c + 3, ys - c + 3) / jr, 0, 1)
                return np.dstack([1.0 - 0.25 * d, 0.55 * (1 - d) ** 1.5 + 0.06, 0.35 * (1 - d) ** 2.5 + 0.03])
        else:
            def col(xs, ys):
                d = np.clip(np.hypot(xs - c + 4, ys - c + 4) / jr, 0, 1)
                return np.dstack([0.36 - 0.18 * d, np.full_like(d, 0.035), np.full_like(d, 0.03)])
        lay.paint(circle(c, c, jr), col, (0, 0, 81, 81))
        for i in range(8):                                   # jewel facets
            a = i * math.pi / 4
            p1 = polar(c, c, jr * 0.55, math.degrees(a) + 22.5)
            p2 = polar(c, c, jr, math.degrees(a))
            p3 = polar(c, c, jr, math.degrees(a) + 45)
            shade = 0.5 + 0.5 * math.cos(a + math.radians(22.5) + math.pi * 0.25)
            lay.paint(lambda cc, p1=p1, p2=p2, p3=p3: (cc.move_to(*p1), cc.line_to(*p2), cc.line_to(*p3), cc.close_path(), cc.fill()),
                      (1, 1, 1) if shade > 0.5 else (0, 0, 0), (0, 0, 81, 81), 0.10 * abs(shade - 0.5) * 2 + 0.03)
        lay.paint(lambda cc: (cc.save(), cc.translate(c - 9, c - 11), cc.scale(1.0, 0.6), cc.arc(0, 0, 8, 0, 2 * math.pi), cc.restore(), cc.fill()),
                  (1, 1, 1), (0, 0, 81, 81), 0.55 if not lit else 0.75)
        lay.paint(circle(c + 10, c + 11, 2.5), (1, 1, 1), (0, 0, 81, 81), 0.25)
    return two_frames(81, 81, draw)


def bias_window():
    """A slotted window with a lit flag: at the top when on, at the bottom when off."""
    def draw(lay, top):
        lay.shadow(rrect(2, 2, 76, 101, 9), (2, 2, 78, 103), 1.5, 2.5, 2.5, 0.7)
        lay.paint(rrect(2, 2, 76, 101, 9), lambda xs, ys: np.dstack(
            [0.50 + 0.30 * np.clip((53 - ys) / 60 + (40 - xs) / 120, -1, 1)] * 3), (0, 0, 80, 106))
        lay.paint(rrect(5, 5, 70, 95, 7), (0.09, 0.09, 0.10), (0, 0, 80, 106))
        lay.paint(rrect(12, 12, 56, 81, 4), (0.015, 0.015, 0.02), (0, 0, 80, 106))
        fy = 16 if top else 52
        lay.glow(rrect(16, fy, 48, 37, 3), (16, fy, 64, fy + 37), 3.0, (1.0, 0.55, 0.2), 0.45)
        lay.paint(rrect(16, fy, 48, 37, 3), lambda xs, ys: np.dstack([
            np.full_like(xs, AMBER_LIT[0]), AMBER_LIT[1] - 0.12 * np.abs(ys - fy - 18) / 18,
            AMBER_LIT[2] - 0.15 * np.abs(ys - fy - 18) / 18]), (0, 0, 80, 106))
        for i in range(4):
            yy = fy + 8 + i * 7
            lay.paint(lambda c, yy=yy: (c.rectangle(22, yy, 36, 1.6), c.fill()), (0.55, 0.30, 0.08), (0, 0, 80, 106), 0.55)
        lay.paint(lambda c: (c.move_to(12, 12), c.line_to(68, 12), c.line_to(12, 60), c.close_path(), c.fill()),
                  (1, 1, 1), (0, 0, 80, 106), 0.06)
    return two_frames(80, 106, draw)


ICON_DIM = (0.56, 0.54, 0.49)
ICON_BRIGHT = (1.0, 0.96, 0.86)


def icon(shape, glow):
    def draw(lay, top):
        colour = ICON_DIM if top else ICON_BRIGHT
        if not top and glow:
            lay.glow(shape, (6, 6, 54, 54), 2.5, (1.0, 0.8, 0.5), 0.30)
        lay.paint(shape, colour, (0, 0, 60, 60))
    return two_frames(60, 60, draw)


def floppy(c):
    c.set_fill_rule(cairo.FILL_RULE_EVEN_ODD)
    c.move_to(10, 10)
    c.line_to(43, 10)
    c.line_to(50, 17)
    c.line_to(50, 50)
    c.line_to(10, 50)
    c.close_path()
    rrect_path(c, 18, 10, 22, 13, 1)               # shutter
    rrect_path(c, 16, 30, 28, 16, 2)               # label
    c.fill()
    c.set_fill_rule(cairo.FILL_RULE_WINDING)
    c.rectangle(32, 12.5, 5, 8.5)
    c.fill()


def bin_icon(c):
    c.set_fill_rule(cairo.FILL_RULE_EVEN_ODD)
    c.rectangle(11, 14, 38, 5)
    c.rectangle(24, 9, 12, 5)
    c.fill()
    c.move_to(14, 22)
    c.line_to(46, 22)
    c.line_to(43, 51)
    c.line_to(17, 51)
    c.close_path()
    for x in (21.5, 28.5, 35.5):
        c.rectangle(x, 26, 3, 21)
    c.fill()


def chevron(direction):
    def d(c):
        s = 1 if direction > 0 else -1
        c.move_to(30 - 9 * s, 13)
        c.line_to(30 + 9 * s, 30)
        c.line_to(30 - 9 * s, 47)
        c.set_line_width(7.5)
        c.set_line_join(cairo.LINE_JOIN_MITER)
        c.set_line_cap(cairo.LINE_CAP_BUTT)
        c.stroke()
    return d


# ----------------------------------------------------------------------------------------------
# meters
# ----------------------------------------------------------------------------------------------

def valve_frames():
    fw, fh = 302, 438
    cx = fw / 2
    base = Layer(fw, fh)
    ys, xs = np.mgrid[0:fh, 0:fw].astype(np.float32) + 0.5
    vign = np.clip(1 - ((xs - cx) / fw) ** 2 * 1.2 - ((ys - fh / 2) / fh) ** 2 * 1.2, 0, 1)
    base.rgb[:] = (0.035 * vign + 0.012)[..., None] * np.array([1.0, 0.98, 1.0], np.float32)
    rng = np.random.default_rng(11)
    base.rgb += rng.normal(0, 0.004, (fh, fw, 1)).astype(np.float32)
    gx0, gx1, gy0, gy1 = cx - 74, cx + 74, 34, 376       # glass envelope
    env = lambda c: (rrect_path(c, gx0, gy0, gx1 - gx0, gy1 - gy0 + 30, 74), c.fill())
    # the socket and base
    base.shadow(rrect(cx - 92, 362, 184, 60, 8), (cx - 92, 362, cx + 92, 422), 0, 4, 6, 0.8)
    base.paint(rrect(cx - 92, 362, 184, 60, 8), lambda X, Y: np.dstack(
        [0.16 + 0.10 * np.clip((392 - Y) / 30, -1, 1)] * 3), (0, 0, fw, fh))
    base.paint(rrect(cx - 78, 350, 156, 40, 10), lambda X, Y: np.dstack(
        [0.07 + 0.06 * np.clip((X - cx) / -78, -1, 1) * 0.5 + 0.03] * 3), (0, 0, fw, fh))
    # inside the glass: dark, with the electrode structure
    base.paint(env, (0.045, 0.045, 0.05), (0, 0, fw, fh), 0.8)
    for sx in (-46, 46):                                 # support rods
        base.paint(lambda c, sx=sx: (c.rectangle(cx + sx - 1.5, 92, 3, 262), c.fill()), (0.30, 0.30, 0.31), (0, 0, fw, fh))
    base.paint(lambda c: (c.rectangle(cx - 60, 128, 120, 7), c.fill()), (0.40, 0.39, 0.36), (0, 0, fw, fh))   # micas
    base.paint(lambda c: (c.rectangle(cx - 60, 300, 120, 7), c.fill()), (0.40, 0.39, 0.36), (0, 0, fw, fh))
    for sx in (-1, 1):                                   # anode plates with their ribs
        x0 = cx + sx * 12 if sx > 0 else cx - 50
        base.paint(lambda c, x0=x0: (c.rectangle(x0, 138, 38, 160), c.fill()), lambda X, Y: np.dstack(
            [0.14 + 0.05 * np.sin((X - cx) * 0.35) ** 2 + 0.03 * np.clip((220 - Y) / 80, -1, 1)] * 3), (0, 0, fw, fh))
        for yy in (160, 218, 276):
            base.paint(lambda c, x0=x0, yy=yy: (c.rectangle(x0, yy, 38, 2), c.fill()), (0.24, 0.24, 0.25), (0, 0, fw, fh))
    base.paint(lambda c: (c.rectangle(cx - 12, 138, 24, 160), c.fill()), (0.015, 0.012, 0.01), (0, 0, fw, fh))
    base.paint(lambda c: (c.rectangle(cx - 3, 136, 6, 164), c.fill()), (0.20, 0.17, 0.14), (0, 0, fw, fh))  # cathode
    # getter flash on the dome
    base.paint(lambda c: (c.save(), c.translate(cx, 62), c.scale(1.0, 0.45), c.arc(0, 0, 62, 0, 2 * math.pi), c.restore(), c.fill()),
               lambda X, Y: np.dstack([0.10 + 0.08 * np.clip((cx - X) / 60, -1, 1)] * 3), (0, 0, fw, fh), 0.9)
    # glass edges and reflections
    base.paint(lambda c: (rrect_path(c, gx0, gy0, gx1 - gx0, gy1 - gy0 + 30, 74), c.set_line_width(2.0), c.stroke()),
               (0.55, 0.56, 0.60), (0, 0, fw, fh), 0.55)
    base.paint(lambda c: (c.rectangle(gx0 + 10, 112, 8, 230), c.fill()), (1, 1, 1), (0, 0, fw, fh), 0.10)
    base.paint(lambda c: (c.rectangle(gx0 + 20, 120, 3, 210), c.fill()), (1, 1, 1), (0, 0, fw, fh), 0.08)
    base.paint(lambda c: (c.rectangle(gx1 - 16, 120, 4, 210), c.fill()), (1, 1, 1), (0, 0, fw, fh), 0.06)
    base.paint(lambda c: (c.save(), c.translate(cx - 32, 64), c.rotate(-0.6), c.scale(1.0, 0.42), c.arc(0, 0, 18, 0, 2 * math.pi), c.restore(), c.fill()),
               (1, 1, 1), (0, 0, fw, fh), 0.16)
    for i in range(7):                                   # pins
        px = cx - 54 + i * 18
        base.paint(lambda c, px=px: (c.rectangle(px - 2, 420, 4, 12), c.fill()), (0.55, 0.52, 0.45), (0, 0, fw, fh))
    # light sources: the hot cathode in the slot, a warm halo and, higher up, a violet fluorescence
    warm = Layer(fw, fh)
    warm.paint(lambda c: (c.rectangle(cx - 3, 140, 6, 156), c.fill()), (1.0, 1.0, 1.0))
    core = warm.rgb[..., 0].copy()
    halo = blur(core, 6) * 2.2
    wide = blur(core, 26) * 4.0
    plate_edge = Layer(fw, fh)
    for x0 in (cx - 13, cx + 11):
        plate_edge.paint(lambda c, x0=x0: (c.rectangle(x0, 140, 2, 156), c.fill()), (1, 1, 1))
    violet = blur(plate_edge.rgb[..., 0], 9) * 1.6
    inside = mask(fw, fh, env)
    orange = np.array([1.0, 0.42, 0.10], np.float32)
    amber = np.array([1.0, 0.70, 0.35], np.float32)
    blue = np.array([0.35, 0.30, 1.0], np.float32)
    frames = []
    for k in range(64):
        t = k / 63.0
        g = base.rgb.copy()
        lit = (core * (0.25 * t + 0.85 * t ** 1.5))[..., None] * amber * 1.3
        lit += (halo * (0.9 * t ** 1.2))[..., None] * orange
        lit += (wide * (0.55 * t ** 1.4) * (0.4 + 0.6 * inside))[..., None] * orange
        lit += (violet * 0.8 * t ** 2.5 * inside)[..., None] * blue
        g = g * (1 + 2.5 * (halo + wide)[..., None] * t) + lit
        frames.append(np.clip(np.rint(g * 255), 0, 255).astype(np.uint8))
    return np.concatenate(frames, axis=0)


def ladder_frames():
    fw, fh, rungs = 71, 364, 16
    base = Layer(fw, fh)
    ys, xs = np.mgrid[0:fh, 0:fw].astype(np.float32) + 0.5
    base.rgb[:] = (0.030 + 0.012 * np.clip(1 - np.abs(xs - 35.5) / 35.5, 0, 1))[..., None]
    colours = []
    for j in range(rungs):
        if j >= 14:
            colours.append((1.0, 0.20, 0.12))
        elif j >= 10:
            colours.append((1.0, 0.70, 0.18))
        else:
            colours.append((0.45, 1.0, 0.30))
    pitch = 21.5
    lamp = []
    for j in range(rungs):
        y0 = fh - 12 - (j + 1) * pitch + 3.5
        lamp.append((13.0, y0, 45.0, pitch - 6.0))
        base.paint(rrect(12, y0 - 1, 47, pitch - 4, 3.5), (0.0, 0.0, 0.0), (0, 0, fw, fh), 0.8)
        dark = tuple(0.10 + 0.10 * c for c in colours[j])
        base.paint(rrect(13, y0, 45, pitch - 6, 3), dark, (0, 0, fw, fh))
        base.paint(rrect(14.5, y0 + 1, 42, (pitch - 6) * 0.4, 2), (1, 1, 1), (0, 0, fw, fh), 0.06)
    for x in (7, 64):
        base.paint(lambda c, x=x: (c.rectangle(x - 0.5, 8, 1, fh - 16), c.fill()), (0.25, 0.24, 0.22), (0, 0, fw, fh), 0.6)
    lit_m = [mask(fw, fh, rrect(*lamp[j], 3)) for j in range(rungs)]
    glow_m = [blur(m, 4.0) for m in lit_m]
    frames = []
    for k in range(64):
        level = k * rungs / 63.0
        g = base.rgb.copy()
        for j in range(rungs):
            b = min(1.0, max(0.0, level - j))
            if b <= 0:
                continue
            col = np.array(colours[j], np.float32)
            hot = np.array([1.0, 1.0, 0.9], np.float32)
            g += (glow_m[j] * 0.55 * b)[..., None] * col
            face = (0.65 * col + 0.35 * hot) * (0.25 + 0.75 * b)
            g = g * (1 - (lit_m[j] * b)[..., None]) + (lit_m[j] * b)[..., None] * face
        frames.append(np.clip(np.rint(g * 255), 0, 255).astype(np.uint8))
    return np.concatenate(frames, axis=0)


# ----------------------------------------------------------------------------------------------
# the panel
# ----------------------------------------------------------------------------------------------

TOP_H = 112          # top bar 0..112, chrome strip, transport deck, chrome strip, control panel
DECK0, DECK1 = 120, 704
CTRL0 = 712


def screw(p, x, y, r=6.5, slot_deg=30.0):
    b = (x - r - 4, y - r - 4, x + r + 6, y + r + 6)
    p.shadow(circle(x, y, r), b, 1.0, 1.6, 1.4, 0.7)
    p.paint(circle(x, y, r), lambda X, Y: np.dstack(
        [0.62 + 0.30 * np.clip(((x - X) + (y - Y)) / (1.6 * r), -1, 1)] * 3), b)
    p.paint(circle(x, y, r - 1.2), lambda X, Y: np.dstack(
        [0.55 + 0.22 * np.clip(((x - X) + (y - Y)) / (1.6 * r), -1, 1)] * 3), b)
    a = math.radians(slot_deg)
    dx, dy = math.cos(a) * (r - 1.5), math.sin(a) * (r - 1.5)
    p.paint(lambda c: (c.move_to(x - dx + 0.5, y - dy + 0.6), c.line_to(x + dx + 0.5, y + dy + 0.6), c.set_line_width(1.6), c.stroke()), (1, 1, 1), b, 0.4)
    p.paint(lambda c: (c.move_to(x - dx, y - dy), c.line_to(x + dx, y + dy), c.set_line_width(1.7), c.stroke()), (0.12, 0.12, 0.13), b)


def print_label(p, s, x, y, size, colour=CREAM, face="Nimbus Sans:bold", align="c", track=1.5):
    """Screen print on the enamel: flat ink with a hint of ink body."""
    b = text_box(s, x, y, size, face, align, track)
    p.paint(text(s, x + 0.4, y + 0.6, size, face, align, track), (0, 0, 0), b, 0.35)
    p.paint(text(s, x, y, size, face, align, track), colour, b)


def engrave_label(p, s, x, y, size, face="Nimbus Sans:bold", align="c", track=1.5):
    """Engraved and black-filled in the aluminium: a bright lower lip, dark fill."""
    b = text_box(s, x, y, size, face, align, track)
    p.paint(text(s, x + 0.6, y + 0.9, size, face, align, track), (1, 1, 1), b, 0.55)
    p.paint(text(s, x - 0.3, y - 0.4, size, face, align, track), (0, 0, 0), b, 0.35)
    p.paint(text(s, x, y, size, face, align, track), INK, b)


def scale(p, cx, cy, r0, r1, n, numbers=None, num_r=None, num_size=13, minor=0, colour=CREAM):
    """Tick marks over the knob's sweep (-133 to +133 degrees), optional numbers at the majors."""
    b = (cx - r1 - 40, cy - r1 - 40, cx + r1 + 40, cy + r1 + 40)
    for i in range((n - 1) * (minor + 1) + 1):
        a = -SWEEP + 2 * SWEEP * i / ((n - 1) * (minor + 1))
        major = i % (minor + 1) == 0
        rr0 = r0 if major else r0 + (r1 - r0) * 0.45
        x0, y0 = polar(cx, cy, rr0, a)
        x1, y1 = polar(cx, cy, r1, a)
        lw = 2.2 if major else 1.3
        p.paint(lambda c, x0=x0, y0=y0, x1=x1, y1=y1, lw=lw: (c.move_to(x0, y0), c.line_to(x1, y1), c.set_line_width(lw), c.set_line_cap(cairo.LINE_CAP_ROUND), c.stroke()),
                colour, b)
    if numbers:
        for i, s in enumerate(numbers):
            a = -SWEEP + 2 * SWEEP * i / (len(numbers) - 1)
            x, y = polar(cx, cy, num_r, a)
            print_label(p, s, x, y + num_size * 0.36, num_size, colour, track=0.0)


def reel(p, cx, cy, R, pack_r, rot, seed):
    hub_r = 62.0
    b = (cx - R - 2, cy - R - 2, cx + R + 2, cy + R + 2)
    p.shadow(circle(cx, cy, R), b, 7, 12, 9, 0.55)
    p.paint(circle(cx, cy, R), (0.10, 0.10, 0.105), b)                # the far flange, in shade
    rng = np.random.default_rng(seed)
    layers = blur(rng.normal(0, 1, int(R * 3)).astype(np.float32), 0.8, axes=(0,))

    def tape(X, Y):
        r = np.hypot(X - cx, Y - cy)
        v = np.interp(r * 3, np.arange(layers.size), layers) * 0.018
        sheen = 0.04 * np.clip(((cx - X) + (cy - Y)) / R, -1, 1)
        return np.dstack([0.25 + v + sheen, 0.15 + v * 0.8 + sheen * 0.7, 0.085 + v * 0.5 + sheen * 0.5])
    p.paint(ring(cx, cy, hub_r - 4, pack_r), tape, b)
    p.paint(lambda c: (c.arc(cx, cy, pack_r - 0.5, 0, 2 * math.pi), c.set_line_width(1.2), c.stroke()), (0.45, 0.33, 0.22), b, 0.5)
    size = int(2 * R + 6) | 1
    tex = spun_metal(size, R, seed + 1, base=0.66, light_deg=-35.0, contrast=0.16)
    ox, oy = cx - size / 2, cy - size / 2

    def metal(X, Y):
        ix = np.clip((X - ox).astype(np.int32), 0, size - 1)
        iy = np.clip((Y - oy).astype(np.int32), 0, size - 1)
        return tex[iy, ix]

    def window_path(c, a0):
        w0, w1 = 74.0, R - 26.0
        span = 62.0
        c.new_sub_path()
        c.arc(cx, cy, w1, math.radians(a0 - span / 2), math.radians(a0 + span / 2))
        c.arc_negative(cx, cy, w0, math.radians(a0 + span / 2 - 14), math.radians(a0 - span / 2 + 14))
        c.close_path()

    def flange(c):
        c.set_fill_rule(cairo.FILL_RULE_EVEN_ODD)
        c.arc(cx, cy, R, 0, 2 * math.pi)
        for i in range(3):
            window_path(c, rot + 120 * i)
        c.new_sub_path()
        c.arc(cx, cy, 30, 0, 2 * math.pi)
        c.fill()
    # the flange's shadow into the windows, then the flange
    p.shadow(flange, b, 3, 5, 4, 0.6)
    p.paint(flange, metal, b)
    for i in range(3):                                                 # window edges: lit lower lip
        p.paint(lambda c, i=i: (window_path(c, rot + 120 * i), c.set_line_width(1.4), c.stroke()), (0.92, 0.92, 0.94), b, 0.45)
    p.paint(lambda c: (c.arc(cx, cy, R - 1.0, 0, 2 * math.pi), c.set_line_width(2.0), c.stroke()), (0.95, 0.95, 0.97), b, 0.5)
    p.paint(lambda c: (c.arc(cx, cy, R - 9.0, 0, 2 * math.pi), c.set_line_width(1.0), c.stroke()), (0, 0, 0), b, 0.18)
    # hub: black centre with three drive slots and a chrome spindle cap
    hb = (cx - hub_r, cy - hub_r, cx + hub_r, cy + hub_r)
    p.shadow(circle(cx, cy, 34), hb, 2, 3, 3, 0.6)
    p.paint(circle(cx, cy, 34), lambda X, Y: np.dstack([0.09 + 0.07 * np.clip(((cx - X) + (cy - Y)) / 50, -1, 1)] * 3), hb)
    for i in range(3):
        a = rot + 60 + 120 * i
        x, y = polar(cx, cy, 24, a)
        p.paint(circle(x, y, 5.5), (0.02, 0.02, 0.02), hb)
    p.paint(circle(cx, cy, 14), lambda X, Y: np.dstack([0.55 + 0.35 * np.clip(((cx - X) + (cy - Y)) / 20, -1, 1)] * 3), hb)
    p.paint(circle(cx, cy, 4), (0.15, 0.15, 0.16), hb)


def roller(p, x, y, r):
    b = (x - r - 3, y - r - 3, x + r + 3, y + r + 3)
    p.shadow(circle(x, y, r), b, 3, 5, 4, 0.6)
    p.paint(circle(x, y, r), lambda X, Y: np.dstack([0.55 + 0.35 * np.clip(((x - X) + (y - Y)) / (1.4 * r), -1, 1)] * 3), b)
    p.paint(circle(x, y, r * 0.62), lambda X, Y: np.dstack([0.40 + 0.30 * np.clip(((X - x) + (Y - y)) / (1.4 * r), -1, 1)] * 3), b)
    p.paint(circle(x, y, r * 0.25), (0.12, 0.12, 0.13), b)


def tangent(c0, r0, c1, r1, side):
    """Outer tangent line between two circles; side picks which of the two."""
    (x0, y0), (x1, y1) = c0, c1
    dx, dy = x1 - x0, y1 - y0
    d = math.hypot(dx, dy)
    a = math.atan2(dy, dx)
    b = math.acos((r0 - r1) / d)
    t = a + side * b
    return (x0 + r0 * math.cos(t), y0 + r0 * math.sin(t)), (x1 + r1 * math.cos(t), y1 + r1 * math.sin(t))


def bezel(p, x, y, w, h, r, t=6.0):
    """A chrome frame around a window (x, y, w, h), drawn outside it."""
    b = (x - t - 12, y - t - 12, x + w + t + 12, y + h + t + 12)
    p.shadow(rrect(x - t, y - t, w + 2 * t, h + 2 * t, r + t), b, 2, 4, 4, 0.55)
    p.paint(rrect_frame(x - t, y - t, w + 2 * t, h + 2 * t, r + t, t), lambda X, Y: np.dstack(
        [0.58 + 0.32 * np.clip(((x + w / 2 - X) * 0.3 + (y + h / 2 - Y)) / (h / 2 + t), -1, 1)] * 3), b)
    p.paint(rrect_frame(x - 1.5, y - 1.5, w + 3, h + 3, r + 1.5, 1.5), (0.05, 0.05, 0.05), b)


def recess(p, x, y, w, h, r, depth=0.5):
    """A soft shadow ring where a control sits in the panel."""
    b = (x - 10, y - 10, x + w + 10, y + h + 10)
    p.shadow(rrect(x - 2, y - 2, w + 4, h + 4, r), b, 0, 0, 3.0, depth)


def badge(p, cx, cy, w, h):
    x, y = cx - w / 2, cy - h / 2
    b = (x - 12, y - 12, x + w + 14, y + h + 16)
    p.shadow(rrect(x, y, w, h, 10), b, 2, 4, 4, 0.6)
    p.paint(rrect(x, y, w, h, 10), lambda X, Y: np.dstack(
        [0.62 + 0.33 * np.clip(((cx - X) * 0.15 + (cy - Y)) / (h / 2), -1, 1)] * 3), b)
    p.paint(rrect(x + 4, y + 4, w - 8, h - 8, 7), lambda X, Y: np.dstack([
        0.05 + 0.05 * np.clip((cy - Y) / h + 0.5, 0, 1), 0.05 + 0.045 * np.clip((cy - Y) / h + 0.5, 0, 1),
        0.06 + 0.05 * np.clip((cy - Y) / h + 0.5, 0, 1)]), b)
    face = "URW Gothic:bold"
    size = h * 0.62
    base_y = cy + size * 0.35
    p.paint(text("Zembrik", cx + 0.8, base_y + 1.2, size, face, track=3.0), (0, 0, 0), b, 0.8)

    def chrome(X, Y):
        t = np.clip((Y - (base_y - size * 0.75)) / (size * 0.8), 0, 1)
        v = 0.96 - 0.55 * t + 0.35 * np.clip((t - 0.55) * 3, 0, 1)
        return np.dstack([v, v, v * 1.02])
    p.paint(text("Zembrik", cx, base_y, size, face, track=3.0), chrome, b)
    p.paint(lambda c: (rrect_path(c, x + 4.5, y + 4.5, w - 9, h - 9, 7), c.set_line_width(1.0), c.stroke()), (0.8, 0.7, 0.45), b, 0.5)


def panel(meters):
    """The whole face; meters maps a RECT name to the picture (frame 0) shown in that window."""
    p = Layer(W, H)
    ys = np.arange(H, dtype=np.float32)[:, None] + 0.5
    xs = np.arange(W, dtype=np.float32)[None, :] + 0.5
    # top bar and control panel: dark speckled enamel; transport deck: brushed aluminium
    enamel = speckled_paint(H, W, 1)
    p.rgb[:] = enamel
    deck = brushed_metal(DECK1 - DECK0, W, 2, base=0.66)
    p.rgb[DECK0:DECK1] = deck
    light = (1.0 + 0.10 * np.clip(1 - xs / W, 0, 1) - 0.06 * np.clip(ys / H, 0, 1)
             + 0.05 * np.exp(-(((xs - 560) / 700) ** 2 + ((ys - 300) / 500) ** 2)))
    p.rgb *= light[..., None]
    ctrl_light = 1.0 + 0.10 * np.exp(-((ys - CTRL0) / 90.0) ** 2) * (ys > CTRL0)
    p.rgb *= ctrl_light[..., None]
    # chrome strips between the three fields, with their shadows
    for y0, y1 in ((TOP_H, DECK0), (DECK1, CTRL0)):
        p.shadow(lambda c, y0=y0, y1=y1: (c.rectangle(-10, y0, W + 20, y1 - y0), c.fill()), (0, y0, W, y1), 0, 3, 3, 0.6)
        p.paint(lambda c, y0=y0, y1=y1: (c.rectangle(0, y0, W, y1 - y0), c.fill()), lambda X, Y, y0=y0, y1=y1: np.dstack(
            [0.50 + 0.45 * np.clip(np.sin(np.clip((Y - y0) / (y1 - y0), 0, 1) * math.pi), 0, 1) ** 0.6 - 0.15 * ((Y - y0) / (y1 - y0))] * 3), (0, y0 - 1, W, y1 + 1))
        p.paint(lambda c, y0=y0: (c.rectangle(0, y0, W, 1), c.fill()), (0, 0, 0), (0, y0, W, y0 + 1), 0.5)
    # panel edge
    p.paint(lambda c: (c.set_fill_rule(cairo.FILL_RULE_EVEN_ODD), c.rectangle(0, 0, W, H), c.rectangle(3, 3, W - 6, H - 6), c.fill()), (0, 0, 0), None, 0.5)

    # ---- top bar -------------------------------------------------------------------------
    for name, label in (("hp", "HIGH PASS"), ("lp", "LOW PASS"), ("intrim", "IN"), ("outtrim", "OUT"), ("drymix", "MIX")):
        x, y, w, h = RECT[name]
        cx, cy = x + w / 2, y + h / 2
        rr = w / 64 * 31.5
        p.paint(circle(cx, cy, rr + 1.5), (0.0, 0.0, 0.0), (cx - rr - 3, cy - rr - 3, cx + rr + 3, cy + rr + 3), 0.35)
        cap = w / 64 * 17.5                                             # the fixed knob inside the ring
        b = (cx - rr, cy - rr, cx + rr + 3, cy + rr + 3)
        p.shadow(circle(cx, cy, cap), b, 1.0, 1.8, 1.5, 0.8)
        p.paint(circle(cx, cy, cap), lambda X, Y, cx=cx, cy=cy, cap=cap: np.dstack(
            [0.20 + 0.20 * np.clip(((cx - X) * 0.6 + (cy - Y)) / cap, -1, 1)] * 3), b)
        p.paint(circle(cx, cy, cap - 1.6), lambda X, Y, cx=cx, cy=cy, cap=cap: np.dstack(
            [0.09 + 0.07 * np.clip(((cx - X) * 0.4 + (cy - Y)) / cap + 0.3, -1, 1)] * 3), b)
        p.paint(circle(cx - cap * 0.3, cy - cap * 0.35, cap * 0.35), (1, 1, 1), b, 0.07)
        if " " in label:
            print_label(p, label, cx, y + h + 17, 12.0, face="Nimbus Sans Narrow:bold", track=0.6)
        else:
            print_label(p, label, cx, y + h + 17, 11.5, track=1.6)
    # preset window
    x, y, w, h = RECT["preset"]
    bezel(p, x, y, w, h, 6, 5)

    def lcd(X, Y):
        v = 0.030 + 0.020 * np.clip((Y - y) / h, 0, 1)
        return np.dstack([v * 0.95, v, v * 1.1])
    p.paint(rrect(x, y, w, h, 6), lcd, (x, y, x + w, y + h))
    p.paint(lambda c: (c.move_to(x + 6, y), c.line_to(x + w * 0.55, y), c.line_to(x + w * 0.30, y + h * 0.45), c.line_to(x + 6, y + h * 0.45), c.close_path(), c.fill()),
            (1, 1, 1), (x, y, x + w, y + h), 0.035)
    p.inner_shadow(rrect(x, y, w, h, 6), (x, y, x + w, y + h), 0, 3, 4, 0.9)
    # maker's logo in the bar, between the filter knobs and the preset window
    lx = 455
    print_label(p, "Fenwardine", lx, 70, 44, (0.90, 0.84, 0.68), face="Z003", track=0.0)
    p.paint(lambda c: (c.move_to(lx - 118, 80), c.line_to(lx + 118, 80), c.set_line_width(1.2), c.stroke()), (0.90, 0.84, 0.68), (lx - 130, 76, lx + 130, 84), 0.6)
    print_label(p, "PROFESSIONAL TAPE MACHINES", lx, 97, 9.5, (0.72, 0.69, 0.60), track=2.6)
    # preset buttons' field
    for name in ("previous", "next", "save", "delete"):
        x, y, w, h = RECT[name]
        recess(p, x + 2, y + 2, 42, 42, 8, 0.35)
    print_label(p, "PRESET", (1068 + 1156) / 2, 92, 9.5, (0.72, 0.69, 0.60), track=1.6)
    print_label(p, "STORE", (1190 + 1280) / 2, 92, 9.5, (0.72, 0.69, 0.60), track=1.6)
    for sx, sy in ((16, 16), (W - 16, 16), (16, TOP_H - 16), (W - 16, TOP_H - 16)):
        screw(p, sx, sy, 6.0, 35 + sx % 50)
    print_label(p, "STEREO", 1632, 50, 13, (0.72, 0.69, 0.60), track=4.0)
    print_label(p, "TAPE PROCESSOR", 1632, 70, 10.5, (0.72, 0.69, 0.60), track=2.4)

    # ---- transport deck ------------------------------------------------------------------
    lc, rc = (420.0, 408.0), (1352.0, 408.0)
    gl, gr = (655.0, 668.0), (1117.0, 668.0)
    roller_r = 15.0
    pack_l, pack_r = 180.0, 118.0
    tape_col = (0.22, 0.14, 0.08)
    for (c0, r0, c1, r1, side) in ((lc, pack_l, gl, roller_r, -1), (gr, roller_r, rc, pack_r, -1)):
        a, bpt = tangent(c0, r0, c1, r1, side)
        p.shadow(lambda c, a=a, bpt=bpt: (c.move_to(*a), c.line_to(*bpt), c.set_line_width(5), c.stroke()),
                 (min(a[0], bpt[0]), min(a[1], bpt[1]), max(a[0], bpt[0]), max(a[1], bpt[1])), 2, 4, 3, 0.45)
    p.shadow(lambda c: (c.rectangle(gl[0], gl[1] + roller_r - 2.5, gr[0] - gl[0], 5), c.fill()), (gl[0], gl[1] + 10, gr[0], gl[1] + 20), 2, 4, 3, 0.45)
    for (c0, r0, c1, r1, side) in ((lc, pack_l, gl, roller_r, -1), (gr, roller_r, rc, pack_r, -1)):
        a, bpt = tangent(c0, r0, c1, r1, side)
        p.paint(lambda c, a=a, bpt=bpt: (c.move_to(*a), c.line_to(*bpt), c.set_line_width(5), c.stroke()), tape_col,
                (min(a[0], bpt[0]) - 5, min(a[1], bpt[1]) - 5, max(a[0], bpt[0]) + 5, max(a[1], bpt[1]) + 5))
    p.paint(lambda c: (c.rectangle(gl[0], gl[1] + roller_r - 2.5, gr[0] - gl[0], 5), c.fill()), tape_col, (gl[0], gl[1], gr[0], gl[1] + 30))
    reel(p, *lc, 222.0, pack_l, 18.0, 5)
    reel(p, *rc, 222.0, pack_r, 71.0, 6)
    roller(p, *gl, roller_r)
    roller(p, *gr, roller_r)
    # head cover with the model badge
    hx0, hx1, hy0, hy1 = 712.0, 1060.0, 618.0, 695.0
    p.shadow(rrect(hx0, hy0, hx1 - hx0, hy1 - hy0, 10), (hx0, hy0, hx1, hy1), 3, 6, 6, 0.6)
    p.paint(rrect(hx0, hy0, hx1 - hx0, hy1 - hy0, 10), lambda X, Y: np.dstack(
        [0.17 + 0.10 * np.clip((hy0 + 20 - Y) / 30, -1, 1)] * 3), (hx0, hy0, hx1, hy1))
    p.paint(lambda c: (rrect_path(c, hx0 + 0.5, hy0 + 0.5, hx1 - hx0 - 1, hy1 - hy0 - 1, 10), c.set_line_width(1.2), c.stroke()), (1, 1, 1), (hx0, hy0, hx1, hy1), 0.25)
    badge(p, (hx0 + hx1) / 2, (hy0 + hy1) / 2 + 1, 230, 54)
    # meter windows
    vx, vy, vw, vh = RECT["valve"]
    bezel(p, vx, vy, vw, vh, 4, 7)
    lx_, ly_, lw_, lh_ = RECT["ladder"]
    bezel(p, lx_, ly_, lw_, lh_, 3, 6)
    for name, pic in meters.items():
        x, y, w, h = RECT[name]
        p.rgb[y:y + h, x:x + w] = pic.astype(np.float32) / 255.0
    engrave_label(p, "LEVEL", lx_ + lw_ / 2, ly_ + lh_ + 26, 11.5, track=2.0)
    for sx, sy in ((18, DECK0 + 18), (W - 18, DECK0 + 18), (18, DECK1 - 18), (W - 18, DECK1 - 18)):
        screw(p, sx, sy, 6.5, 20 + sy % 40)

    # ---- control panel -------------------------------------------------------------------
    dx, dy = RECT["drive"][0] + DRIVE_KNOB["centre"][0], RECT["drive"][1] + DRIVE_KNOB["centre"][1]
    scale(p, dx, dy, 91, 101, 11, [str(i) for i in range(11)], 115, 14, minor=1)
    print_label(p, "DRIVE", dx, 1012, 17, track=4.0)
    for name, spec, label in (("lf", LF_KNOB, "LOW"), ("hf", HF_KNOB, "HIGH")):
        x, y, w, h = RECT[name]
        cx, cy = x + spec["centre"][0], y + spec["centre"][1]
        scale(p, cx, cy, 36, 41.5, 11)
        for s, a in (("\u2013", -SWEEP), ("+", SWEEP)):
            tx, ty = polar(cx, cy, 50, a)
            print_label(p, s, tx, ty + 5, 14, track=0.0)
        print_label(p, label, cx, 797, 13, track=2.4)
    print_label(p, "EQ", (1036 + 1141) / 2, 930, 11, (0.72, 0.69, 0.60), track=3.0)
    p.paint(lambda c: (c.move_to(1010, 926), c.line_to(1070, 926), c.move_to(1108, 926), c.line_to(1168, 926), c.set_line_width(1.1), c.stroke()),
            (0.72, 0.69, 0.60), (1000, 920, 1180, 932))
    # switches and lamp: recessed seats and their legends
    for name in ("bias", "fastSlow", "track", "again", "ultra", "power"):
        x, y, w, h = RECT[name]
        recess(p, x, y, w, h, 10 if name != "power" else 40, 0.45)
    x, y, w, h = RECT["bias"]
    print_label(p, "BIAS", x + w / 2, y - 14, 13, track=2.4)
    print_label(p, "ON", x + w + 8, y + 36, 10.5, align="l", track=1.2)
    print_label(p, "OFF", x + w + 8, y + 78, 10.5, align="l", track=1.2)
    x, y, w, h = RECT["again"]
    print_label(p, "AUTO GAIN", x + w / 2, y - 14, 13, track=2.0)
    x, y, w, h = RECT["fastSlow"]
    print_label(p, "SPEED", x + w / 2, y - 14, 13, track=2.4)
    print_label(p, "15 IPS", x + 43, y + h + 15, 10.5, track=1.2)
    print_label(p, "7\u00bd IPS", x + 128, y + h + 15, 10.5, track=1.2)
    x, y, w, h = RECT["track"]
    print_label(p, "2 TRACK", x + w / 2, y - 14, 13, track=2.4)
    x, y, w, h = RECT["ultra"]
    print_label(p, "ULTRA", x + w + 12, y + h / 2 + 5, 13, align="l", track=2.4)
    x, y, w, h = RECT["power"]
    print_label(p, "POWER", x + w / 2, y - 14, 13, track=2.4)
    for sx, sy in ((18, CTRL0 + 20), (W - 18, CTRL0 + 20), (18, H - 20), (W - 18, H - 20)):
        screw(p, sx, sy, 6.5, 50 + sx % 30)
    return p


# ----------------------------------------------------------------------------------------------
# output
# ----------------------------------------------------------------------------------------------

def save_rgb(path, a):
    Image.fromarray(a, "RGB").save(path, optimize=False, compress_level=9)


def save_rgba(path, a):
    Image.fromarray(a, "RGBA").save(path, optimize=False, compress_level=9)


def save_palette(path, a, colours):
    """Opaque 8-bit palette: one shared palette for the whole strip."""
    im = Image.fromarray(a, "RGB").quantize(colours, method=Image.Quantize.MEDIANCUT, dither=Image.Dither.FLOYDSTEINBERG)
    im.save(path, optimize=False, compress_level=9)


def save_palette_alpha(path, a, colours):
    """Palette with per-entry transparency (tRNS); 16 entries or fewer gives a 4-bit image."""
    q = Image.fromarray(a, "RGBA").quantize(colours, method=Image.Quantize.FASTOCTREE, dither=Image.Dither.NONE)
    mode, pal = q.palette.getdata()
    assert mode == "RGBA"
    used = len(pal) // 4
    rgba = np.frombuffer(pal, np.uint8).reshape(used, 4)
    im = Image.frombytes("P", q.size, q.tobytes())
    im.putpalette(rgba[:, :3].tobytes(), "RGB")       # an RGB palette, so the PLTE holds `used` entries
    im.save(path, optimize=False, compress_level=9, transparency=rgba[:, 3].tobytes())


def preview(bg, images):
    face = Image.fromarray(bg, "RGB").convert("RGBA")

    def frame(name, n, count):
        im = images[name]
        fh = im.height // count
        return im.convert("RGBA").crop((0, n * fh, im.width, (n + 1) * fh))

    def put(img, rect):
        x, y, w, h = rect
        if img.size != (w, h):
            img = img.convert("RGBa").resize((w, h), Image.Resampling.LANCZOS).convert("RGBA")
        face.alpha_composite(img, (x, y))

    def knob_frame(v, s, e, k):
        return math.ceil((v - s) / (e - s) * k)

    put(frame("driveKnobStrip", knob_frame(0.3, 0.1, 1.5, 59), 60), (624, 745, 221, 238))
    put(frame("lfKnobStrip", knob_frame(1.0, 0.08, 2.0, 59), 60), (990, 811, 92, 84))
    put(frame("hfKnobStrip", knob_frame(1.0, 0.08, 2.0, 59), 60), RECT["hf"])
    b = knob_frame(0.0, -12, 12, 128)
    trim = b if b >= 65 else 64 - b
    put(frame("trimKnobStrip", trim, 130), RECT["intrim"])
    put(frame("trimKnobStrip", trim, 130), RECT["outtrim"])
    put(frame("ringKnobStrip", knob_frame(100.0, 0, 100, 58), 60), RECT["drymix"])
    put(frame("lowPassKnobStrip", knob_frame(20000.0, 2000, 20000, 58), 60), RECT["lp"])
    put(frame("ringKnobStrip", knob_frame(20.0, 20, 500, 58), 60), RECT["hp"])
    # switches at their defaults: ultra on, power off, auto gain off, bias on, speed on, 2 track on
    for name, res, on in (("ultra", "ultraSwitchImage", True), ("power", "powerLampImage", False),
                          ("again", "againSwitchImage", False), ("bias", "biasSwitchImage", True),
                          ("fastSlow", "fastSlowSwitchImage", True), ("track", "trackSwitchImage", True)):
        put(frame(res, 0 if on else 1, 2), RECT[name])
    for name, res in (("save", "saveIconImage"), ("delete", "deleteIconImage"),
                      ("previous", "previousIconImage"), ("next", "nextIconImage")):
        x, y, w, h = RECT[name]
        put(frame(res, 0, 2), (x, y, w, h // 2))
    put(frame("valveMeterStrip", 40, 64), RECT["valve"])
    put(frame("ladderMeterStrip", 40, 64), RECT["ladder"])
    # the preset box's text as the editor sets it: the embedded font at height 30, white
    from PIL import ImageDraw, ImageFont
    font = ImageFont.truetype(str(FONTS / "presetMenuFont.ttf"), 26)
    d = ImageDraw.Draw(face)
    x, y, w, h = RECT["preset"]
    d.text((x + 6, y + h / 2), "Default", font=font, fill=(255, 255, 255, 255), anchor="lm")
    ax, ay = x + w - 30 + 10, y + h / 2
    d.line([(ax - 7, ay - 2), (ax, ay + 3), (ax + 7, ay - 2)], fill=(255, 255, 255, 230), width=2)
    face.convert("RGB").save(DOCS / "panel.png", optimize=False, compress_level=9)


def copy_font():
    src = Path("/usr/share/fonts/truetype/dejavu/DejaVuSansCondensed-Bold.ttf")
    FONTS.mkdir(parents=True, exist_ok=True)
    shutil.copyfile(src, FONTS / "presetMenuFont.ttf")
    shutil.copyfile("/usr/share/doc/fonts-dejavu-core/copyright", ART / "presetMenuFont-LICENSE.txt")


def main():
    t0 = time.time()
    check_fonts()
    IMAGES.mkdir(parents=True, exist_ok=True)
    DOCS.mkdir(parents=True, exist_ok=True)
    copy_font()
    out = {}

    def done(name):
        out[name] = Image.open(IMAGES / f"{name}.png")
        print(f"{name:22s} {out[name].size[0]:4d} x {out[name].size[1]:5d}  {out[name].mode:4s} "
              f"{(IMAGES / f'{name}.png').stat().st_size:9d} bytes  {time.time() - t0:6.1f} s")

    save_palette(IMAGES / "valveMeterStrip.png", valve_frames(), 256)
    done("valveMeterStrip")
    save_palette(IMAGES / "ladderMeterStrip.png", ladder_frames(), 253)
    done("ladderMeterStrip")
    # the meter windows show the meters' resting frame even where the editor does not draw them
    meters = {"valve": np.asarray(out["valveMeterStrip"].convert("RGB"))[:438],
              "ladder": np.asarray(out["ladderMeterStrip"].convert("RGB"))[:364]}
    bg = panel(meters).rgba8()
    save_rgb(IMAGES / "backgroundImage.png", bg)
    done("backgroundImage")
    for name, spec, seed in (("driveKnobStrip", DRIVE_KNOB, 21), ("lfKnobStrip", LF_KNOB, 22), ("hfKnobStrip", HF_KNOB, 23)):
        save_rgba(IMAGES / f"{name}.png", knob_strip_rgba(spec, 60, seed))
        done(name)
    for name, colours in (("2D", 256), ("2E", 256), ("2F", 255), ("2G", 255)):
        save_palette(IMAGES / f"knobStrip{name}.png", knob_strip_2x(name, 24), colours)
        done(f"knobStrip{name}")
    save_rgba(IMAGES / "trimKnobStrip.png", trim_strip())
    done("trimKnobStrip")
    ring, lp = ring_strips()
    save_rgba(IMAGES / "ringKnobStrip.png", ring)
    done("ringKnobStrip")
    save_rgba(IMAGES / "lowPassKnobStrip.png", lp)
    done("lowPassKnobStrip")
    save_rgba(IMAGES / "fastSlowSwitchImage.png", key_pair(("F", "S"), 0))
    done("fastSlowSwitchImage")
    save_rgba(IMAGES / "trackSwitchImage.png", key_pair(("ON", "OFF"), 1))
    done("trackSwitchImage")
    save_rgba(IMAGES / "biasSwitchImage.png", bias_window())
    done("biasSwitchImage")
    save_rgba(IMAGES / "againSwitchImage.png", single_key(96, 99, "A", 40, 4))
    done("againSwitchImage")
    save_rgba(IMAGES / "ultraSwitchImage.png", single_key(58, 55, "", 1, 3))
    done("ultraSwitchImage")
    save_rgba(IMAGES / "powerLampImage.png", power_lamp())
    done("powerLampImage")
    save_palette_alpha(IMAGES / "saveIconImage.png", icon(floppy, True), 45)
    done("saveIconImage")
    save_palette_alpha(IMAGES / "deleteIconImage.png", icon(bin_icon, True), 45)
    done("deleteIconImage")
    save_palette_alpha(IMAGES / "previousIconImage.png", icon(chevron(-1), False), 12)
    done("previousIconImage")
    save_palette_alpha(IMAGES / "nextIconImage.png", icon(chevron(1), False), 12)
    done("nextIconImage")
    preview(bg, out)
    print(f"docs/panel.png written; total {time.time() - t0:.1f} s")


if __name__ == "__main__":
    main()
