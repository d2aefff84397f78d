"""Small drawing kit for the artwork: number formatting, gradients and filters
collected into one <defs>, curve sampling and shaded tubes.

Everything is plain text so the output depends only on this source."""

import math


def f(x):
    """Fixed precision keeps the SVG identical across Python versions."""
    s = "%.2f" % x
    s = s.rstrip("0").rstrip(".")
    return "0" if s in ("-0", "") else s


def pts(points):
    return " ".join("%s,%s" % (f(x), f(y)) for x, y in points)


def poly_path(points, close=True):
    d = "M" + " L".join("%s %s" % (f(x), f(y)) for x, y in points)
    return d + (" Z" if close else "")


class Defs:
    """Collects <defs> entries; equal definitions share one id."""

    def __init__(self, prefix="d"):
        self.prefix = prefix
        self.items = []
        self.by_body = {}

    def add(self, kind, body, attrs=""):
        key = (kind, attrs, body)
        if key in self.by_body:
            return self.by_body[key]
        ident = "%s%d" % (self.prefix, len(self.items))
        self.by_body[key] = ident
        self.items.append('<%s id="%s" %s>%s</%s>' % (kind, ident, attrs, body, kind))
        return ident

    @staticmethod
    def _stops(stops):
        out = []
        for stop in stops:
            off, col = stop[0], stop[1]
            op = stop[2] if len(stop) > 2 else 1.0
            out.append('<stop offset="%s" stop-color="%s"%s/>'
                       % (f(off), col, "" if op == 1.0 else ' stop-opacity="%s"' % f(op)))
        return "".join(out)

    def linear(self, stops, x1=0, y1=0, x2=0, y2=1, user=False):
        units = ' gradientUnits="userSpaceOnUse"' if user else ""
        attrs = 'x1="%s" y1="%s" x2="%s" y2="%s"%s' % (f(x1), f(y1), f(x2), f(y2), units)
        return "url(#%s)" % self.add("linearGradient", self._stops(stops), attrs)

    def radial(self, stops, cx=0.5, cy=0.5, r=0.5, fx=None, fy=None, user=False, transform=None):
        attrs = 'cx="%s" cy="%s" r="%s"' % (f(cx), f(cy), f(r))
        if fx is not None:
            attrs += ' fx="%s" fy="%s"' % (f(fx), f(fy))
        if user:
            attrs += ' gradientUnits="userSpaceOnUse"'
        if transform:
            attrs += ' gradientTransform="%s"' % transform
        return "url(#%s)" % self.add("radialGradient", self._stops(stops), attrs)

    def blur(self, sd, pad=0.5):
        attrs = ('x="-%s" y="-%s" width="%s" height="%s" color-interpolation-filters="sRGB"'
                 % (f(pad), f(pad), f(1 + 2 * pad), f(1 + 2 * pad)))
        return "url(#%s)" % self.add("filter", '<feGaussianBlur stdDeviation="%s"/>' % f(sd), attrs)

    def shadow(self, sd, dx, dy, opacity):
        """Drop shadow under whatever the filter is put on."""
        body = ('<feGaussianBlur in="SourceAlpha" stdDeviation="%s"/><feOffset dx="%s" dy="%s"/>'
                '<feComponentTransfer><feFuncA type="linear" slope="%s"/></feComponentTransfer>'
                '<feMerge><feMergeNode/><feMergeNode in="SourceGraphic"/></feMerge>'
                % (f(sd), f(dx), f(dy), f(opacity)))
        return "url(#%s)" % self.add("filter", body, 'x="-0.2" y="-0.2" width="1.4" height="1.4" '
                                                     'color-interpolation-filters="sRGB"')

    def clip(self, body):
        return "url(#%s)" % self.add("clipPath", body)

    def svg(self):
        return "<defs>" + "".join(self.items) + "</defs>"


# ---------------------------------------------------------------- geometry

def lerp(a, b, t):
    return a + (b - a) * t


def mix(c1, c2, t):
    """Blend two #rrggbb colours."""
    a = [int(c1[i:i + 2], 16) for i in (1, 3, 5)]
    b = [int(c2[i:i + 2], 16) for i in (1, 3, 5)]
    return "#%02x%02x%02x" % tuple(int(round(lerp(x, y, t))) for x, y in zip(a, b))


def polar(cx, cy, r, deg):
    """Angle in degrees clockwise from twelve o'clock."""
    a = math.radians(deg)
    return cx + r * math.sin(a), cy - r * math.cos(a)


def arc_path(cx, cy, r, a0, a1):
    """Clockwise arc from a0 to a1 (degrees from twelve o'clock)."""
    x0, y0 = polar(cx, cy, r, a0)
    x1, y1 = polar(cx, cy, r, a1)
    large = 1 if (a1 - a0) > 180 else 0
    return "M%s %s A%s %s 0 %d 1 %s %s" % (f(x0), f(y0), f(r), f(r), large, f(x1), f(y1))


