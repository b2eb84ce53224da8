#!/usr/bin/env python3
"""Whole-program benchmark of QUENDRIL on any folder of GIF files.

Runs the program once per file, as a user's batch does, in every mode
(compress to 2.0, compress to 1.1, decompress, convert 2.0 to 1.1), and in the
same run, on the same files, the general compressors gzip -9, xz -9e and
zstd -19 (compress and decompress) where they are installed. For each it
reports the bytes in and out, the savings, the wall time, the speed in MB of
GIF per second and in megapixels per second (pixels = the sum of width x height
of every image, counted from the GIF structure), and the peak memory (the
largest maximum resident set size of the per-file processes).

Only the Python standard library is used. Usage:

    python3 bench/run_bench.py [folder-of-gifs] [--quendril PATH] [--repeat N]

The folder defaults to the shared corpus beside the checkout; the program
defaults to the first of build/bench, build/release and build/debug that has
one. With --repeat N every mode runs N times and the fastest run counts,
which steadies the figures on a busy machine.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
MB = 1000.0 * 1000.0


def gif_pixels(data):
    """The sum of width x height over the images of a GIF, from its block
    structure; None when the structure cannot be walked."""
    try:
        if data[:3] != b"GIF":
            return None
        at = 6
        flags = data[at + 4]
        at += 7
        if flags & 0x80:
            at += 3 << ((flags & 7) + 1)
        pixels = 0
        while True:
            separator = data[at]
            at += 1
            if separator == 0x3B:
                return pixels
            if separator == 0x2C:
                width = data[at + 4] | (data[at + 5] << 8)
                height = data[at + 6] | (data[at + 7] << 8)
                image_flags = data[at + 8]
                at += 9
                if image_flags & 0x80:
                    at += 3 << ((image_flags & 7) + 1)
                at += 1  # LZW code size
                pixels += width * height
            elif separator == 0x21:
                at += 1  # label
            else:
                return None
            while data[at] != 0:
                at += data[at] + 1
            at += 1
    except IndexError:
        return None


def find_quendril(given):
    if given:
        return os.path.abspath(given)
    for preset in ("bench", "release", "debug"):
        path = os.path.join(SOURCE, "build", preset, "src", "cli", "quendril")
        if os.access(path, os.X_OK):
            return path
    found = shutil.which("quendril")
    if found:
        return found
    sys.exit("no quendril program found: build it (cmake --preset release && cmake --build --preset release) "
             "or give --quendril PATH")


TIME = "/usr/bin/time"


def run_one(argv, stdin_path=None, stdout_path=None, memory=False):
    """Runs one process, its standard input and output redirected to files
    (or to /dev/null); gives (exit status, wall seconds, max RSS in KiB or 0).

    A child's maximum RSS counts the memory of the process it was started
    from, so the RSS of a child of this Python interpreter would be Python's.
    With `memory` the process is therefore started through /usr/bin/time, a
    small C program, and its own figure (%M) is taken; the wall time of such
    a run includes /usr/bin/time's start and is not used."""
    actions = [(os.POSIX_SPAWN_OPEN, 0, stdin_path or os.devnull, os.O_RDONLY, 0),
               (os.POSIX_SPAWN_OPEN, 1, stdout_path or os.devnull, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644),
               (os.POSIX_SPAWN_OPEN, 2, os.devnull, os.O_WRONLY, 0)]
    report = None
    if memory:
        report = tempfile.NamedTemporaryFile(prefix="quendril-bench-rss-", delete=False)
        report.close()
        argv = [TIME, "-f", "%M", "-o", report.name] + argv
    start = time.perf_counter()
    pid = os.posix_spawnp(argv[0], argv, os.environ, file_actions=actions)
    _, status, _ = os.wait4(pid, 0)
    wall = time.perf_counter() - start
    peak = 0
    if report is not None:
        with open(report.name) as f:
            figures = [line.strip() for line in f if line.strip().isdigit()]
        os.remove(report.name)
        peak = int(figures[-1]) if figures else 0
    return os.waitstatus_to_exitcode(status), wall, peak


