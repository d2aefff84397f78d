#!/usr/bin/env python3
"""Draws the editor's artwork as SVG and renders it to PNG with rsvg-convert.

    make_artwork.py --out DIR [--rsvg-convert PATH] [--convert PATH] [--keep-svg]

Writes the five instrument backgrounds, the three knob filmstrips and the desktop
icon into DIR. Type is Inter only: rsvg-convert runs under a fontconfig file that
lists nothing but Inter, so every machine renders the same letters."""

import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree

import argparse
import os
import shutil
import struct
import subprocess
import zlib
from concurrent.futures import ThreadPoolExecutor

import instruments
from svgkit import Defs, f, arc_path, polar, mix

W, H = 1440, 960
INTER_DIR = "/usr/share/fonts/opentype/inter"
FONT = 'font-family="Inter"'

# Knob bounds in artwork pixels; the editor draws one filmstrip frame over each.
KNOBS = {
    "pitchbend": dict(x=186, y=566, w=182, h=190, label="PITCH BEND", frames=51),
    "expression": dict(x=592, y=514, w=266, h=260, label="EXPRESSION", frames=128),
    "reverb": dict(x=1076, y=566, w=182, h=190, label="REVERB", frames=51),
}
LABEL_BASELINE = 812

# Clickable cells of the instrument band, in artwork pixels.
BAND_TOP, BAND_BOTTOM = 850, 960
CELLS = [(120, 358, "CLARINET"), (358, 668, "TENOR SAX"), (668, 934, "TRUMPET"),
         (934, 1144, "FLUTE"), (1144, 1320, "VIOLA")]

# file, drawing, title, band cell, output size
BACKS = [
    ("back2x.png", "clarinet", "Clarinet", 0, (1440, 960)),
    ("back22x.png", "saxophone", "Tenor Saxophone", 1, (640, 427)),
    ("back32x.png", "trumpet", "Trumpet", 2, (1440, 960)),
    ("back42x.png", "flute", "Flute", 3, (1440, 960)),
    ("back52x.png", "viola", "Viola", 4, (1440, 960)),
]

# Palette
INK = "#efe9df"
DIM = "#7c8698"
AMBER = "#f3a73f"
AMBER_HI = "#ffd27a"
AMBER_LO = "#d0701f"
SWEEP = 140  # the ring runs from -SWEEP to +SWEEP degrees, the gap at the bottom


def ring_geometry(knob):
    """Ring radius, track width, well and rim radii and the centre cap, sized to the frame."""
    big = knob["w"] > 200
    return dict(r=100 if big else 68, width=16 if big else 12,
                well=120 if big else 83, rim=127 if big else 89, cap=72 if big else 49)


def knob_centre(knob):
    return knob["x"] + knob["w"] / 2, knob["y"] + knob["h"] / 2


def text(x, y, s, size, fill, weight=400, spacing=0, anchor="start", extra=""):
    return ('<text x="%s" y="%s" %s font-size="%s" font-weight="%d" fill="%s" '
            'letter-spacing="%s" text-anchor="%s"%s>%s</text>'
            % (f(x), f(y), FONT, f(size), weight, fill, f(spacing), anchor, extra, s))


# ---------------------------------------------------------------- background

TINTS = {
    "clarinet": "#1c2a44",
    "saxophone": "#2f2a28",
    "trumpet": "#2f2a20",
    "flute": "#1d2d3e",
    "viola": "#30221f",
}


