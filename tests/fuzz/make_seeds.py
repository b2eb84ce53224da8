#!/usr/bin/env python3
"""Seed folders for the three fuzz targets.

    make_seeds.py <quendril binary> <out folder> [GIF files...]

The GIFs (by default the repository's sample and the shared corpus files up
to 64 kB) seed compress_gif as they are; their QND forms of both versions,
made by the program, seed decode_qnd; the raster data of their first images,
behind the three bytes the target reads first (code size - 2, pixel count),
seed lzw_decode.
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))


def default_gifs():
    gifs = [os.path.join(SOURCE, "samples", "rings.gif")]
    corpus = os.path.join(SOURCE, "..", "shared", "corpus")
    for root, _, files in os.walk(corpus):
        for name in sorted(files):
            path = os.path.join(root, name)
            if name.endswith(".gif") and os.path.getsize(path) <= 64 * 1024:
                gifs.append(path)
    return gifs


def rasters(data):
    """(code size, pixel count, raster bytes) of the first images of a GIF."""
    if len(data) < 13:
        return
    flags, pos = data[10], 13
    if flags & 0x80:
        pos += 3 << ((flags & 7) + 1)
    try:
        while pos < len(data):
            if data[pos] == 0x21:
                pos += 2
                while data[pos]:
                    pos += data[pos] + 1
                pos += 1
            elif data[pos] == 0x2C:
                width, height = struct.unpack("<HH", data[pos + 5:pos + 9])
                image_flags = data[pos + 9]
                pos += 10
                if image_flags & 0x80:
                    pos += 3 << ((image_flags & 7) + 1)
                code_size, start = data[pos], pos + 1
                pos += 1
                while data[pos]:
                    pos += data[pos] + 1
                pos += 1
                yield code_size, width * height, data[start:pos]
            else:
                return
    except IndexError:
        return


def main():
    binary, out = sys.argv[1], sys.argv[2]
    gifs = sys.argv[3:] or default_gifs()
    folders = {t: os.path.join(out, t) for t in ("compress_gif", "decode_qnd", "lzw_decode")}
    for folder in folders.values():
        os.makedirs(folder, exist_ok=True)
    with tempfile.TemporaryDirectory() as work:
        for index, gif in enumerate(gifs):
            name = "%03d-%s" % (index, os.path.basename(gif)[:-4])
            shutil.copy(gif, os.path.join(folders["compress_gif"], name + ".gif"))
            with open(gif, "rb") as f:
                data = f.read()
            for number, (code_size, pixels, raster) in enumerate(rasters(data)):
                if 2 <= code_size <= 8 and number < 3:
                    count = min(pixels, 65535)
                    with open(os.path.join(folders["lzw_decode"], "%s-%d" % (name, number)), "wb") as f:
                        f.write(bytes([code_size - 2, count >> 8, count & 255]) + raster[:20000])
            for option, version in ((None, "v20"), ("-1.1", "v11")):
                copy = os.path.join(work, name + ".gif")
                shutil.copy(gif, copy)
                os.chmod(copy, 0o644)
                args = [binary] + ([option] if option else []) + [copy]
                subprocess.run(args, stdout=subprocess.DEVNULL, check=False)
                coded = os.path.join(work, name + ".qnd")
                if os.path.exists(coded):
                    shutil.move(coded, os.path.join(folders["decode_qnd"], "%s-%s.qnd" % (version, name)))
                os.remove(copy)


if __name__ == "__main__":
    main()
