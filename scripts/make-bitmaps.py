#!/usr/bin/env python3
"""Draws the station's bitmap resources as PNG files with alpha.

The pictures are simple geometric shapes, rendered with 4 x 4 supersampling,
so the script needs nothing beyond the Python standard library. Run it from
the top of the source tree; it rewrites resources/bitmaps/*.png.
"""
import math
import struct
import zlib
from pathlib import Path

SS = 4  # supersampling per axis


def png(path, width, height, pixels):
    """pixels: rows top to bottom of (r, g, b, a) tuples."""
    raw = b"".join(b"\x00" + bytes(c for px in row for c in px) for row in pixels)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    out = b"\x89PNG\r\n\x1a\n"
    out += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    out += chunk(b"IDAT", zlib.compress(raw, 9))
    out += chunk(b"IEND", b"")
    Path(path).write_bytes(out)


def render(width, height, shade, background=(0, 0, 0, 0)):
    """shade(x, y) -> (r, g, b, a) or None at sample point (x, y) in pixels."""
    rows = []
    for py in range(height):
        row = []
        for px in range(width):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(SS):
                for sx in range(SS):
                    c = shade(px + (sx + 0.5) / SS, py + (sy + 0.5) / SS) or background
                    a = c[3] / 255.0
                    acc[0] += c[0] * a
                    acc[1] += c[1] * a
                    acc[2] += c[2] * a
                    acc[3] += a
            n = SS * SS
            alpha = acc[3] / n
            if alpha > 0:
                rgb = [round(acc[i] / acc[3]) for i in range(3)]
            else:
                rgb = [0, 0, 0]
            row.append((rgb[0], rgb[1], rgb[2], round(alpha * 255)))
        rows.append(row)
    return rows


RED = (220, 20, 20, 255)
WHITE = (255, 255, 255, 255)


def size_handle(x, y):
    # 16 x 16: a white square with a red border, 2 pixels of clear margin.
    if 2 <= x < 14 and 2 <= y < 14:
        return WHITE if 4 <= x < 12 and 4 <= y < 12 else RED
    return None


def rotation_handle(x, y):
    # 16 x 16: a white disc with a red ring and a red centre dot.
    d = math.hypot(x - 8, y - 8)
    if d < 2:
        return RED
    if d < 4.5:
        return WHITE
    if d < 6.5:
        return RED
    return None


def badge(x, y):
    # 64 x 64: the mark of an empty picture slot, a grey disc with a white
    # ring and a camera outline.
    d = math.hypot(x - 32, y - 32)
    if d >= 30:
        return None
    if d >= 27:
        return WHITE
    body = 14 <= x < 50 and 22 <= y < 46
    hump = 24 <= x < 36 and 17 <= y < 22
    lens = math.hypot(x - 32, y - 34)
    if lens < 5:
        return (90, 90, 90, 230)
    if lens < 8:
        return WHITE
    if body or hump:
        return (235, 235, 235, 255)
    return (90, 90, 90, 200)


MASK = (192, 192, 192, 255)


def menu_images(x, y):
    # 32 x 16: two 16-pixel images on the mask colour RGB(192, 192, 192):
    # 0 a picture (frame with a hill and a sun), 1 a group (two frames).
    def picture(u, v, ox, oy, w, h):
        if not (ox <= u < ox + w and oy <= v < oy + h):
            return None
        if u < ox + 1 or u >= ox + w - 1 or v < oy + 1 or v >= oy + h - 1:
            return (40, 40, 40, 255)
        if v > oy + h - 1 - 0.6 * (u - ox) * (ox + w - u) / w:
            return (40, 150, 60, 255)
        if math.hypot(u - (ox + w - 4), v - (oy + 4)) < 1.6:
            return (250, 200, 40, 255)
        return (120, 180, 240, 255)

    if x < 16:
        return picture(x, y, 1, 2, 14, 12) or MASK
    u = x - 16
    return picture(u, y, 5, 5, 10, 9) or picture(u, y, 1, 1, 10, 9) or MASK


MAGENTA = (255, 0, 255, 255)


def button_picture(kind, bright):
    """32 x 32 button pictures on magenta, the buttons' transparent colour.
    bright: the picture shown while the mouse is over the button."""
    fill = (40, 110, 230, 255) if bright else (20, 70, 170, 255)
    edge = (10, 30, 90, 255)

    def shade(x, y):
        u, v = x - 16, y - 16
        if kind in ("left", "right"):
            s = -u if kind == "left" else u
            # A triangle pointing left or right with a short shaft.
            if -12 <= s <= 12 and abs(v) <= (12 - s) * 0.9 + 0.001 and s >= -2:
                return fill if abs(v) <= (12 - s) * 0.9 - 1.5 and s <= 10.5 else edge
            if -12 <= s < -2 and abs(v) <= 4:
                return fill if abs(v) <= 2.5 and s > -10.5 else edge
            return None
        if kind in ("plus", "minus"):
            bar = abs(v) <= 4 and abs(u) <= 12
            if kind == "plus":
                bar = bar or (abs(u) <= 4 and abs(v) <= 12)
            inner = (abs(v) <= 2.5 and abs(u) <= 10.5) or (kind == "plus" and abs(u) <= 2.5 and abs(v) <= 10.5)
            return fill if inner else edge if bar else None
        if kind == "print":
            # A printer: body, paper coming out on top, a tray line.
            if -8 <= u <= 8 and -13 <= v <= -3:
                return (250, 250, 250, 255) if -7 <= u <= 7 and v >= -12 else edge
            if -13 <= u <= 13 and -3 <= v <= 9:
                if v in (4, 5) and -9 <= u <= 9:
                    return edge
                return fill if -12 <= u <= 12 and -2 <= v <= 8 else edge
            if -8 <= u <= 8 and 9 < v <= 13:
                return (250, 250, 250, 255) if -7 <= u <= 7 and v <= 12 else edge
            return None
        if kind == "select":
            # A monitor on its stand.
            if -13 <= u <= 13 and -12 <= v <= 6:
                return (200, 230, 255, 255) if -11 <= u <= 11 and -10 <= v <= 4 and bright else \
                    fill if -11 <= u <= 11 and -10 <= v <= 4 else edge
            if -2 <= u <= 2 and 6 < v <= 10:
                return edge
            if -8 <= u <= 8 and 10 < v <= 12:
                return edge
            return None
        return None

    # Hard edges: a pixel is the picture or the transparent magenta, never a blend.
    return [[(px[0], px[1], px[2], 255) if px[3] >= 128 else MAGENTA for px in row]
            for row in render(32, 32, shade)]


if __name__ == "__main__":
    out = Path("resources/bitmaps")
    out.mkdir(parents=True, exist_ok=True)
    png(out / "144.png", 16, 16, render(16, 16, size_handle))
    png(out / "143.png", 16, 16, render(16, 16, rotation_handle))
    png(out / "1003.png", 64, 64, render(64, 64, badge))
    png(out / "138.png", 32, 16, render(32, 16, menu_images))
    # Control bar and preview list buttons: (picture, bitmap over, bitmap out).
    for kind, over, normal in (("left", 147, 139), ("right", 148, 140), ("minus", 155, 154),
                               ("plus", 153, 152), ("print", 151, 146), ("select", 157, 156)):
        png(out / f"{over}.png", 32, 32, button_picture(kind, True))
        png(out / f"{normal}.png", 32, 32, button_picture(kind, False))