def bezier(p0, p1, p2, p3, n=24):
    out = []
    for i in range(n + 1):
        t = i / n
        u = 1 - t
        out.append((u * u * u * p0[0] + 3 * u * u * t * p1[0] + 3 * u * t * t * p2[0] + t * t * t * p3[0],
                    u * u * u * p0[1] + 3 * u * u * t * p1[1] + 3 * u * t * t * p2[1] + t * t * t * p3[1]))
    return out


def chain(*segments):
    """Joins point lists, dropping each repeated joint."""
    out = []
    for seg in segments:
        out.extend(seg if not out else seg[1:])
    return out


def line(p0, p1, n=8):
    return [(lerp(p0[0], p1[0], i / n), lerp(p0[1], p1[1], i / n)) for i in range(n + 1)]


def arc_pts(cx, cy, r, a0, a1, n=32):
    """Points on a circle, angles in degrees clockwise from twelve o'clock (a1 may be < a0)."""
    return [polar(cx, cy, r, lerp(a0, a1, i / n)) for i in range(n + 1)]


def lengths(points):
    acc = [0.0]
    for (x0, y0), (x1, y1) in zip(points, points[1:]):
        acc.append(acc[-1] + math.hypot(x1 - x0, y1 - y0))
    return acc


def normals(points):
    """Unit normals pointing to the left of the direction of travel (screen coordinates)."""
    out = []
    n = len(points)
    for i in range(n):
        a = points[max(i - 1, 0)]
        b = points[min(i + 1, n - 1)]
        dx, dy = b[0] - a[0], b[1] - a[1]
        d = math.hypot(dx, dy) or 1.0
        out.append((dy / d, -dx / d))
    return out


def offset(points, dists):
    nr = normals(points)
    return [(x + nx * d, y + ny * d) for (x, y), (nx, ny), d in zip(points, nr, dists)]


def radii_along(points, profile):
    """profile: [(fraction of length, radius), ...] interpolated linearly."""
    acc = lengths(points)
    total = acc[-1] or 1.0
    out = []
    for s in acc:
        t = s / total
        for (t0, r0), (t1, r1) in zip(profile, profile[1:]):
            if t <= t1 or (t1, r1) == profile[-1]:
                u = 0 if t1 == t0 else min(max((t - t0) / (t1 - t0), 0), 1)
                out.append(lerp(r0, r1, u))
                break
    return out


def band(points, radii, a, b):
    """Polygon between offsets a*r and b*r across a centreline; negative is the
    left of the direction of travel, which is where the light comes from."""
    left = offset(points, [-a * r for r in radii])
    right = offset(points, [-b * r for r in radii])
    return left + right[::-1]


# Shading bands across a tube, -1 at the lit edge and +1 at the far edge.
BRASS = [
    ("#3d2606", -1.0, 1.0, 0),
    ("#8a5a16", -0.92, 0.78, 0.05),
    ("#c99132", -0.8, 0.35, 0.1),
    ("#f2cf78", -0.62, -0.05, 0.1),
    ("#fff4cc", -0.5, -0.3, 0.06),
    ("#a26c1e", 0.45, 0.75, 0.08),
]
SILVER = [
    ("#3a3f48", -1.0, 1.0, 0),
    ("#7d8591", -0.92, 0.8, 0.05),
    ("#b9c0ca", -0.8, 0.35, 0.1),
    ("#e9edf2", -0.62, -0.05, 0.1),
    ("#ffffff", -0.5, -0.3, 0.06),
    ("#8d949f", 0.45, 0.72, 0.08),
]
BLACKWOOD = [
    ("#060607", -1.0, 1.0, 0),
    ("#16171a", -0.9, 0.7, 0.08),
    ("#2b2d33", -0.7, 0.1, 0.12),
    ("#4c5058", -0.55, -0.3, 0.08),
    ("#1c1d21", 0.4, 0.7, 0.1),
]


def tube(defs, points, radii, shade, extra=""):
    """A tube swept along a centreline with shading bands that follow its curve.

    Band blur is relative to the mean radius so thin and thick tubes look alike."""
    outline = poly_path(band(points, radii, -1, 1))
    base = shade[0]
    mean_r = sum(radii) / len(radii)
    parts = ['<path d="%s" fill="%s"%s/>' % (outline, base[0], extra)]
    clip = defs.clip('<path d="%s"/>' % outline)
    inner = []
    for col, a, b, blur in shade[1:]:
        flt = ' filter="%s"' % defs.blur(max(blur * mean_r, 0.3), pad=0.2) if blur else ""
        inner.append('<path d="%s" fill="%s"%s/>' % (poly_path(band(points, radii, a, b)), col, flt))
    parts.append('<g clip-path="%s">%s</g>' % (clip, "".join(inner)))
    return "".join(parts)


def straight(x0, x1, y=0.0, n=4):
    return [(lerp(x0, x1, i / n), y) for i in range(n + 1)]
