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


def cup(defs, x, y, r, fill=None, rim="#5c646e", brass=False):
    """A pad cup seen from above: a shallow dome with a rolled rim catching the light."""
    if brass:
        dome = defs.radial([(0, "#f3d283"), (0.6, "#d6a047"), (0.9, "#a26d1f"), (1, "#6a450f")],
                           fx=0.42, fy=0.38)
        edge = defs.linear([(0, "#fff6d6"), (0.45, "#e6b85a"), (1, "#5a3a0c")], x1=0.2, y1=0, x2=0.8, y2=1)
    elif fill:
        dome, edge = fill, defs.linear([(0, "#ffffff"), (1, rim)], x1=0.2, y1=0, x2=0.8, y2=1)
    else:
        dome = defs.radial([(0, "#f4f7fa"), (0.55, "#c9d0d8"), (0.9, "#8b949f"), (1, "#5d656f")],
                           fx=0.42, fy=0.38)
        edge = defs.linear([(0, "#ffffff"), (0.45, "#cfd5dc"), (1, "#4f5761")], x1=0.2, y1=0, x2=0.8, y2=1)
    shine = defs.radial([(0, "#ffffff", 0.85), (1, "#ffffff", 0)])
    return ('<circle cx="%s" cy="%s" r="%s" fill="%s"/>'
            '<circle cx="%s" cy="%s" r="%s" fill="none" stroke="%s" stroke-width="%s"/>'
            '<ellipse cx="%s" cy="%s" rx="%s" ry="%s" fill="%s"/>'
            % (f(x), f(y), f(r), dome,
               f(x), f(y), f(r * 0.9), edge, f(max(r * 0.16, 1.0)),
               f(x - r * 0.3), f(y - r * 0.34), f(r * 0.42), f(r * 0.26), shine))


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
    """A straight turned piece along x; profile(x) gives its radius."""
    p = straight(x0, x1, 0, n)
    return tube(defs, p, [profile(x) for x, _ in p], shade)


def staged(defs, place, drawing, dy, sd, opacity):
    """Puts a drawing on the stage with its soft shadow below it (the shadow falls
    straight down whatever the drawing's own rotation)."""
    return '<g filter="%s"><g transform="%s">%s</g></g>' % (defs.shadow(sd, 0, dy, opacity), place, drawing)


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
    for x in (278, 326, 374):  # side trill keys: a short arm out to a small pad
        keys.append(lever(defs, [(x, -13.5), (x + 8, -18.5), (x + 16, -18.5)], 3.4))
        keys.append(cup(defs, x + 18, -18, 4.6))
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
    return staged(defs, place, body, 34, 14, 0.5)


def sax_mouthpiece(defs):
    """Black mouthpiece with reed and metal ligature; tip at x=0, shank at x=100, reed side +y."""
    g = []
    beak = chain(bezier((0, -8), (16, -10), (34, -17), (52, -18), 12), line((52, -18), (100, -17), 4),
                 line((100, -17), (100, 17), 2), line((100, 17), (68, 17.5), 2),
                 bezier((68, 17.5), (58, 17.5), (54, 9), (44, 8.2), 8), line((44, 8.2), (0.5, 6), 4))
    g.append('<path d="%s" fill="%s"/>' % (poly_path(beak), defs.linear(
        [(0, "#6a6e76"), (0.2, "#2e3036"), (0.5, "#121316"), (1, "#050506")])))
    g.append('<path d="M2 -7.4 C18 -9.6 34 -16 52 -17 L98 -16.2" fill="none" stroke="#ffffff" '
             'stroke-width="1.6" opacity="0.5"/>')
    g.append('<path d="M10 -3 C24 -5 36 -9 52 -10 L98 -9.5" fill="none" stroke="#ffffff" '
             'stroke-width="4" opacity="0.08"/>')
    g.append('<path d="%s" fill="%s"/>' % (poly_path([(0, 6), (84, 7.5), (86, 10.5), (84, 13.5), (46, 13), (0, 8.2)]),
                                           defs.linear([(0, "#f0d892"), (0.5, "#d2b063"), (1, "#9c7a37")])))
    g.append('<rect x="46" y="-21" width="34" height="38" rx="5" fill="%s"/>' % silver_lin(defs))
    for x in (51, 60, 69):
        g.append('<rect x="%s" y="-21" width="1.3" height="38" fill="#59616b" opacity="0.6"/>' % f(x))
    g.append('<rect x="48.5" y="-21" width="1.6" height="38" fill="#ffffff" opacity="0.6"/>')
    for x in (53, 73):
        g.append('<rect x="%s" y="15" width="6" height="9" fill="%s"/>' % (f(x - 3), silver_lin(defs)))
        g.append('<rect x="%s" y="23" width="13" height="7" rx="2.5" fill="%s"/>' % (f(x - 6.5), defs.linear(
            [(0, "#e9edf2"), (1, "#727a85")], x2=1, y2=0)))
    return '<g filter="%s">%s</g>' % (defs.shadow(1.4, 0.8, 1.5, 0.5), "".join(g))


