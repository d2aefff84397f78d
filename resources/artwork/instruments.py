"""The five instrument drawings, in artwork pixels.

Each instrument is drawn in its own frame (long axis along x, light from above)
and placed on the stage by one transform. Metal and wood are gradients and
blurred bands; nothing is outlined."""

import math

from svgkit import (f, poly_path, tube, straight, bezier, chain, line, lerp, mix, polar,
                    BRASS, SILVER, BLACKWOOD)


# ---------------------------------------------------------------- shared parts

def silver_lin(defs):
    return defs.linear([(0, "#ffffff"), (0.25, "#dfe4ea"), (0.55, "#8f98a4"), (0.8, "#b7bec8"), (1, "#5d6570")])


def silver_cup(defs):
    return defs.radial([(0, "#ffffff"), (0.35, "#e3e8ee"), (0.75, "#98a1ad"), (1, "#59616c")],
                       cx=0.5, cy=0.5, r=0.55, fx=0.38, fy=0.3)


def brass_lin(defs):
    return defs.linear([(0, "#fff3c4"), (0.22, "#f0c768"), (0.55, "#a8741f"), (0.8, "#d29c3c"), (1, "#5e3c0c")])


def brass_cup(defs):
    return defs.radial([(0, "#fff6d2"), (0.3, "#f3cd72"), (0.75, "#a6701c"), (1, "#5a390b")],
                       cx=0.5, cy=0.5, r=0.55, fx=0.38, fy=0.3)


def pearl(defs):
    return defs.radial([(0, "#ffffff"), (0.45, "#f3eee6"), (0.8, "#d8d2e0"), (1, "#a99fb0")],
                       cx=0.5, cy=0.5, r=0.55, fx=0.35, fy=0.3)


def rod(defs, x0, x1, y, r, fill=None):
    """A thin cylinder along x."""
    return '<rect x="%s" y="%s" width="%s" height="%s" rx="%s" fill="%s"/>' % (
        f(x0), f(y - r), f(x1 - x0), f(2 * r), f(r), fill or silver_lin(defs))


def cup(defs, x, y, r, fill=None, rim="#5c646e"):
    """A pad cup seen from above: domed metal with a rolled rim."""
    return ('<circle cx="%s" cy="%s" r="%s" fill="%s"/>'
            '<circle cx="%s" cy="%s" r="%s" fill="none" stroke="%s" stroke-width="%s" opacity="0.55"/>'
            % (f(x), f(y), f(r), fill or silver_cup(defs), f(x), f(y), f(r * 0.78), rim, f(max(r * 0.08, 0.7))))


def ring_key(defs, x, y, hole, ring):
    """An open tone hole with a ring key around it."""
    return ('<circle cx="%s" cy="%s" r="%s" fill="%s"/>'
            '<circle cx="%s" cy="%s" r="%s" fill="none" stroke="%s" stroke-width="%s"/>'
            '<circle cx="%s" cy="%s" r="%s" fill="none" stroke="#ffffff" stroke-width="0.8" opacity="0.7"/>'
            % (f(x), f(y), f(hole), defs.radial([(0, "#000000"), (0.7, "#050505"), (1, "#2a2a2c")],
                                                 fx=0.5, fy=0.7),
               f(x), f(y), f((hole + ring) / 2), silver_lin(defs), f(ring - hole),
               f(x), f(y - 0.6), f(ring - 0.6)))


def hole(defs, x, y, r):
    return '<circle cx="%s" cy="%s" r="%s" fill="%s"/>' % (f(x), f(y), f(r), defs.radial(
        [(0, "#000000"), (0.7, "#060606"), (1, "#303033")], fx=0.5, fy=0.72))


def lever(defs, points, width, fill=None):
    """A key arm: a round-capped stroke along a polyline, shaded like a rod."""
    d = poly_path(points, close=False)
    return ('<path d="%s" fill="none" stroke="#4a515b" stroke-width="%s" stroke-linecap="round" stroke-linejoin="round"/>'
            '<path d="%s" fill="none" stroke="%s" stroke-width="%s" stroke-linecap="round" stroke-linejoin="round"/>'
            '<path d="%s" fill="none" stroke="#ffffff" stroke-width="%s" stroke-linecap="round" opacity="0.75" '
            'transform="translate(0 %s)"/>'
            % (d, f(width), d, fill or "#c3cad3", f(width * 0.72), d, f(width * 0.22), f(-width * 0.2)))


def post(defs, x, y, w=5, h=9, fill=None):
    return '<rect x="%s" y="%s" width="%s" height="%s" rx="1.5" fill="%s"/>' % (
        f(x - w / 2), f(y - h / 2), f(w), f(h), fill or silver_lin(defs))