def backdrop(defs, kind):
    tint = TINTS[kind]
    out = ['<rect width="%d" height="%d" fill="#090c12"/>' % (W, H)]
    # a soft pool of light behind the instrument, a cooler floor below it
    out.append('<rect width="%d" height="%d" fill="%s"/>' % (W, H, defs.radial(
        [(0, tint), (0.55, mix(tint, "#0b0f16", 0.6)), (1, "#0b0f16", 0)],
        cx=720, cy=330, r=760, user=True, transform="translate(720 330) scale(1 0.55) translate(-720 -330)")))
    out.append('<rect width="%d" height="%d" fill="%s"/>' % (W, H, defs.linear(
        [(0, "#000000", 0.0), (0.55, "#000000", 0.0), (0.86, "#000000", 0.35), (1, "#000000", 0.5)])))
    # vignette
    out.append('<rect width="%d" height="%d" fill="%s"/>' % (W, H, defs.radial(
        [(0, "#000000", 0), (0.7, "#000000", 0), (1, "#000000", 0.55)],
        cx=720, cy=480, r=900, user=True, transform="translate(720 480) scale(1 0.75) translate(-720 -480)")))
    # a faint line where the instrument rests
    out.append('<rect x="0" y="498" width="%d" height="1" fill="%s"/>' % (W, defs.linear(
        [(0, "#ffffff", 0), (0.5, "#ffffff", 0.05), (1, "#ffffff", 0)], x2=1, y2=0)))
    return "".join(out)


def title(defs, name):
    out = []
    # the ring mark, as on the icon
    cx, cy = 139, 78
    out.append('<circle cx="%s" cy="%s" r="15" fill="none" stroke="#1b2230" stroke-width="5"/>' % (cx, cy))
    out.append('<path d="%s" fill="none" stroke="%s" stroke-width="5" stroke-linecap="round"/>'
               % (arc_path(cx, cy, 15, -SWEEP, 70), AMBER))
    x, y = polar(cx, cy, 15, 70)
    out.append('<circle cx="%s" cy="%s" r="3" fill="#fff4e0"/>' % (f(x), f(y)))
    out.append(text(168, 89, "SONABRIX", 30, INK, 700, 9))
    out.append(text(121, 164, name, 54, "#f6f1e8", 300, 0.5))
    out.append(text(1320, 89, "SAMPLED SOLO INSTRUMENT", 15, DIM, 600, 4, anchor="end"))
    out.append('<rect x="1120" y="104" width="200" height="1" fill="%s"/>' % defs.linear(
        [(0, AMBER, 0), (1, AMBER, 0.7)], x2=1, y2=0))
    return "".join(out)


def socket(defs, knob):
    g = ring_geometry(knob)
    cx, cy = knob_centre(knob)
    rim, well, cap = g["rim"], g["well"], g["cap"]
    out = []
    # the recess: dark upper lip, light catching the lower one
    out.append('<circle cx="%s" cy="%s" r="%s" fill="#000000" opacity="0.55" filter="%s"/>'
               % (f(cx), f(cy + 2), f(rim + 4), defs.blur(5)))
    out.append('<circle cx="%s" cy="%s" r="%s" fill="%s"/>' % (f(cx), f(cy), f(rim), defs.linear(
        [(0, "#020305"), (0.5, "#0d1118"), (1, "#3a4558")])))
    out.append('<circle cx="%s" cy="%s" r="%s" fill="%s"/>' % (f(cx), f(cy), f(well), defs.radial(
        [(0, "#141a25"), (0.8, "#0c1017"), (1, "#06080c")])))
    clip = defs.clip('<circle cx="%s" cy="%s" r="%s"/>' % (f(cx), f(cy), f(well)))
    out.append('<g clip-path="%s"><circle cx="%s" cy="%s" r="%s" fill="none" stroke="#000000" '
               'stroke-width="14" opacity="0.8" filter="%s"/></g>'
               % (clip, f(cx), f(cy + 6), f(well + 4), defs.blur(6)))
    # end marks of the sweep, and the centre for the bend wheel
    marks = [-SWEEP, SWEEP] + ([0] if knob["label"] == "PITCH BEND" else [])
    for a in marks:
        x, y = polar(cx, cy, g["r"] + g["width"] / 2 + 5, a)
        out.append('<circle cx="%s" cy="%s" r="1.8" fill="#5d677a"/>' % (f(x), f(y)))
    # the raised cap the symbol sits on
    out.append('<circle cx="%s" cy="%s" r="%s" fill="#000000" opacity="0.7" filter="%s"/>'
               % (f(cx), f(cy + 5), f(cap + 1), defs.blur(5)))
    out.append('<circle cx="%s" cy="%s" r="%s" fill="%s"/>' % (f(cx), f(cy), f(cap), defs.linear(
        [(0, "#323b4c"), (0.5, "#1c222d"), (1, "#12161e")])))
    for i in range(1, 7):  # machined rings
        out.append('<circle cx="%s" cy="%s" r="%s" fill="none" stroke="#ffffff" stroke-width="0.8" opacity="0.025"/>'
                   % (f(cx), f(cy), f(cap * i / 7)))
    out.append('<path d="%s" fill="none" stroke="%s" stroke-width="1.2"/>' % (
        arc_path(cx, cy, cap - 0.8, -80, 80), defs.linear(
            [(0, "#ffffff", 0), (0.5, "#ffffff", 0.22), (1, "#ffffff", 0)], x1=0, y1=0, x2=1, y2=0)))
    out.append(text(cx, LABEL_BASELINE, knob["label"], 17, "#8e98aa", 600, 3.4, anchor="middle"))
    return "".join(out)