class Row:
    def __init__(self, name):
        self.name = name
        self.files = 0
        self.failed = 0
        self.bytes_in = 0
        self.bytes_out = 0
        self.gif_bytes = 0
        self.pixels = 0
        self.wall = 0.0
        self.peak_kib = 0
        self.savings_of = None  # (compressed, original) for the savings column

    def add(self, status, wall, rss, bytes_in, bytes_out, gif_bytes, pixels):
        self.files += 1
        if status != 0:
            self.failed += 1
        self.wall += wall
        self.peak_kib = max(self.peak_kib, rss)
        self.bytes_in += bytes_in
        self.bytes_out += bytes_out
        self.gif_bytes += gif_bytes
        self.pixels += pixels


def size(path):
    return os.path.getsize(path) if os.path.exists(path) else 0


class Bench:
    def __init__(self, gifs, quendril, work):
        self.gifs = gifs  # list of (name, bytes, pixels)
        self.quendril = quendril
        self.work = work

    def fresh_dir(self, tag):
        path = os.path.join(self.work, tag)
        shutil.rmtree(path, ignore_errors=True)
        os.makedirs(path)
        return path

    def quendril_mode(self, title, options, inputs, in_ext, out_ext, memory=False):
        """One program run per file, alone in a fresh folder; `inputs` maps
        each GIF's name to the file the mode starts from. The outputs are kept
        for the modes that start from them."""
        row = Row(title)
        folder = self.fresh_dir("run")
        keep = os.path.join(self.work, "keep", title.replace(" ", "_"))
        os.makedirs(keep, exist_ok=True)
        for name, gif, pixels in self.gifs:
            base = os.path.join(folder, os.path.splitext(name)[0])
            source = inputs[name]
            shutil.copyfile(source, base + in_ext)
            status, wall, rss = run_one([self.quendril] + options + [base + in_ext], memory=memory)
            output = base + out_ext
            row.add(status, wall, rss, size(source), size(output), len(gif), pixels)
            if os.path.exists(output):
                shutil.move(output, os.path.join(keep, name))
            for leftover in os.listdir(folder):
                os.remove(os.path.join(folder, leftover))
        return row

    def kept(self, title):
        folder = os.path.join(self.work, "keep", title.replace(" ", "_"))
        return {name: os.path.join(folder, name) for name, _, _ in self.gifs}

    def general(self, tool, level_args, decompress_args, memory=False):
        """Compresses every GIF to a file and decompresses it again, one
        process each; the round trip is checked byte for byte."""
        pack = Row(" ".join([tool] + level_args))
        unpack = Row(" ".join([tool] + decompress_args))
        folder = self.fresh_dir("general")
        source = os.path.join(folder, "in.gif")
        packed = os.path.join(folder, "in.packed")
        restored = os.path.join(folder, "out.gif")
        for _, gif, pixels in self.gifs:
            with open(source, "wb") as f:
                f.write(gif)
            status, wall, rss = run_one([tool] + level_args + ["-c"], source, packed, memory)
            pack.add(status, wall, rss, len(gif), size(packed), len(gif), pixels)
            status, wall, rss = run_one([tool] + decompress_args + ["-c"], packed, restored, memory)
            with open(restored, "rb") as f:
                if f.read() != gif:
                    status = 1
            unpack.add(status, wall, rss, size(packed), size(restored), len(gif), pixels)
        return pack, unpack


def measured(run, repeat, with_memory):
    """The fastest of `repeat` runs, with the peak memory of one more run
    made through /usr/bin/time (when it is installed)."""
    best = min((run(False) for _ in range(repeat)), key=lambda row: row.wall)
    if with_memory:
        best.peak_kib = run(True).peak_kib
    return best