def body_tube(defs, x0, x1, profile, shade, n=60):
    """A straight turned part along x; profile(x) gives its radius."""
    p = straight(x0, x1, 0, n)
    return tube(defs, p, [profile(x) for x, _ in p], shade)


def cast_shadow(defs, content, dy=26, sd=16, opacity=0.55):
    """The instrument's own shape, blurred, on the floor below it."""
    return ('<g transform="translate(0 %s)" filter="%s" opacity="%s">'
            '<g filter="%s">%s</g></g>' % (f(dy), defs.blur(sd, pad=0.3), f(opacity), defs.add(
                "filter", '<feFlood flood-color="#000000"/><feComposite in2="SourceAlpha" operator="in"/>',
                'x="0" y="0" width="1" height="1"').join(("url(#", ")")), content))


# ---------------------------------------------------------------- clarinet

def clarinet(defs):
    L = 1130.0

    def radius(x):
        if x < 112:
            return 17.5
        if x < 178:  # barrel, a little waisted
            t = (x - 112) / 66
            return 21 - 1.3 * math.sin(math.pi * t)
        if x < 890:
            return lerp(19.2, 20.6, (x - 178) / 712)
        t = (x - 890) / (L - 890)
        return 21.2 + 39 * t ** 2.6

    parts = []
    # the tubes: barrel, joints and bell as one turned body
    parts.append(body_tube(defs, 112, L, radius, BLACKWOOD, n=160))
    # faint grain in the wood
    for i in range(9):
        y = -15 + i * 3.6
        d = "M%s %s C%s %s %s %s %s %s" % (f(190 + 37 * (i % 4)), f(y), f(420), f(y + 1.6 * math.sin(i * 1.7)),
                                           f(640), f(y - 1.4 * math.cos(i)), f(870 - 23 * (i % 3)), f(y + 0.5))
        parts.append('<path d="%s" fill="none" stroke="#ffffff" stroke-width="0.7" opacity="%s"/>'
                     % (d, f(0.035 if abs(y) > 9 else 0.05)))
    # joints: a dark seam and a silver ring on each socket
    for x, w, r in ((112, 5, 21.6), (173, 5, 21.6), (178, 10, 21.4), (520, 12, 21.6), (878, 12, 22.2),
                    (890, 9, 22.4), (L - 12, 12, 61)):
        parts.append(body_tube(defs, x, x + w, lambda _x, r=r: r, SILVER, n=2))
    parts.append('<rect x="%s" y="-22" width="1.2" height="44" fill="#000000" opacity="0.7"/>' % f(532))
    # the bell's mouth, turned a little towards us
    parts.append('<ellipse cx="%s" cy="0" rx="11" ry="59" fill="%s" stroke="%s" stroke-width="4"/>' % (
        f(L - 1), defs.radial([(0, "#000000"), (0.75, "#0b0b0d"), (1, "#2c2d31")], fx=0.3, fy=0.5),
        defs.linear([(0, "#ffffff"), (0.3, "#c9d0d8"), (0.7, "#7b838e"), (1, "#c0c6ce")])))

    # mouthpiece: ebonite beak, cane reed, metal ligature with its screws
    beak = chain(bezier((0, -5.5), (22, -7), (46, -14), (74, -17.5), 16), line((74, -17.5), (113, -17.5), 4),
                 line((113, -17.5), (113, 17.5), 2), line((113, 17.5), (100, 17.5), 2),
                 bezier((100, 17.5), (88, 17.5), (84, 7), (70, 6.2), 8), line((70, 6.2), (0.5, 4.8), 4))
    parts.append('<path d="%s" fill="%s"/>' % (poly_path(beak), defs.linear(
        [(0, "#5a5e66"), (0.2, "#2a2c31"), (0.5, "#0f1012"), (1, "#050506")])))
    parts.append('<path d="M2 -5 C24 -6.8 48 -13.6 74 -16.6 L108 -16.6" fill="none" stroke="#ffffff" '
                 'stroke-width="1.4" opacity="0.45"/>')
    parts.append('<path d="M14 -2 C34 -4 52 -9 74 -11.5 L108 -11.5" fill="none" stroke="#ffffff" '
                 'stroke-width="3" opacity="0.07"/>')
    reed = [(1, 4.8), (104, 6.0), (106, 8.5), (104, 10.8), (60, 10.2), (1, 6.4)]
    parts.append('<path d="%s" fill="%s"/>' % (poly_path(reed), defs.linear(
        [(0, "#f0d892"), (0.5, "#d2b063"), (1, "#9c7a37")])))
    parts.append('<path d="M2 5.2 L104 6.3" stroke="#fff4c8" stroke-width="0.8" opacity="0.7"/>')
    lig = []
    for x in (60, 86):
        lig.append('<rect x="%s" y="-19.5" width="15" height="33" rx="3" fill="%s"/>' % (f(x), silver_lin(defs)))
        lig.append('<rect x="%s" y="-19.5" width="1.4" height="33" fill="#ffffff" opacity="0.6"/>' % f(x + 2))
    lig.append('<rect x="60" y="8.5" width="41" height="5.5" rx="2" fill="%s"/>' % silver_lin(defs))
    for x in (67.5, 93.5):
        lig.append('<rect x="%s" y="12" width="6" height="11" fill="%s"/>' % (f(x - 3), silver_lin(defs)))
        lig.append('<rect x="%s" y="22" width="14" height="7" rx="2.5" fill="%s"/>' % (
            f(x - 7), defs.linear([(0, "#e9edf2"), (1, "#727a85")], x2=1, y2=0)))
        for k in range(5):
            lig.append('<rect x="%s" y="22" width="0.8" height="7" fill="#4b525c" opacity="0.8"/>' % f(x - 5.5 + k * 2.6))
    parts.append('<g filter="%s">%s</g>' % (defs.shadow(1.5, 0.8, 1.6, 0.6), "".join(lig)))

    # keywork, with its shadow on the wood
    keys = []
    # rods along both edges, each on its posts
    for x0, x1, y in ((200, 500, -13.5), (248, 470, 13), (560, 850, -14), (585, 800, 14.2)):
        keys.append(rod(defs, x0, x1, y, 2.1))
    for x, y in ((196, -13.5), (505, -13.5), (244, 13), (474, 13), (556, -14), (855, -14), (580, 14.2),
                 (805, 14.2), (350, -13.5), (700, -14)):
        keys.append(post(defs, x, y))
    # upper joint: the A and G-sharp keys near the top, the register key's lever, three
    # open holes with rings and the side trill keys
    keys.append(lever(defs, [(192, -6), (204, -16), (232, -18)], 5))
    keys.append(cup(defs, 236, -15.5, 7.5))
    keys.append(lever(defs, [(214, 4), (230, 9), (262, 10)], 4.5))
    keys.append(cup(defs, 266, 8, 6.5))
    for x in (300, 352, 404):
        keys.append(ring_key(defs, x, 0, 5.8, 10.5))
        keys.append(lever(defs, [(x - 6, -8.5), (x - 13, -13.5)], 3))
    for x in (286, 318, 340, 372):
        keys.append(lever(defs, [(x, -16), (x + 14, -17.5)], 3.5))
    keys.append(cup(defs, 438, -11, 7.5))
    keys.append(hole(defs, 462, 0, 4.2))
    keys.append(lever(defs, [(476, 10), (520, 11), (548, 11)], 4))
    # lower joint: three rings, the pad keys and the long little-finger levers
    for x in (598, 652, 708):
        keys.append(ring_key(defs, x, 0, 6.2, 11))
        keys.append(lever(defs, [(x + 6, 9), (x + 13, 14)], 3))
    keys.append(cup(defs, 624, -12.5, 7))
    keys.append(cup(defs, 752, 6, 9.5))
    keys.append(cup(defs, 786, -8, 10))
    keys.append(cup(defs, 822, 4, 10.5))
    keys.append(lever(defs, [(736, -16), (770, -19), (846, -19), (868, -14)], 5.2))
    keys.append(lever(defs, [(760, 18), (800, 21), (852, 20), (872, 14)], 5.2))
    keys.append(lever(defs, [(796, -2), (834, -6), (866, -5)], 4.5))
    keys.append(hole(defs, 846, 3, 3.6))
    parts.append('<g filter="%s">%s</g>' % (defs.shadow(1.6, 1.2, 2.4, 0.75), "".join(keys)))

    body = "".join(parts)
    place = "translate(172 262) rotate(9.3)"
    return ('<g transform="%s">%s</g><g transform="%s">%s</g>'
            % (place, cast_shadow(defs, body, dy=34, sd=14, opacity=0.5), place, body))


def saxophone(defs):
    return ""


def trumpet(defs):
    return ""


def flute(defs):
    return ""


def viola(defs):
    return ""


def draw(kind, defs):
    return {"clarinet": clarinet, "saxophone": saxophone, "trumpet": trumpet,
            "flute": flute, "viola": viola}[kind](defs)
