#!/usr/bin/env python3
"""Writes the small GIF files of tests/data that the golden test runs through
every mode of the program. Deterministic: running it again gives the same
bytes, so the files can be checked against their digests after a change.

The LZW data are written here with 255-byte sub-blocks and a table that is
kept full for a while before its clear code, unlike the program's own encoder,
so that a restored GIF differs from its original in the raster data only.

Usage: python3 make_golden_gifs.py [output-directory]   (default: beside this file)
"""
import os
import struct
import sys


class Lcg:
    def __init__(self, seed):
        self.state = seed & 0xFFFFFFFF

    def next(self):
        self.state = (self.state * 1664525 + 1013904223) & 0xFFFFFFFF
        return self.state >> 8

    def below(self, n):
        return self.next() % n


def lzw_data(pixels, code_size, full_table_codes=300):
    """The code-size byte, the sub-blocks and the terminator for `pixels`.
    When the table is full, `full_table_codes` more codes are written with it
    (no entries are added) before the clear code."""
    clear = 1 << code_size
    end = clear + 1
    codes = []  # (code, width)

    def reset():
        return {(-1, p): p for p in range(clear)}, end + 1, code_size + 1

    table, next_code, width = reset()
    codes.append((clear, width))
    current = -1
    full_run = 0
    for p in pixels:
        key = (current, p)
        if current >= 0 and key in table:
            current = table[key]
            continue
        if current < 0:
            current = p
            continue
        codes.append((current, width))
        if next_code < 4096:
            table[key] = next_code
            if next_code > (1 << width) - 1 and width < 12:
                width += 1
            next_code += 1
        else:
            full_run += 1
            if full_run >= full_table_codes:
                codes.append((clear, width))
                table, next_code, width = reset()
                full_run = 0
        current = p
    if current >= 0:
        codes.append((current, width))
        # The decoder makes an entry for this last code too and may widen
        # before it reads the end code.
        if next_code < 4096 and next_code > (1 << width) - 1 and width < 12:
            width += 1
    codes.append((end, width))

    packed = bytearray()
    bits = 0
    nbits = 0
    for code, w in codes:
        bits |= code << nbits
        nbits += w
        while nbits >= 8:
            packed.append(bits & 255)
            bits >>= 8
            nbits -= 8
    if nbits:
        packed.append(bits & 255)
    out = bytearray([code_size])
    for at in range(0, len(packed), 255):
        chunk = packed[at:at + 255]
        out.append(len(chunk))
        out += chunk
    out.append(0)
    return bytes(out)


def color_map(bits, rng):
    return bytes(rng.below(256) for _ in range(3 << bits))


def screen(version, width, height, flags, background=0):
    return version + struct.pack("<HHBBB", width, height, flags, background, 0)


def image(left, top, width, height, flags):
    return b"," + struct.pack("<HHHHB", left, top, width, height, flags)


def sub_blocks(data):
    out = bytearray()
    for at in range(0, len(data), 255):
        chunk = data[at:at + 255]
        out.append(len(chunk))
        out += chunk
    out.append(0)
    return bytes(out)


def graphic_control(delay, transparent=None):
    flags = 0x04 | (1 if transparent is not None else 0)
    return b"!\xF9\x04" + struct.pack("<BHB", flags, delay, transparent or 0) + b"\x00"


def comment(text):
    return b"!\xFE" + sub_blocks(text.encode("ascii"))