def saxophone(defs):
    """Drawn standing, bell to the right, then laid on the stage."""
    parts = []
    # neck: up from the body, over and down towards the player
    neck = chain(bezier((0, 2), (0, -80), (-30, -136), (-96, -138), 30), line((-96, -138), (-150, -125), 8))
    neck_r = [lerp(15.5, 10.2, i / (len(neck) - 1)) for i in range(len(neck))]
    # body, bow and bell tube in one conical sweep
    body = chain(line((0, 0), (8, 470), 30), arc_pts_(78, 470, 70, 270, 90, 40), line((148, 470), (158, 250), 16))
    n1, n2 = 31, 31 + 40
    radii = []
    for i in range(len(body)):
        if i < n1:
            radii.append(lerp(17, 38, i / (n1 - 1)))
        elif i < n2:
            radii.append(lerp(38, 46, (i - n1 + 1) / 40))
        else:
            radii.append(lerp(46, 57, (i - n2 + 1) / 16))

    # the bell's flare and its mouth, turned towards us
    ecx, ecy, erx, ery, tilt = 190, 160, 124, 36, -14
    ca, sa = math.cos(math.radians(tilt)), math.sin(math.radians(tilt))
    left = (ecx - erx * ca, ecy - erx * sa)
    right = (ecx + erx * ca, ecy + erx * sa)
    flare = ("M101 252 C99 226 88 206 %s %s A%d %d %d 0 0 %s %s C268 172 220 214 215 252 Z"
             % (f(left[0]), f(left[1]), erx, ery, tilt, f(right[0]), f(right[1])))
    parts.append(tube(defs, body, radii, BRASS))
    parts.append('<path d="%s" fill="%s"/>' % (flare, defs.linear(
        [(0, "#4a2e07"), (0.12, "#a8741f"), (0.3, "#ffefb8"), (0.45, "#f0c768"), (0.75, "#a06a1a"), (1, "#4a2e07")],
        x1=0, y1=0, x2=1, y2=0)))
    parts.append('<path d="M104 250 C103 230 96 214 84 202" fill="none" stroke="#fff3c6" stroke-width="3" '
                 'opacity="0.5" filter="%s"/>' % defs.blur(1.5))
    mouth = 'transform="rotate(%d %d %d)"' % (tilt, ecx, ecy)
    parts.append('<ellipse cx="%d" cy="%d" rx="%d" ry="%d" %s fill="%s"/>' % (ecx, ecy, erx, ery, mouth, defs.radial(
        [(0, "#1c1002"), (0.35, "#4e300a"), (0.7, "#a87222"), (0.92, "#f1cb70"), (1, "#fff1c0")],
        cx=0.5, cy=0.5, r=0.5, fx=0.45, fy=0.62)))
    parts.append('<ellipse cx="%d" cy="%d" rx="%d" ry="%d" %s fill="none" stroke="%s" stroke-width="6"/>' % (
        ecx, ecy, erx, ery, mouth, defs.linear([(0, "#fff7d6"), (0.35, "#f3cd70"), (0.7, "#9c6a1c"), (1, "#f0c060")])))
    parts.append('<ellipse cx="%d" cy="%d" rx="%d" ry="%d" %s fill="none" stroke="%s" stroke-width="1.5" '
                 'opacity="0.8"/>' % (ecx, ecy, erx - 10, ery - 7, mouth, defs.linear(
                     [(0, "#000000", 0), (0.6, "#fff0c0", 0.0), (1, "#fff0c0", 0.9)])))
    # engraving on the bell
    for k, (x, y, r) in enumerate(((150, 215, 16), (178, 232, 11), (128, 236, 9), (196, 206, 8))):
        parts.append('<path d="M%s %s a%s %s 0 1 1 %s %s a%s %s 0 1 1 %s %s" fill="none" stroke="#5b3a0b" '
                     'stroke-width="1.1" opacity="0.55"/>' % (f(x - r), f(y), f(r), f(r), f(2 * r), "0",
                                                              f(r / 2), f(r / 2), f(-r), "0"))
    parts.append(tube(defs, neck, neck_r, BRASS))
    # rings where neck, body, bow and bell meet
    for pts, r in ((line((0, -4), (0, 14), 2), 19.5), (line((6, 420), (7, 446), 2), 37.5),
                   (line((150, 432), (151, 408), 2), 50)):
        parts.append(pipe(defs, pts, r))
    # mouthpiece over the cork at the end of the neck, reed down, tip away from the neck
    ex, ey = neck[-1]
    dx, dy = ex - neck[-2][0], ey - neck[-2][1]
    d = math.hypot(dx, dy)
    dx, dy = dx / d, dy / d
    px, py = ex + 72 * dx, ey + 72 * dy
    parts.append('<g transform="translate(%s %s) rotate(%s)">%s</g>'
                 % (f(px), f(py), f(math.degrees(math.atan2(-dy, -dx))), sax_mouthpiece(defs)))

    keys = []

    def xb(y):  # the body's centre line
        return 8 * y / 470

    def rb(y):
        return lerp(17, 38, y / 470)

    # octave key along the neck
    keys.append(lever(defs, [(-14, -60), (-24, -102), (-58, -134), (-92, -144)], 4.5, fill="#e2b85c"))
    keys.append(cup(defs, -96, -144, 7, None, brass=True))
    # rods down both sides of the body
    keys.append(lever(defs, [(xb(30) - rb(30) - 2, 30), (xb(440) - rb(440) - 2, 440)], 4.5, fill="#e2b85c"))
    keys.append(lever(defs, [(xb(40) + rb(40) + 3, 40), (xb(450) + rb(450) + 3, 450)], 4.5, fill="#e2b85c"))
    # the main stacks: pad cups towards the bell side, pearls for the fingers
    for y, r in ((44, 14), (82, 16), (124, 18), (168, 20), (212, 22), (262, 24), (306, 26), (352, 27), (398, 29),
                 (440, 30)):
        cx = xb(y) + rb(y) * 0.42
        keys.append(lever(defs, [(cx, y), (xb(y) + rb(y) + 3, y - 4)], 5, fill="#d8ab4c"))
        keys.append(cup(defs, cx, y, r, None, brass=True))
    for y in (96, 142, 188, 286, 332, 378):
        cx = xb(y) - rb(y) * 0.45
        keys.append(lever(defs, [(cx, y), (xb(y) - rb(y) - 2, y + 6)], 5, fill="#d8ab4c"))
        keys.append(cup(defs, cx, y, 12.5, None, brass=True))
        keys.append('<circle cx="%s" cy="%s" r="9.5" fill="%s"/>' % (f(cx), f(y), pearl(defs)))
    # palm keys, side keys and the thumb's hook
    for y, l in ((10, 34), (34, 40), (58, 36)):
        keys.append(lever(defs, [(xb(y) - rb(y) + 4, y), (xb(y) - rb(y) - l + 10, y - 8), (xb(y) - rb(y) - l, y - 6)],
                          7, fill="#e2b85c"))
    for y in (236, 262, 288):
        keys.append(lever(defs, [(xb(y) + rb(y) - 4, y - 12), (xb(y) + rb(y) + 14, y), (xb(y) + rb(y) + 14, y + 14)],
                          6, fill="#e2b85c"))
    keys.append('<path d="M%s 246 c-18 0 -22 18 -8 22" fill="none" stroke="%s" stroke-width="5" '
                'stroke-linecap="round"/>' % (f(xb(246) - rb(246) + 2), brass_lin(defs)))
    keys.append('<circle cx="%s" cy="196" r="7" fill="none" stroke="%s" stroke-width="3.5"/>' % (
        f(xb(196) - rb(196) - 6), brass_lin(defs)))
    # the bell keys and the low keys on the bow, behind their guard
    keys.append(lever(defs, [(118, 262), (114, 420)], 4.5, fill="#e2b85c"))
    for x, y, r in ((122, 300, 30), (119, 370, 31), (58, 520, 30), (108, 532, 29)):
        keys.append(cup(defs, x, y, r, None, brass=True))
    keys.append('<path d="M22 500 C24 560 90 586 140 548" fill="none" stroke="%s" stroke-width="4.5" '
                'stroke-linecap="round"/>' % brass_lin(defs))
    keys.append('<path d="M30 540 L44 552 M80 566 L82 548 M126 556 L118 540" stroke="%s" stroke-width="3.5" '
                'stroke-linecap="round"/>' % brass_lin(defs))
    # brace from the body to the bell
    keys.append(pipe(defs, line((xb(330) + rb(330), 330), (104, 334), 2), 5))
    parts.append('<g filter="%s">%s</g>' % (defs.shadow(2, 2, 3, 0.6), "".join(keys)))

    drawing = "".join(parts)
    place = "translate(790 322) rotate(-64) scale(0.9) translate(-60 -230)"
    return staged(defs, place, drawing, 16, 16, 0.5)


