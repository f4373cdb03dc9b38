#!/usr/bin/python3 -S
"""sips for the Linux stand-in platform: PNG only, 8-bit RGB or RGBA, not interlaced.

  sips -r <degrees clockwise: 90|180|270> <file> --out <file>
  sips -Z <pixels> <file> --out <file>     (longer side at most that many pixels; never enlarges)

Every call is appended as one JSON line to $PEVRA_SIPS_LOG when that is set.
"""

import json
import os
import struct
import sys
import zlib


def fail(message, status=1):
    sys.stderr.write("Error: %s\n" % message)
    sys.exit(status)


def read_png(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        fail("%s is not a PNG file" % path, 13)
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace:
        fail("unsupported PNG layout", 13)
    bpp = 4 if colour == 6 else 3
    raw, stride = zlib.decompress(idat), width * bpp
    rows, prev, i = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[i], bytearray(raw[i + 1:i + 1 + stride])
        i += 1 + stride
        for x in (range(stride) if kind else ()):
            a = line[x - bpp] if x >= bpp else 0
            b = prev[x]
            c = prev[x - bpp] if x >= bpp else 0
            if kind == 1:
                line[x] = (line[x] + a) & 255
            elif kind == 2:
                line[x] = (line[x] + b) & 255
            elif kind == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(line)
        prev = line
    pixels = [[bytes(r[x * bpp:x * bpp + bpp]) + (b"" if bpp == 4 else b"\xff") for x in range(width)] for r in rows]
    return width, height, pixels


def write_png(path, pixels):
    height, width = len(pixels), len(pixels[0])

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)
    raw = b"".join(b"\x00" + b"".join(row) for row in pixels)
    data = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))
    tmp = path + ".tmp-%d" % os.getpid()
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


def rotate(pixels, degrees):
    h, w = len(pixels), len(pixels[0])
    if degrees == 90:
        return [[pixels[h - 1 - x][y] for x in range(h)] for y in range(w)]
    if degrees == 180:
        return [list(reversed(row)) for row in reversed(pixels)]
    if degrees == 270:
        return [[pixels[x][w - 1 - y] for x in range(h)] for y in range(w)]
    return pixels


def fit(pixels, limit):
    h, w = len(pixels), len(pixels[0])
    scale = min(1.0, float(limit) / max(w, h))
    nw, nh = max(1, int(round(w * scale))), max(1, int(round(h * scale)))
    if (nw, nh) == (w, h):
        return pixels
    return [[pixels[min(h - 1, int((y + 0.5) * h / nh))][min(w - 1, int((x + 0.5) * w / nw))] for x in range(nw)]
            for y in range(nh)]


def main(argv):
    log = os.environ.get("PEVRA_SIPS_LOG")
    if log:
        with open(log, "a") as f:
            f.write(json.dumps({"args": argv}) + "\n")
    rotation, limit, out, files, i = None, None, None, [], 0
    while i < len(argv):
        a = argv[i]
        if a == "-r" and i + 1 < len(argv):
            rotation, i = argv[i + 1], i + 2
        elif a == "-Z" and i + 1 < len(argv):
            limit, i = argv[i + 1], i + 2
        elif a == "--out" and i + 1 < len(argv):
            out, i = argv[i + 1], i + 2
        else:
            files.append(a)
            i += 1
    if len(files) != 1:
        fail("usage: sips [-r degrees] [-Z pixels] <file> [--out <file>]", 1)
    try:
        degrees = int(float(rotation)) % 360 if rotation is not None else 0
        pixels_limit = int(limit) if limit is not None else None
    except ValueError:
        fail("bad number", 1)
    if degrees not in (0, 90, 180, 270) or (pixels_limit is not None and pixels_limit < 1):
        fail("unsupported value", 1)
    width, height, pixels = read_png(files[0])
    pixels = rotate(pixels, degrees)
    if pixels_limit is not None:
        pixels = fit(pixels, pixels_limit)
    write_png(out or files[0], pixels)
    print(os.path.abspath(files[0]))
    print("  " + os.path.abspath(out or files[0]))


if __name__ == "__main__":
    main(sys.argv[1:])