def name_band(defs, selected):
    out = []
    top, bottom = BAND_TOP, BAND_BOTTOM
    out.append('<rect x="0" y="%d" width="%d" height="%d" fill="%s"/>' % (top, W, bottom - top, defs.linear(
        [(0, "#0e121a"), (1, "#07090d")])))
    out.append('<rect x="0" y="%d" width="%d" height="1" fill="%s"/>' % (top, W, defs.linear(
        [(0, "#ffffff", 0), (0.15, "#ffffff", 0.1), (0.85, "#ffffff", 0.1), (1, "#ffffff", 0)], x2=1, y2=0)))
    out.append('<rect x="0" y="%d" width="%d" height="1" fill="#000000" opacity="0.6"/>' % (top - 1, W))
    x0, x1 = CELLS[selected][0], CELLS[selected][1]
    # the lit cell
    out.append('<rect x="%d" y="%d" width="%d" height="%d" fill="%s"/>' % (x0, top + 1, x1 - x0, bottom - top - 1,
               defs.linear([(0, AMBER, 0.0), (1, AMBER, 0.09)])))
    out.append('<rect x="%d" y="%d" width="%d" height="%d" fill="%s"/>' % (x0, top + 1, x1 - x0, bottom - top - 1,
               defs.radial([(0, AMBER, 0.12), (1, AMBER, 0)], cx=0.5, cy=1.0, r=0.6)))
    for i, (a, b, name) in enumerate(CELLS):
        cx = (a + b) / 2
        if i == selected:
            out.append(text(cx, 915, name, 20, "#fff3de", 700, 4.2, anchor="middle"))
            out.append('<rect x="%s" y="931" width="44" height="3" rx="1.5" fill="%s" filter="%s" opacity="0.9"/>'
                       % (f(cx - 22), AMBER, defs.blur(3)))
            out.append('<rect x="%s" y="931" width="44" height="3" rx="1.5" fill="%s"/>' % (f(cx - 22), AMBER_HI))
        else:
            out.append(text(cx, 915, name, 20, "#6c7689", 600, 4.2, anchor="middle"))
    for a, _, _ in CELLS[1:]:
        out.append('<rect x="%d" y="%d" width="1" height="46" fill="#ffffff" opacity="0.08"/>' % (a, top + 32))
    return "".join(out)


def back_svg(kind, name, selected, size):
    defs = Defs("a")
    body = [backdrop(defs, kind), instruments.draw(kind, defs), title(defs, name)]
    for knob in KNOBS.values():
        body.append(socket(defs, knob))
    body.append(name_band(defs, selected))
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d" '
            'preserveAspectRatio="none">%s%s</svg>\n' % (size[0], size[1], W, H, defs.svg(), "".join(body)))


# ---------------------------------------------------------------- knobs