def pipe(defs, points, r, shade=BRASS):
    """A bent tube of one bore."""
    return tube(defs, points, [r] * len(points), shade)


def trumpet(defs):
    BELL_Y, BELL_END = -62.0, 900.0
    casings = (300.0, 350.0, 400.0)
    RC = 19.0
    parts = []

    # bell section: from the first valve back round the bow and forward to the flare
    bell = chain(line((casings[0] - RC + 2, 62), (150, 62), 6), arc_pts_(150, 0, 62, 180, 360, 36),
                 line((150, BELL_Y), (520, BELL_Y), 20), line((520, BELL_Y), (BELL_END, BELL_Y), 60))
    radii = []
    for x, y in bell:
        if y == BELL_Y and x > 520:
            radii.append(13 + 97 * ((x - 520) / (BELL_END - 520)) ** 3.1)
        elif y == BELL_Y and x > 150:
            radii.append(lerp(10.5, 13, (x - 150) / 370))
        else:
            radii.append(10.5)
    parts.append(tube(defs, bell, radii, BRASS))
    # the bell's mouth, turned a little towards us
    parts.append('<ellipse cx="%s" cy="%s" rx="27" ry="110" fill="%s"/>' % (f(BELL_END), f(BELL_Y), defs.radial(
        [(0, "#2a1703"), (0.45, "#6d4510"), (0.8, "#c08a2c"), (1, "#f6d788")], cx=0.5, cy=0.5, r=0.5, fx=0.62, fy=0.55)))
    parts.append('<ellipse cx="%s" cy="%s" rx="27" ry="110" fill="none" stroke="%s" stroke-width="5"/>' % (
        f(BELL_END), f(BELL_Y), defs.linear([(0, "#fff6d0"), (0.3, "#f0c766"), (0.7, "#9a6a1c"), (1, "#e8b850")])))
    parts.append('<path d="M%s %s A27 110 0 0 1 %s %s" fill="none" stroke="#ffffff" stroke-width="1.6" opacity="0.7"/>' % (
        f(BELL_END - 8), f(BELL_Y - 105), f(BELL_END + 22), f(BELL_Y - 60)))

    # mouthpiece, receiver and leadpipe to the main tuning slide and back to the third valve
    mp = straight(-6, 100, 0, 30)
    mp_r = [16 if x < -2 else (lerp(16, 7.5, ((x + 2) / 30) ** 0.6) if x < 28 else lerp(7, 6.2, (x - 28) / 72))
            for x, _ in mp]
    lead = chain(line((96, -22), (600, -24), 30), arc_pts_(600, 14, 38, 0, 180, 30),
                 line((600, 52), (casings[2] + RC - 2, 52), 8))
    parts.append(tube(defs, lead, [lerp(7.8, 9.8, i / len(lead)) for i in range(len(lead))], BRASS))
    parts.append(tube(defs, [(x, y - 22) for x, y in mp], mp_r, SILVER))
    parts.append('<ellipse cx="-6" cy="-22" rx="4.5" ry="16" fill="%s"/>' % silver_cup(defs))
    parts.append(body_tube_at(defs, 72, 104, -22, lambda _x: 10.5, BRASS))
    # first and third valve slides, the braces
    parts.append(pipe(defs, chain(line((casings[0] - RC + 2, 12), (212, 12), 6), arc_pts_(212, 24, 12, 0, -180, 20),
                                  line((212, 36), (casings[0] - RC + 2, 36), 6)), 8.5))
    parts.append(pipe(defs, chain(line((casings[2] + RC - 2, 2), (516, 2), 6), arc_pts_(516, 16, 14, 0, 180, 20),
                                  line((516, 30), (casings[2] + RC - 2, 30), 6)), 8.5))
    for x0, y0, x1, y1 in ((545, BELL_Y + 11, 545, -33), (150, -50, 150, -31)):
        parts.append(pipe(defs, line((x0, y0), (x1, y1), 2), 4))
    parts.append(body_tube_at(defs, 560, 580, -24, lambda _x: 11.2, BRASS))
    parts.append(body_tube_at(defs, 560, 580, 52, lambda _x: 11.2, BRASS))
    parts.append(cup(defs, 628, 42, 7, brass=True))
    parts.append(lever(defs, [(612, 46), (650, 30)], 4, fill="#e2b85c"))
    # the little-finger hook on the leadpipe
    parts.append('<path d="M452 -31 C452 -46 470 -46 472 -36" fill="none" stroke="%s" stroke-width="4.5" '
                 'stroke-linecap="round"/>' % brass_lin(defs))

    # the valve block in front of the tubing
    valves = []
    cas_fill = defs.linear([(0, "#4a2f08"), (0.18, "#b98531"), (0.36, "#ffeeb8"), (0.5, "#e6b453"),
                            (0.8, "#8c5c17"), (1, "#3f2806")], x2=1, y2=0)
    band_fill = defs.linear([(0, "#5a3a0c"), (0.2, "#d7a548"), (0.36, "#ffffff"), (0.55, "#f0c667"),
                             (0.85, "#8f5f18"), (1, "#4a300a")], x2=1, y2=0)
    steel = defs.linear([(0, "#4c535c"), (0.35, "#f4f6f8"), (0.6, "#a9b1bb"), (1, "#4c535c")], x2=1, y2=0)
    for x in casings:
        valves.append('<rect x="%s" y="-45" width="%s" height="120" fill="%s"/>' % (f(x - RC), f(2 * RC), cas_fill))
        for y0, h, r in ((-60, 16, RC + 3), (-46, 6, RC + 1), (69, 7, RC + 1.5), (75, 16, RC + 2.5)):
            valves.append('<rect x="%s" y="%s" width="%s" height="%s" rx="2.5" fill="%s"/>' % (
                f(x - r), f(y0), f(2 * r), f(h), band_fill))
        for k in range(13):  # knurled caps
            xx = x - RC - 1 + k * (2 * RC + 2) / 12
            valves.append('<rect x="%s" y="-58" width="0.9" height="12" fill="#5a3a0c" opacity="0.45"/>' % f(xx))
            valves.append('<rect x="%s" y="76" width="0.9" height="13" fill="#5a3a0c" opacity="0.45"/>' % f(xx))
        valves.append('<rect x="%s" y="-98" width="8" height="39" fill="%s"/>' % (f(x - 4), steel))
        valves.append('<rect x="%s" y="-110" width="34" height="13" rx="3" fill="%s"/>' % (f(x - 17), band_fill))
        valves.append('<ellipse cx="%s" cy="-110" rx="17" ry="5" fill="%s"/>' % (f(x), pearl(defs)))
        valves.append('<ellipse cx="%s" cy="-110" rx="12" ry="3" fill="#ffffff" opacity="0.35"/>' % f(x))
        valves.append('<rect x="%s" y="-38" width="3" height="104" fill="#ffffff" opacity="0.55" rx="1.5"/>' % f(x - 9))
    parts.append('<g filter="%s">%s</g>' % (defs.shadow(2.2, 2, 2.5, 0.6), "".join(valves)))

    body = "".join(parts)
    place = "translate(192 356) scale(1.17)"
    return staged(defs, place, body, 60, 18, 0.5)


