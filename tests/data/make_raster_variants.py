#!/usr/bin/env python3
"""Makes the GIFs of tests/data/raster_variants/ with Debian 12's Pillow 9.4
(python3-pil) and gifsicle 1.93, with their default options, as users make
them: Pillow writes the LZW code size 8 for every image whatever its colour
table, gifsicle the fewest bits that the image's pixels need.

    /usr/bin/python3 tests/data/make_raster_variants.py tests/data/raster_variants
"""
import pathlib
import subprocess
import sys

from PIL import Image, ImageDraw
out = pathlib.Path(sys.argv[1]); out.mkdir(parents=True, exist_ok=True)
Image.new("RGB", (64, 64), "red").save(out / "pillow-single-colour.gif")
chart = Image.new("RGB", (96, 64), "white")
d = ImageDraw.Draw(chart)
for i, (h, c) in enumerate([(40, "navy"), (25, "orange"), (55, "green")]):
    d.rectangle([10 + 28 * i, 60 - h, 30 + 28 * i, 60], fill=c)
chart.save(out / "pillow-bar-chart.gif")
ramp = Image.new("L", (256, 12))
ramp.putdata([x // 4 * 4 for y in range(12) for x in range(256)])
ramp.save(out / "pillow-grey-ramp.gif")
bilevel = Image.new("P", (40, 24))
bilevel.putpalette([0, 0, 0, 255, 255, 255])
bilevel.putdata([((x // 5) + (y // 3)) % 2 for y in range(24) for x in range(40)])
bilevel.save(out / "pillow-bilevel.gif")
frames = []
for k in range(4):
    f = Image.new("RGB", (48, 32), (20, 20, 60))
    ImageDraw.Draw(f).ellipse([4 + 8 * k, 6, 20 + 8 * k, 22], fill=(250, 200 - 40 * k, 40))
    frames.append(f)
frames[0].save(out / "pillow-animation.gif", save_all=True, append_images=frames[1:], duration=100, loop=0)
subprocess.run(["gifsicle", "-O3", "--colors", "256", str(out / "pillow-animation.gif"), "-o", str(out / "gifsicle-animation.gif")], check=True)
