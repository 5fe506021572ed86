#!/usr/bin/env python3
"""Writes resources/tbl/9200.tbl, the tone curves the Kodak 8650 driver sends
with every job: an 82-byte header of 41 16-bit words (byte-order mark "mm",
so every word is most significant byte first; word 4 the rows, word 5 the
columns) and then 4 rows of 256 values, the same curve in each row.

The curve passes through the levels below and is a monotone cubic between
them (Fritsch-Carlson), so it never decreases. Run it again only to change
the curve; the file is committed."""
import os
import struct
import sys

# input level: output level
KNOTS = {i: v for i, v in enumerate([0, 0, 0, 1, 1, 2, 3, 4, 5, 7, 8, 10, 12, 14, 16, 19])}
KNOTS.update({16: 21, 32: 69, 48: 104, 64: 130, 96: 167, 128: 193, 160: 213,
              192: 229, 224: 243, 254: 255, 255: 255})


def monotone_curve(knots):
    xs = sorted(knots)
    ys = [float(knots[x]) for x in xs]
    n = len(xs)
    d = [(ys[i + 1] - ys[i]) / (xs[i + 1] - xs[i]) for i in range(n - 1)]
    m = [d[0]] + [0.0] * (n - 2) + [d[-1]]
    for i in range(1, n - 1):
        if d[i - 1] * d[i] <= 0:
            m[i] = 0.0
        else:
            m[i] = (d[i - 1] + d[i]) / 2
    for i in range(n - 1):
        if d[i] == 0:
            m[i] = m[i + 1] = 0.0
            continue
        a, b = m[i] / d[i], m[i + 1] / d[i]
        s = a * a + b * b
        if s > 9:
            t = 3 / s ** 0.5
            m[i], m[i + 1] = t * a * d[i], t * b * d[i]
    out = []
    for x in range(256):
        k = max(i for i in range(n - 1) if xs[i] <= x) if x < xs[-1] else n - 2
        h = xs[k + 1] - xs[k]
        t = (x - xs[k]) / h
        h00 = 2 * t ** 3 - 3 * t ** 2 + 1
        h10 = t ** 3 - 2 * t ** 2 + t
        h01 = -2 * t ** 3 + 3 * t ** 2
        h11 = t ** 3 - t ** 2
        y = h00 * ys[k] + h10 * h * m[k] + h01 * ys[k + 1] + h11 * h * m[k + 1]
        out.append(int(round(min(255.0, max(0.0, y)))))
    for x, v in knots.items():
        assert out[x] == v, (x, out[x], v)
    assert all(out[i] <= out[i + 1] for i in range(255))
    return out


def main():
    curve = monotone_curve(KNOTS)
    header = [0] * 41
    header[0] = 0x6D6D
    header[4] = 4
    header[5] = 256
    data = struct.pack(">41H", *header) + struct.pack(">1024H", *(curve * 4))
    assert len(data) == 2130
    top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(top, "resources", "tbl", "9200.tbl")
    with open(path, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