def arc_pts_(cx, cy, r, a0, a1, n):
    from svgkit import arc_pts
    return arc_pts(cx, cy, r, a0, a1, n)


def body_tube_at(defs, x0, x1, y, profile, shade, n=8):
    p = straight(x0, x1, y, n)
    return tube(defs, p, [profile(x) for x, _ in p], shade)


def flute(defs):
    L = 1190.0
    R = 15.0  # a real flute is some 35 diameters long

    def radius(x):
        if x < 24:  # the crown
            return R + 0.9
        if x < 300:  # the head joint narrows towards the crown
            return lerp(R - 1.1, R, ((x - 24) / 276) ** 0.7)
        return R

    parts = []
    parts.append(body_tube(defs, 0, L, radius, SILVER, n=150))
    # crown, joints and the foot's end: slightly wider turned rings
    for x0, x1, r in ((-5, 10, R + 1.7), (10, 26, R + 0.9), (296, 320, R + 1.4), (950, 972, R + 1.4),
                      (L - 11, L, R + 1.0)):
        parts.append(body_tube(defs, x0, x1, lambda _x, r=r: r, SILVER, n=2))
    parts.append('<ellipse cx="-5" cy="0" rx="3.5" ry="%s" fill="%s"/>' % (f(R), silver_cup(defs)))
    parts.append('<ellipse cx="%s" cy="0" rx="3.5" ry="%s" fill="#0b0c0e"/>' % (f(L), f(R - 2.5)))

    # the lip plate with its embouchure hole
    h = R + 5
    plate = ('<path d="M100 -%s C112 -%s 148 -%s 160 -%s C167 -%s 167 %s 160 %s C148 %s 112 %s 100 %s '
             'C93 %s 93 -%s 100 -%s Z" fill="%s"/>' % tuple(
                 [f(h - 4), f(h), f(h), f(h - 4), f(h - 9), f(h - 9), f(h - 4), f(h), f(h), f(h - 4),
                  f(h - 9), f(h - 9), f(h - 4)] + [defs.linear(
                      [(0, "#ffffff"), (0.3, "#e6eaef"), (0.65, "#99a2ad"), (1, "#59616b")])]))
    plate += ('<ellipse cx="130" cy="0.5" rx="15" ry="8.5" fill="%s"/>' % defs.radial(
        [(0, "#000000"), (0.7, "#0a0b0d"), (1, "#4a5058")], fx=0.5, fy=0.75))
    plate += ('<path d="M103 -%s C118 -%s 142 -%s 157 -%s" fill="none" stroke="#ffffff" stroke-width="1.6" '
              'opacity="0.9"/>' % (f(h - 5.5), f(h - 1.5), f(h - 1.5), f(h - 5.5)))
    parts.append('<g filter="%s">%s</g>' % (defs.shadow(1.8, 1, 2.8, 0.6), plate))

    keys = []
    top, bot = -(R + 2.5), R + 2.5
    # the long rod along the top of the body and the foot, on its posts
    keys.append(rod(defs, 372, 938, top, 2.8))
    keys.append(rod(defs, 992, 1160, top, 2.8))
    keys.append(rod(defs, 640, 900, bot, 2.3))
    for x in (368, 520, 700, 942, 988, 1164):
        keys.append(post(defs, x, top + 2, 7, 12))
    for x in (636, 904):
        keys.append(post(defs, x, bot - 2, 7, 11))
    rc = R * 0.88

    def open_cup(x, r=rc):
        """A French open-hole key: a ring cup with its pointed arm to the rod."""
        g = lever(defs, [(x, -r + 3), (x + 7, top)], 5)
        g += cup(defs, x, 0, r)
        g += '<circle cx="%s" cy="0" r="%s" fill="none" stroke="#ffffff" stroke-width="1.2" opacity="0.85"/>' % (
            f(x), f(r * 0.62))
        g += '<circle cx="%s" cy="0" r="%s" fill="%s"/>' % (f(x), f(r * 0.38), defs.radial(
            [(0, "#000000"), (0.75, "#0b0c0e"), (1, "#3c4249")], fx=0.5, fy=0.7))
        return g

    def closed_cup(x, y=0.0, r=rc):
        return lever(defs, [(x, y - r + 3), (x + 7, top)], 5) + cup(defs, x, y, r)

    # left hand: the thumb key's neighbour, three open holes, the G-sharp and the trills
    keys.append(closed_cup(398))
    for x in (448, 500, 552):
        keys.append(open_cup(x))
    keys.append(closed_cup(604, 1.5, rc * 0.92))
    keys.append(lever(defs, [(582, bot - 2), (606, bot + 2), (632, bot + 2)], 6))
    # the trill keys sit a little apart, smaller
    keys.append(closed_cup(652, -4, rc * 0.62))
    keys.append(closed_cup(678, -4, rc * 0.62))
    # right hand
    for x in (724, 778, 832):
        keys.append(open_cup(x))
    keys.append(closed_cup(884))
    keys.append(lever(defs, [(856, bot), (900, bot + 5), (940, bot + 4)], 6))
    # foot joint: D-sharp, C-sharp and C with the rollers for the little finger
    for x in (1018, 1072, 1124):
        keys.append(closed_cup(x, 0, rc * 1.04))
    keys.append(lever(defs, [(1046, bot - 1), (1000, bot + 3), (980, bot + 3)], 6.5))
    for x in (978, 991):  # the rollers under the little finger
        keys.append('<rect x="%s" y="%s" width="11" height="11" rx="3" fill="%s"/>' % (f(x), f(bot - 2.5), defs.linear(
            [(0, "#5d6570"), (0.3, "#ffffff"), (0.6, "#b8c0ca"), (1, "#5d6570")], x2=1, y2=0)))
    parts.append('<g filter="%s">%s</g>' % (defs.shadow(1.6, 1.1, 2.8, 0.7), "".join(keys)))

    body = "".join(parts)
    place = "translate(140 352) rotate(-4.2)"
    return staged(defs, place, body, 44, 13, 0.45)