def symbol(kind, cx, cy, s, colour, sw):
    """The knob's sign, about s pixels across."""
    common = 'fill="none" stroke="%s" stroke-width="%s" stroke-linecap="round" stroke-linejoin="round"' % (colour, f(sw))
    if kind == "reverb":
        # a source and the waves it sends out
        ox = cx - 0.36 * s
        out = ['<circle cx="%s" cy="%s" r="%s" fill="%s"/>' % (f(ox), f(cy), f(sw * 1.15), colour)]
        for i, r in enumerate((0.28, 0.52, 0.76)):
            span = 48 - i * 4
            out.append('<path d="%s" %s opacity="%s"/>' % (
                arc_path(ox, cy, r * s, 90 - span, 90 + span), common, f(1.0 - 0.22 * i)))
        return "".join(out)
    if kind == "pitchbend":
        # a wave whose wavelength shortens as it goes: a rising pitch
        import math
        out = []
        for row, (dy, amp, op) in enumerate(((-0.16, 0.13, 1.0), (0.16, 0.09, 0.55))):
            pts = []
            n = 48
            for i in range(n + 1):
                t = i / n
                phase = 2 * math.pi * (1.1 * t + 1.2 * t * t) + row * 0.9
                pts.append((cx + (t - 0.5) * 0.9 * s, cy + dy * s - amp * s * math.sin(phase)))
            d = "M" + " L".join("%s %s" % (f(x), f(y)) for x, y in pts)
            out.append('<path d="%s" %s opacity="%s"/>' % (d, common, f(op)))
        return "".join(out)
    # expression: streams of air curling off to the right
    out = []
    for dy, x0, x1, r, up, op in ((-0.24, -0.44, 0.16, 0.12, True, 0.8),
                                  (0.0, -0.52, 0.34, 0.14, True, 1.0),
                                  (0.24, -0.4, 0.08, 0.11, False, 0.65)):
        y = cy + dy * s
        xa, xb, rr = cx + x0 * s, cx + x1 * s, r * s
        if up:
            d = "M%s %s L%s %s A%s %s 0 0 0 %s %s A%s %s 0 0 0 %s %s" % (
                f(xa), f(y), f(xb), f(y), f(rr), f(rr), f(xb), f(y - 2 * rr),
                f(rr / 2), f(rr / 2), f(xb - rr / 2), f(y - 1.5 * rr))
        else:
            d = "M%s %s L%s %s A%s %s 0 0 1 %s %s A%s %s 0 0 1 %s %s" % (
                f(xa), f(y), f(xb), f(y), f(rr), f(rr), f(xb), f(y + 2 * rr),
                f(rr / 2), f(rr / 2), f(xb - rr / 2), f(y + 1.5 * rr))
        out.append('<path d="%s" %s opacity="%s"/>' % (d, common, f(op)))
    return "".join(out)


def knob_frame(defs, kind, knob, a0, a1, pointer, level):
    """One frame: track, the filled arc from a0 to a1, the pointer and the symbol."""
    g = ring_geometry(knob)
    cx, cy = knob["w"] / 2, knob["h"] / 2
    r, w = g["r"], g["width"]
    out = []
    out.append('<path d="%s" fill="none" stroke="#06080c" stroke-width="%s" stroke-linecap="round"/>'
               % (arc_path(cx, cy, r, -SWEEP, SWEEP), f(w)))
    out.append('<path d="%s" fill="none" stroke="#131a25" stroke-width="%s" stroke-linecap="round"/>'
               % (arc_path(cx, cy, r + 0.6, -SWEEP, SWEEP), f(w - 5)))
    if a1 - a0 > 0.01:
        grad = defs.linear([(0, AMBER_LO), (0.55, AMBER), (1, AMBER_HI)],
                           x1=0, y1=cy + r, x2=0, y2=cy - r, user=True)
        d = arc_path(cx, cy, r, a0, a1)
        out.append('<path d="%s" fill="none" stroke="%s" stroke-width="%s" stroke-linecap="round" '
                   'opacity="0.55" filter="%s"/>' % (d, AMBER, f(w + 2), defs.blur(w * 0.33, pad=0.3)))
        out.append('<path d="%s" fill="none" stroke="%s" stroke-width="%s" stroke-linecap="round"/>'
                   % (d, grad, f(w - 2)))
        out.append('<path d="%s" fill="none" stroke="#fff2d0" stroke-width="1.2" opacity="0.35" '
                   'stroke-linecap="round"/>' % arc_path(cx, cy, r + w / 2 - 3.2, a0, a1))
    px, py = polar(cx, cy, r, pointer)
    out.append('<circle cx="%s" cy="%s" r="%s" fill="#000000" opacity="0.45"/>' % (f(px), f(py + 1), f(w * 0.46)))
    out.append('<circle cx="%s" cy="%s" r="%s" fill="%s"/>' % (f(px), f(py), f(w * 0.4), defs.radial(
        [(0, "#ffffff"), (0.6, "#fff1d6"), (1, "#e9c48a")], fx=0.4, fy=0.35)))
    colour = mix("#8c96a8", "#ffd9a0", level)
    s = g["cap"] * 1.15
    out.append(symbol(kind, cx, cy, s, colour, 3.4 if knob["w"] > 200 else 2.6))
    return "".join(out)