def format_table(rows, compressed_sizes):
    head = ("| mode | files | bytes in | bytes out | savings | wall s | MB/s of GIF | Mpixel/s | peak RSS KiB |\n"
            "|---|---:|---:|---:|---:|---:|---:|---:|---:|\n")
    lines = []
    for row in rows:
        compressed, original = compressed_sizes.get(row.name, (None, None))
        savings = "%.1f %%" % (100.0 * (original - compressed) / original) if compressed is not None and original else "-"
        speed = row.gif_bytes / MB / row.wall if row.wall > 0 else 0.0
        mpix = row.pixels / 1e6 / row.wall if row.wall > 0 else 0.0
        failed = " (%d failed)" % row.failed if row.failed else ""
        lines.append("| %s | %d%s | %d | %d | %s | %.3f | %.2f | %.1f | %d |" % (
            row.name, row.files, failed, row.bytes_in, row.bytes_out, savings, row.wall, speed, mpix, row.peak_kib))
    return head + "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser(description="Benchmark QUENDRIL against gzip, xz and zstd on a folder of GIFs.")
    parser.add_argument("folder", nargs="?", default=os.path.join(SOURCE, "..", "shared", "corpus", "valid"))
    parser.add_argument("--quendril", help="the program to measure")
    parser.add_argument("--repeat", type=int, default=1, help="runs per mode; the fastest counts")
    args = parser.parse_args()

    quendril = find_quendril(args.quendril)
    folder = os.path.abspath(args.folder)
    gifs = []
    skipped = 0
    for name in sorted(os.listdir(folder)):
        if not name.lower().endswith(".gif"):
            continue
        with open(os.path.join(folder, name), "rb") as f:
            data = f.read()
        pixels = gif_pixels(data)
        if pixels is None:
            skipped += 1
            continue
        gifs.append((name, data, pixels))
    if not gifs:
        sys.exit("no readable GIF files in " + folder)

    with_memory = os.access(TIME, os.X_OK)
    with tempfile.TemporaryDirectory(prefix="quendril-bench-") as work:
        originals = os.path.join(work, "originals")
        os.makedirs(originals)
        for name, data, _ in gifs:
            with open(os.path.join(originals, name), "wb") as f:
                f.write(data)
        gif_inputs = {name: os.path.join(originals, name) for name, _, _ in gifs}
        bench = Bench(gifs, quendril, work)
        repeat = max(1, args.repeat)

        rows = []
        compressed_sizes = {}
        for title, options in (("quendril (2.0)", []), ("quendril -1.1", ["-1.1"])):
            row = measured(lambda memory: bench.quendril_mode(title, options, gif_inputs, ".gif", ".qnd", memory),
                           repeat, with_memory)
            rows.append(row)
            compressed_sizes[row.name] = (row.bytes_out, row.gif_bytes)
        v20 = bench.kept("quendril (2.0)")
        for title, options, out_ext in (("quendril -D", ["-D"], ".gif"), ("quendril -C1.1", ["-C1.1"], ".qnd")):
            rows.append(measured(lambda memory: bench.quendril_mode(title, options, v20, ".qnd", out_ext, memory),
                                 repeat, with_memory))
        for tool, level, decompress in (("gzip", ["-9"], ["-d"]), ("xz", ["-9e"], ["-d"]),
                                        ("zstd", ["-19", "-q"], ["-d", "-q"])):
            if shutil.which(tool) is None:
                print("(%s is not installed: left out)" % tool)
                continue
            runs = [bench.general(tool, level, decompress) for _ in range(repeat)]
            pack = min((r[0] for r in runs), key=lambda row: row.wall)
            unpack = min((r[1] for r in runs), key=lambda row: row.wall)
            if with_memory:
                pack_memory, unpack_memory = bench.general(tool, level, decompress, True)
                pack.peak_kib, unpack.peak_kib = pack_memory.peak_kib, unpack_memory.peak_kib
            rows += [pack, unpack]
            compressed_sizes[pack.name] = (pack.bytes_out, pack.gif_bytes)

    total_bytes = sum(len(d) for _, d, _ in gifs)
    total_pixels = sum(p for _, _, p in gifs)
    print("%d GIF files, %d bytes, %.1f Mpixel, from %s%s" % (
        len(gifs), total_bytes, total_pixels / 1e6, folder,
        " (%d files left out: no GIF structure)" % skipped if skipped else ""))
    print("program: %s; one process per file; fastest of %d run(s) per mode" % (quendril, max(1, args.repeat)))
    print("bytes in/out: what each run read and wrote; MB/s and Mpixel/s are of the GIF files in every mode\n")
    if not with_memory:
        print("(%s is not installed: no peak memory figures)" % TIME)
    print(format_table(rows, compressed_sizes))

    by_name = {row.name: row for row in rows}
    xz = by_name.get("xz -9e")
    if xz is not None:
        for mine, theirs in (("quendril (2.0)", "xz -9e"), ("quendril -D", "xz -d")):
            print("%s is %.1f times as fast as %s" % (mine, by_name[theirs].wall / by_name[mine].wall, theirs))


if __name__ == "__main__":
    main()