WOOD = [
    ("#2a0f05", -1.0, 1.0, 0),
    ("#5a2a10", -0.9, 0.8, 0.08),
    ("#8f4a1c", -0.7, 0.3, 0.12),
    ("#c27a3a", -0.55, -0.1, 0.1),
    ("#e9b57a", -0.45, -0.3, 0.06),
]


def viola_outline():
    """Right half of the body from the top centre round to the bottom centre, then mirrored."""
    segs = [((0, 0), (48, 0), (100, 18), (106, 78)),
            ((106, 78), (110, 125), (101, 150), (91, 165)),
            ((91, 165), (74, 166), (66, 186), (66, 212)),
            ((66, 212), (66, 240), (74, 258), (95, 264)),
            ((95, 264), (113, 272), (133, 300), (133, 345)),
            ((133, 345), (133, 410), (82, 450), (0, 450))]
    right = chain(*[bezier(*seg, n=20) for seg in segs])
    left = [(-x, y) for x, y in reversed(right)]
    return right + left[1:-1]


def inset(points, d):
    """Offsets a closed clockwise outline inwards by d."""
    n = len(points)
    out = []
    for i in range(n):
        ax, ay = points[i - 1]
        bx, by = points[(i + 1) % n]
        tx, ty = bx - ax, by - ay
        ln = math.hypot(tx, ty) or 1.0
        # clockwise on screen: the inside is to the right of travel
        out.append((points[i][0] - ty / ln * d, points[i][1] + tx / ln * d))
    return out