def knob_svg(kind, first, count):
    """Frames first .. first+count-1 of a filmstrip, top to bottom."""
    knob = KNOBS[kind]
    n = knob["frames"]
    defs = Defs("k")
    body = []
    for k in range(first, first + count):
        t = k / (n - 1)
        if kind == "pitchbend":
            v = 2 * t - 1
            a0, a1 = (0, SWEEP * v) if v >= 0 else (SWEEP * v, 0)
            pointer, level = SWEEP * v, abs(v)
        else:
            a0, a1 = -SWEEP, -SWEEP + 2 * SWEEP * t
            pointer, level = a1, t
        clip = defs.clip('<rect width="%d" height="%d"/>' % (knob["w"], knob["h"]))
        body.append('<g transform="translate(0 %d)"><g clip-path="%s">%s</g></g>'
                    % ((k - first) * knob["h"], clip, knob_frame(defs, kind, knob, a0, a1, pointer, level)))
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d">%s%s</svg>\n'
            % (knob["w"], knob["h"] * count, knob["w"], knob["h"] * count, defs.svg(), "".join(body)))


# ---------------------------------------------------------------- icon

def icon_svg():
    """The desktop icon: the knob ring around an S drawn as two arcs (no type, so it
    looks the same wherever it is shown)."""
    defs = Defs("i")
    c = 128
    out = []
    out.append('<rect x="8" y="8" width="240" height="240" rx="54" fill="%s"/>' % defs.linear(
        [(0, "#243047"), (0.55, "#121826"), (1, "#0a0d14")]))
    out.append('<rect x="8.75" y="8.75" width="238.5" height="238.5" rx="53.25" fill="none" stroke="%s" '
               'stroke-width="1.5"/>' % defs.linear([(0, "#ffffff", 0.22), (0.4, "#ffffff", 0.04), (1, "#ffffff", 0)]))
    out.append('<circle cx="%d" cy="%d" r="92" fill="%s"/>' % (c, c, defs.linear(
        [(0, "#05070a"), (0.6, "#0c1018"), (1, "#2e3748")])))
    out.append('<circle cx="%d" cy="%d" r="86" fill="%s"/>' % (c, c, defs.radial(
        [(0, "#161c28"), (1, "#080a0f")])))
    r, w, end = 68, 15, 95
    out.append('<path d="%s" fill="none" stroke="#05070b" stroke-width="%d" stroke-linecap="round"/>'
               % (arc_path(c, c, r, -SWEEP, SWEEP), w))
    grad = defs.linear([(0, AMBER_LO), (0.55, AMBER), (1, AMBER_HI)], x1=0, y1=c + r, x2=0, y2=c - r, user=True)
    out.append('<path d="%s" fill="none" stroke="%s" stroke-width="%d" stroke-linecap="round" opacity="0.6" '
               'filter="%s"/>' % (arc_path(c, c, r, -SWEEP, end), AMBER, w + 2, defs.blur(5)))
    out.append('<path d="%s" fill="none" stroke="%s" stroke-width="%d" stroke-linecap="round"/>'
               % (arc_path(c, c, r, -SWEEP, end), grad, w - 2))
    px, py = polar(c, c, r, end)
    out.append('<circle cx="%s" cy="%s" r="6.5" fill="#fff6e6"/>' % (f(px), f(py)))
    # the S: two three-quarter turns meeting in the middle
    rs = 17
    d = ("M%s %s A%d %d 0 1 0 %s %s A%d %d 0 1 1 %s %s"
         % (f(c + rs * 0.92), f(c - rs - rs * 0.6), rs, rs, f(c), f(c),
            rs, rs, f(c - rs * 0.92), f(c + rs + rs * 0.6)))
    out.append('<path d="%s" fill="none" stroke="%s" stroke-width="10" stroke-linecap="round"/>' % (
        d, defs.linear([(0, "#ffffff"), (1, "#e9dcc8")])))
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 256 256">%s%s</svg>\n'
            % (defs.svg(), "".join(out)))