def bilevel():
    """One bit per pixel: filled circles and text-like strokes, as in a fax or
    a scanned drawing (the version 2.0 bit mode)."""
    w, h = 320, 200
    rng = Lcg(11)
    pixels = bytearray(w * h)
    for y in range(h):
        for x in range(w):
            on = ((x - 100) ** 2 + (y - 90) ** 2 < 60 ** 2) != ((x - 220) ** 2 + (y - 120) ** 2 < 45 ** 2)
            if 150 <= y < 190 and (x // 3) % 5 in (0, 1) and ((x // 15) + (y // 8)) % 3 != 0:
                on = True
            if rng.below(200) == 0:
                on = not on
            pixels[y * w + x] = 1 if on else 0
    return (screen(b"GIF89a", w, h, 0x80) + b"\x00\x00\x00\xff\xff\xff" + image(0, 0, w, h, 0)
            + lzw_data(pixels, 2) + b";")


def photo8():
    """Eight bits per pixel: a dithered two-way gradient, as a photograph
    reduced to 256 colours."""
    w, h = 256, 160
    rng = Lcg(22)
    pixels = bytearray(w * h)
    for y in range(h):
        for x in range(w):
            v = (x * 3 // 4 + y // 2 + (rng.below(4) if rng.below(3) == 0 else 0)) % 256
            pixels[y * w + x] = v
    return (screen(b"GIF89a", w, h, 0xF7) + color_map(8, rng) + comment("dithered gradient, 256 colours")
            + image(0, 0, w, h, 0) + lzw_data(pixels, 8) + b";")


def interlaced():
    """Four bits per pixel, interlaced, with a local colour map and no global
    one, in a GIF87a file."""
    w, h = 160, 120
    rng = Lcg(33)
    rows = []
    for y in range(h):
        rows.append(bytes(((x // 10) ^ (y // 12)) % 16 if rng.below(8) else rng.below(16) for x in range(w)))
    order = list(range(0, h, 8)) + list(range(4, h, 8)) + list(range(2, h, 4)) + list(range(1, h, 2))
    pixels = b"".join(rows[y] for y in order)
    return (screen(b"GIF87a", w, h, 0x00) + image(0, 0, w, h, 0x80 | 0x40 | 3) + color_map(4, rng)
            + lzw_data(pixels, 4) + b";")


def animation():
    """Many frames of three bits per pixel, with the extensions an animated
    GIF carries: looping, graphic control, comment and plain text; frames of
    several sizes and places, some with local maps, one of one bit per pixel."""
    sw, sh = 96, 64
    rng = Lcg(44)
    out = bytearray(screen(b"GIF89a", sw, sh, 0xF2, 3) + color_map(3, rng))
    out += b"!\xFF\x0bNETSCAPE2.0\x03\x01\x00\x00\x00"
    out += comment("frames of a small animation\n" * 12)
    for frame in range(16):
        fw, fh = 16 + (frame * 5) % 70, 8 + (frame * 7) % 50
        left, top = (frame * 3) % (sw - fw + 1), (frame * 2) % (sh - fh + 1)
        out += graphic_control(5 + frame, transparent=(frame % 8 if frame % 3 == 0 else None))
        if frame == 9:
            bits, flags, local = 1, 0x80, color_map(1, rng)
        elif frame % 4 == 1:
            bits, flags, local = 5, 0x80 | 4, color_map(5, rng)
        else:
            bits, flags, local = 3, 0, b""
        pixels = bytes(((x + frame) // 3 + (y + 2 * frame) // 4 + (1 if rng.below(10) == 0 else 0)) % (1 << bits)
                       for y in range(fh) for x in range(fw))
        out += image(left, top, fw, fh, flags) + local + lzw_data(pixels, 2 if bits == 1 else bits, 40)
        if frame == 6:
            out += b"!\x01\x0c" + struct.pack("<HHHHBBBB", 0, 0, 64, 16, 8, 8, 1, 0) + sub_blocks(b"plain text")
    out += b";"
    return bytes(out)


def wide_strip():
    """The widest image allowed (3072 pixels), two bits per pixel, long runs,
    with bytes after the trailer that the coded file leaves out."""
    w, h = 3072, 6
    rng = Lcg(55)
    pixels = bytearray()
    value = 0
    for _ in range(w * h):
        if rng.below(40) == 0:
            value = rng.below(4)
        pixels.append(value)
    return (screen(b"GIF89a", w, h, 0x81) + color_map(2, rng) + image(0, 0, w, h, 0)
            + lzw_data(pixels, 2, 0) + b";" + b"trailing bytes\n")


FILES = {
    "bilevel.gif": bilevel,
    "photo8.gif": photo8,
    "interlaced.gif": interlaced,
    "animation.gif": animation,
    "wide_strip.gif": wide_strip,
}


def main():
    target = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    for name, make in FILES.items():
        with open(os.path.join(target, name), "wb") as f:
            f.write(make())


if __name__ == "__main__":
    main()