def f_hole(defs, cx, cy, side):
    """side = 1 for the treble f (right), -1 for the bass f; upper eye towards the centre."""
    s = side
    ink = "#150703"
    g = ['<path d="M%s %s C%s %s %s %s %s %s" fill="none" stroke="%s" stroke-width="5" stroke-linecap="round"/>'
         % (f(cx - 7 * s), f(cy - 41), f(cx + 11 * s), f(cy - 20), f(cx - 12 * s), f(cy + 20), f(cx + 8 * s), f(cy + 43),
            ink)]
    g.append('<circle cx="%s" cy="%s" r="5.2" fill="%s"/>' % (f(cx - 7 * s), f(cy - 43), ink))
    g.append('<circle cx="%s" cy="%s" r="6.6" fill="%s"/>' % (f(cx + 8 * s), f(cy + 45), ink))
    g.append('<path d="M%s %s q%s -6 %s -12" fill="none" stroke="%s" stroke-width="2.4" stroke-linecap="round"/>'
             % (f(cx - 7 * s + 4 * s), f(cy - 45), f(3 * s), f(8 * s), ink))
    g.append('<path d="M%s %s q%s 6 %s 12" fill="none" stroke="%s" stroke-width="2.6" stroke-linecap="round"/>'
             % (f(cx + 8 * s - 5 * s), f(cy + 48), f(-3 * s), f(-9 * s), ink))
    g.append('<path d="M%s %s h%s M%s %s h%s" stroke="%s" stroke-width="1.6" stroke-linecap="round"/>'
             % (f(cx - 3 * s), f(cy), f(-6 * s), f(cx + 3 * s), f(cy + 1), f(6 * s), ink))
    # the lit lower edge of the cut
    g.append('<path d="M%s %s C%s %s %s %s %s %s" fill="none" stroke="#f0b070" stroke-width="1" opacity="0.35" '
             'transform="translate(0 2.6)"/>' % (f(cx - 7 * s), f(cy - 41), f(cx + 11 * s), f(cy - 20),
                                                  f(cx - 12 * s), f(cy + 20), f(cx + 8 * s), f(cy + 43)))
    return "".join(g)


def viola_body(defs):
    out = []
    body = viola_outline()
    d = poly_path(body)
    clip = defs.clip('<path d="%s"/>' % d)
    out.append('<path d="%s" fill="%s"/>' % (d, defs.radial(
        [(0, "#e7a554"), (0.35, "#c06a26"), (0.7, "#8a3d14"), (1, "#4a1a08")],
        cx=-10, cy=200, r=300, fx=-30, fy=150, user=True)))
    grain = []
    for i in range(-22, 23):
        x = i * 6 + 1.3 * math.sin(i * 2.3)
        grain.append('<path d="M%s -5 C%s 150 %s 300 %s 455" fill="none" stroke="#3a1506" stroke-width="%s" '
                     'opacity="%s"/>' % (f(x), f(x + 1.5 * math.sin(i)), f(x - 1.2 * math.cos(i)), f(x + 0.8),
                                         f(0.7 + 0.5 * (i % 3 == 0)), f(0.09 + 0.05 * (i % 2))))
    shade = [
        # varnish darkening towards the edges, light on the arching
        '<path d="%s" fill="none" stroke="#240b03" stroke-width="40" opacity="0.55" filter="%s"/>' % (d, defs.blur(12)),
        '<ellipse cx="-28" cy="92" rx="44" ry="50" fill="#ffe2b0" opacity="0.28" filter="%s"/>' % defs.blur(18),
        '<ellipse cx="-36" cy="350" rx="58" ry="62" fill="#ffe2b0" opacity="0.24" filter="%s"/>' % defs.blur(22),
        '<ellipse cx="40" cy="210" rx="30" ry="80" fill="#200802" opacity="0.25" filter="%s"/>' % defs.blur(16),
    ]
    out.append('<g clip-path="%s">%s%s</g>' % (clip, "".join(grain), "".join(shade)))
    # purfling, a dark line with a pale core, and the lit edge of the plate
    pur = poly_path(inset(body, 7))
    out.append('<path d="%s" fill="none" stroke="#1c0a03" stroke-width="3"/>' % pur)
    out.append('<path d="%s" fill="none" stroke="#d9a060" stroke-width="0.8" opacity="0.7"/>' % pur)
    out.append('<path d="%s" fill="none" stroke="%s" stroke-width="2"/>' % (poly_path(inset(body, 1)), defs.linear(
        [(0, "#ffd9a0", 0.7), (0.5, "#ffd9a0", 0.15), (1, "#000000", 0.3)], x1=0, y1=0, x2=1, y2=1)))
    out.append(f_hole(defs, -50, 238, -1))
    out.append(f_hole(defs, 50, 238, 1))
    return "".join(out)