# ---------------------------------------------------------------- rendering

def _chunks(data):
    pos = 8
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        yield kind, data[pos + 8:pos + 8 + length]
        pos += 12 + length


def _chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


def stack_png(pieces, dst):
    """Stacks 8-bit RGBA PNGs of one width top to bottom.

    ImageMagick's usual policy refuses images taller than 16K pixels, so the rows are
    joined here. Only the first row of each later piece needs decoding: its filter
    referred to an empty row above, which it will not have any more."""
    rows, width, height = [], None, 0
    for i, piece in enumerate(pieces):
        with open(piece, "rb") as fh:
            data = fh.read()
        idat = b""
        for kind, body in _chunks(data):
            if kind == b"IHDR":
                w, h, depth, ctype, _, _, interlace = struct.unpack(">IIBBBBB", body)
                if (depth, ctype, interlace) != (8, 6, 0) or (width not in (None, w)):
                    raise SystemExit("make_artwork: cannot stack %s" % piece)
                width, height = w, height + h
            elif kind == b"IDAT":
                idat += body
        raw = bytearray(zlib.decompress(idat))
        stride = width * 4 + 1
        if i > 0 and raw[0] != 0:
            ft, row = raw[0], raw[1:stride]
            for x in range(len(row)):
                left = row[x - 4] if x >= 4 else 0
                if ft in (1, 4):  # Sub, and Paeth over an empty row is Sub
                    row[x] = (row[x] + left) & 0xFF
                elif ft == 3:
                    row[x] = (row[x] + left // 2) & 0xFF
            raw[0:stride] = b"\0" + row
        rows.append(bytes(raw))
    body = zlib.compress(b"".join(rows), 6)
    with open(dst, "wb") as fh:
        fh.write(b"\x89PNG\r\n\x1a\n")
        fh.write(_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)))
        for pos in range(0, len(body), 1 << 20):
            fh.write(_chunk(b"IDAT", body[pos:pos + (1 << 20)]))
        fh.write(_chunk(b"IEND", b""))


def check(out):
    """The editor relies on these sizes and channels; a drawing change must not move them."""
    expected = {png: (size, 2 if size == (W, H) else 6) for png, _, _, _, size in BACKS}
    for kind, knob in KNOBS.items():
        expected[kind + "knob.png"] = ((knob["w"], knob["h"] * knob["frames"]), 6)
    expected["sonabrix.png"] = ((256, 256), 6)
    for png, (size, colour) in expected.items():
        with open(os.path.join(out, png), "rb") as fh:
            head = fh.read(33)
        w, h, depth, ctype = struct.unpack(">IIBB", head[16:26])
        if (w, h, depth, ctype) != (size[0], size[1], 8, colour):
            sys.exit("make_artwork: %s is %dx%d (depth %d, colour type %d), expected %dx%d type %d"
                     % (png, w, h, depth, ctype, size[0], size[1], colour))