def viola(defs):
    parts = []
    parts.append(viola_body(defs))
    ebony = defs.linear([(0, "#040404"), (0.3, "#2c2c30"), (0.45, "#4a4b50"), (0.6, "#151518"), (1, "#030303")],
                        x2=1, y2=0)

    # saddle, end button and tailpiece with the fine tuner
    parts.append('<rect x="-16" y="440" width="32" height="10" rx="2" fill="%s"/>' % ebony)
    parts.append('<circle cx="0" cy="456" r="7" fill="%s"/>' % ebony)
    tail = "M-27 304 C-27 296 27 296 27 304 L15 428 C14 436 -14 436 -15 428 Z"
    parts.append('<path d="%s" fill="%s" filter="%s"/>' % (tail, ebony, defs.shadow(4, 3, 5, 0.65)))
    parts.append('<path d="M-20 306 L-11 424" stroke="#ffffff" stroke-width="1.6" opacity="0.25"/>')
    for x in (-17, -6, 5):
        parts.append('<circle cx="%s" cy="314" r="1.8" fill="#000000"/>' % f(x))
    parts.append(rod(defs, 12, 24, 318, 4))
    parts.append('<circle cx="18" cy="318" r="3.2" fill="%s"/>' % silver_cup(defs))

    # fingerboard over the neck, nut, pegbox, pegs and scroll
    NUT = -140
    parts.append('<path d="M-12 %d L12 %d L23 150 C23 156 -23 156 -23 150 Z" fill="%s" filter="%s"/>'
                 % (NUT, NUT, ebony, defs.shadow(5, 4, 6, 0.6)))
    parts.append('<path d="M-9 %d L-17 148" stroke="#ffffff" stroke-width="1.2" opacity="0.22"/>' % (NUT + 5))
    parts.append('<rect x="-14" y="%d" width="28" height="6" rx="2" fill="#1a1a1c"/>' % (NUT - 5))
    wood = defs.linear([(0, "#3a1406"), (0.25, "#8d4418"), (0.45, "#d38a45"), (0.65, "#9a4c1c"), (1, "#3a1406")],
                       x2=1, y2=0)
    top = NUT - 112
    parts.append('<path d="M-16 %d L-13 %d L13 %d L16 %d Z" fill="%s"/>' % (NUT - 3, top, top, NUT - 3, wood))
    parts.append('<path d="M-8 %d L-7 %d L7 %d L8 %d Z" fill="#1a0802"/>' % (NUT - 7, top + 6, top + 6, NUT - 7))
    # the scroll from the front: a rounded head, a fluted spine and the turns either side
    sy = top - 22
    parts.append('<path d="M-13 %s C-26 %s -27 %s -12 %s C-6 %s 6 %s 12 %s C27 %s 26 %s 13 %s Z" fill="%s"/>' % (
        f(top + 4), f(sy + 10), f(sy - 26), f(sy - 30), f(sy - 33), f(sy - 33), f(sy - 30), f(sy - 26), f(sy + 10),
        f(top + 4), wood))
    lobe = defs.radial([(0, "#f2b878"), (0.45, "#c0702e"), (0.85, "#7a3410"), (1, "#3a1406")], fx=0.4, fy=0.35)
    for side in (-1, 1):
        parts.append('<ellipse cx="%s" cy="%s" rx="12.5" ry="19" fill="%s"/>' % (f(side * 12.5), f(sy - 8), lobe))
        spiral = []
        for i in range(80):
            t = i / 79
            a = t * 2.3 * 2 * math.pi
            r = 11 * (1 - t) ** 0.9 + 1.2
            spiral.append((side * (12.5 + r * 0.95 * math.cos(a)), sy - 8 + r * 1.6 * math.sin(a)))
        parts.append('<path d="%s" fill="none" stroke="#2a0d03" stroke-width="1.5" opacity="0.75"/>'
                     % poly_path(spiral, close=False))
        parts.append('<circle cx="%s" cy="%s" r="2" fill="#2a0d03" opacity="0.8"/>' % (f(side * 12.5), f(sy - 8)))
    pegs = []
    peg_y = [NUT - 22, NUT - 46, NUT - 70, NUT - 94]
    for y, side in zip(peg_y, (-1, 1, -1, 1)):
        wall = 15 * side
        pegs.append('<rect x="-13" y="%s" width="26" height="7" fill="%s"/>' % (f(y - 3.5), defs.linear(
            [(0, "#4a4b50"), (1, "#050505")])))
        pegs.append('<rect x="%s" y="%s" width="7" height="8" fill="%s"/>' % (
            f(wall + (0 if side > 0 else -7)), f(y - 4), ebony))
        pegs.append('<rect x="%s" y="%s" width="4" height="13" rx="1.5" fill="%s"/>' % (
            f(wall + 8 * side - 2), f(y - 6.5), defs.linear([(0, "#fff8e8"), (1, "#b8a888")])))
        # the head seen from the front: a flared handle ending in a rounded thumb piece with its pip
        x0, x1 = wall + 10 * side, wall + 36 * side
        pegs.append('<path d="M%s %s C%s %s %s %s %s %s C%s %s %s %s %s %s C%s %s %s %s %s %s Z" fill="%s"/>' % (
            f(x0), f(y - 4), f(x0 + 12 * side), f(y - 5), f(x1 - 10 * side), f(y - 11), f(x1 - 3 * side), f(y - 10),
            f(x1 + 3 * side), f(y - 9), f(x1 + 3 * side), f(y + 9), f(x1 - 3 * side), f(y + 10),
            f(x1 - 10 * side), f(y + 11), f(x0 + 12 * side), f(y + 5), f(x0), f(y + 4),
            defs.linear([(0, "#5a5b61"), (0.35, "#1e1e22"), (1, "#020202")])))
        pegs.append('<ellipse cx="%s" cy="%s" rx="2" ry="3" fill="#efe6d2"/>' % (f(x1 + 1.5 * side), f(y)))
    parts.append('<g filter="%s">%s</g>' % (defs.shadow(3, 3, 4, 0.6), "".join(pegs)))

    # bridge and its shadow, then the strings
    parts.append('<path d="M-26 258 C-10 262 10 262 26 258 L26 266 C10 270 -10 270 -26 266 Z" fill="#000000" '
                 'opacity="0.55" filter="%s"/>' % defs.blur(3))
    parts.append('<path d="M-25 246 C-10 243 10 243 25 246 L25 254 C10 252 -10 252 -25 254 Z" fill="%s"/>'
                 % defs.linear([(0, "#f8e4bc"), (0.5, "#e2c48c"), (1, "#a88454")]))
    strings = ((-9, -19, -17, 2.1, "#c8c2b8"), (-3, -6.5, -6, 1.8, "#b9b2a4"), (3, 6.5, 5, 1.5, "#d8d2c6"),
               (9, 19, 18, 1.2, "#e8e2d4"))
    for (xn, xb, xt, w, col), py in zip(strings, reversed(peg_y)):
        d = "M%s %s L%s %s L%s 249 L%s 314" % (f(xn * 0.4), f(py), f(xn), f(NUT), f(xb), f(xt))
        parts.append('<path d="%s" fill="none" stroke="#000000" stroke-width="%s" opacity="0.45" '
                     'transform="translate(1.2 1.8)"/>' % (d, f(w)))
        parts.append('<path d="%s" fill="none" stroke="%s" stroke-width="%s"/>' % (d, col, f(w)))

    drawing = "".join(parts)
    place = "translate(700 326) rotate(-97) scale(1.08) translate(0 -90)"
    # the bow lies under the instrument
    return bow(defs) + staged(defs, place, drawing, 30, 14, 0.55)


def bow(defs):
    L = 790.0
    out = []
    # hair, then the stick, cambered towards it
    out.append('<path d="M92 21 L772 14 L772 19 L92 27 Z" fill="%s"/>' % defs.linear(
        [(0, "#f4ecdc"), (0.5, "#ddd2bc"), (1, "#a89c86")]))
    stick = [(x, 6 * math.sin(math.pi * min(x, L) / L)) for x in [i * L / 80 for i in range(81)]]
    radii = [lerp(4.6, 2.8, x / L) for x, _ in stick]
    out.append(tube(defs, stick, radii, [
        ("#2a0e04", -1.0, 1.0, 0), ("#5c2610", -0.85, 0.7, 0.1), ("#8d4820", -0.6, 0.1, 0.15),
        ("#d69a62", -0.45, -0.2, 0.1)]))
    # head with its ivory face
    out.append('<path d="M%s -4 C%s -6 %s -2 %s 8 L%s 22 L%s 22 C%s 14 %s 6 %s 4 Z" fill="%s"/>' % (
        f(L - 30), f(L - 10), f(L + 4), f(L + 6), f(L + 6), f(L - 4), f(L - 8), f(L - 20), f(L - 30),
        defs.linear([(0, "#8d4820"), (1, "#2a0e04")])))
    out.append('<path d="M%s 6 L%s 22 L%s 22 L%s 10 Z" fill="#f4ecda"/>' % (f(L + 6), f(L + 6), f(L + 1), f(L + 2)))
    # grip: leather and silver winding
    out.append('<rect x="96" y="-5" width="52" height="10" rx="4" fill="%s"/>' % defs.linear(
        [(0, "#6a5a48"), (0.4, "#3a2e22"), (1, "#120c08")]))
    out.append('<rect x="148" y="-4.6" width="56" height="9.2" rx="3" fill="%s"/>' % silver_lin(defs))
    for k in range(28):
        out.append('<rect x="%s" y="-4.6" width="0.7" height="9.2" fill="#5d6570" opacity="0.5"/>' % f(149 + 2 * k))
    # frog: ebony, pearl eye and slide, silver ferrule, and the screw button
    frog = ('<path d="M18 3 L94 3 L96 30 L86 32 C60 34 36 30 24 22 C18 17 16 10 18 3 Z" fill="%s"/>'
            % defs.linear([(0, "#3a3b40"), (0.35, "#141417"), (1, "#020202")]))
    frog += '<rect x="86" y="18" width="10" height="14" rx="1.5" fill="%s"/>' % silver_lin(defs)
    frog += '<path d="M30 26 C50 31 70 31 86 29" fill="none" stroke="%s" stroke-width="3"/>' % pearl(defs)
    frog += '<circle cx="52" cy="15" r="5.4" fill="%s"/><circle cx="52" cy="15" r="3.6" fill="%s"/>' % (
        silver_lin(defs), pearl(defs))
    out.append('<g filter="%s">%s</g>' % (defs.shadow(2, 2, 3, 0.55), frog))
    for x0, x1, fill in ((-4, 4, silver_lin(defs)), (4, 14, defs.linear([(0, "#3a3b40"), (1, "#020202")])),
                         (14, 19, silver_lin(defs))):
        out.append('<rect x="%s" y="-4.8" width="%s" height="9.6" rx="1.5" fill="%s"/>' % (f(x0), f(x1 - x0), fill))
    drawing = "".join(out)
    place = "translate(1230 470) rotate(-158)"
    return staged(defs, place, drawing, 22, 8, 0.55)


def draw(kind, defs):
    return {"clarinet": clarinet, "saxophone": saxophone, "trumpet": trumpet,
            "flute": flute, "viola": viola}[kind](defs)