def write_fontconfig(out):
    cache = os.path.join(out, "fontcache")
    os.makedirs(cache, exist_ok=True)
    path = os.path.join(out, "fonts.conf")
    with open(path, "w") as fh:
        fh.write('<?xml version="1.0"?>\n<!DOCTYPE fontconfig SYSTEM "fonts.dtd">\n<fontconfig>\n'
                 '  <dir>%s</dir>\n  <cachedir>%s</cachedir>\n</fontconfig>\n' % (INTER_DIR, cache))
    return path


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--out", required=True)
    ap.add_argument("--rsvg-convert", default="rsvg-convert")
    ap.add_argument("--convert", default="convert")
    ap.add_argument("--keep-svg", action="store_true", help="leave the SVG sources next to the PNGs")
    args = ap.parse_args()

    if not os.path.isfile(os.path.join(INTER_DIR, "Inter-Regular.otf")):
        sys.exit("make_artwork: Inter is missing from %s (Debian package fonts-inter)" % INTER_DIR)
    for tool in (args.rsvg_convert, args.convert):
        if not shutil.which(tool):
            sys.exit("make_artwork: %s not found" % tool)

    out = os.path.abspath(args.out)
    os.makedirs(out, exist_ok=True)
    env = dict(os.environ, FONTCONFIG_FILE=write_fontconfig(out))
    svgdir = os.path.join(out, "svg")
    os.makedirs(svgdir, exist_ok=True)

    png_opts = ["-strip", "-define", "png:exclude-chunks=date,time"]

    def render(svg_name, svg, png, size, background=False):
        src = os.path.join(svgdir, svg_name)
        with open(src, "w") as fh:
            fh.write(svg)
        cmd = [args.rsvg_convert, "-w", str(size[0]), "-h", str(size[1])]
        if background:
            cmd += ["-b", "#000000"]  # opaque everywhere, even at the scaled edges
        subprocess.run(cmd + ["-o", png, src], env=env, check=True)

    def back(job):
        png, kind, name, cell, size = job
        dst = os.path.join(out, png)
        raw = dst + ".raw.png"
        render(png[:-4] + ".svg", back_svg(kind, name, cell, size), raw, size, background=True)
        # Flattened onto black either way. The full-size ones have three channels (an image
        # opaque everywhere needs no alpha); the small one keeps an alpha, solid throughout.
        channels = ["-alpha", "off", "PNG24:" + dst] if size == (W, H) else ["-alpha", "set", "PNG32:" + dst]
        subprocess.run([args.convert, raw, "-background", "black", "-alpha", "remove"] + png_opts + channels,
                       check=True)
        os.remove(raw)

    def piece(job):
        kind, first, count, dst = job
        knob = KNOBS[kind]
        render("%sknob.%d.svg" % (kind, first), knob_svg(kind, first, count), dst, (knob["w"], knob["h"] * count))

    def icon(_):
        svg = icon_svg()
        with open(os.path.join(out, "sonabrix.svg"), "w") as fh:
            fh.write(svg)
        render("sonabrix.svg", svg, os.path.join(out, "sonabrix.png"), (256, 256))

    # librsvg stops at 32767 pixels, and a strip renders faster in pieces anyway:
    # each strip is drawn in pieces of at most 32 frames, then stacked.
    strips = {}
    for kind in ("expression", "reverb", "pitchbend"):
        n = KNOBS[kind]["frames"]
        count = -(-n // 32)
        per = -(-n // count)
        strips[kind] = [(kind, first, min(per, n - first), os.path.join(out, "%sknob.%d.png" % (kind, first)))
                        for first in range(0, n, per)]
    tasks = [(piece, p) for pieces in strips.values() for p in pieces]
    tasks += [(back, job) for job in BACKS] + [(icon, None)]
    with ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        for result in [pool.submit(fn, arg) for fn, arg in tasks]:
            result.result()
    for kind, pieces in strips.items():
        stack_png([p[3] for p in pieces], os.path.join(out, kind + "knob.png"))
        for p in pieces:
            os.remove(p[3])
    check(out)
    if not args.keep_svg:
        shutil.rmtree(svgdir)


if __name__ == "__main__":
    main()
