#!/usr/bin/env python3
"""Whole-program benchmark of QUENDRIL on any folder of GIF files.

Runs the program once per file, as a user's batch does, in every mode
(compress to 2.0, compress to 1.1, decompress, convert 2.0 to 1.1), and in the
same run, on the same files, the general compressors gzip -9, xz -9e and
zstd -19 (compress and decompress) where they are installed, each given the
file as its argument and writing the file beside it, as a user would run it.
For each it reports the bytes in and out, the savings, the wall time, the
speed in MB of GIF per second and in megapixels per second (pixels = the sum
of width x height of every image, counted from the GIF structure), and the
peak memory (the largest maximum resident set size of the per-file
processes).

Only the Python standard library is used. Usage:

    python3 bench/run_bench.py [folder-of-gifs] [--quendril PATH] [--repeat N] [--jobs N]

The folder defaults to the shared corpus beside the checkout; the program
defaults to the first of build/bench, build/release and build/debug that has
one. With --repeat N every mode runs N times and the fastest run counts,
which steadies the figures on a busy machine. With --jobs N every mode also
runs N processes at a time, one per file, as `xargs -P N -n 1` would, and the
table gains that wall time and the speed-up over one process at a time.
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
        path = os.path.join(SOURCE, "build", preset, "quendril")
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


def run_batch(argvs, jobs, memory=False):
    """Runs every command (standard input and output on /dev/null) and gives
    (exit statuses, wall seconds, peak KiB). One job at a time, the wall time
    is the sum of the processes' own, start-ups included; with more jobs (and
    no memory figure), `jobs` processes run at once and the wall time is the
    time from the first start to the last end."""
    if jobs <= 1 or memory:
        results = [run_one(argv, memory=memory) for argv in argvs]
        return [r[0] for r in results], sum(r[1] for r in results), max((r[2] for r in results), default=0)
    actions = [(os.POSIX_SPAWN_OPEN, 0, os.devnull, os.O_RDONLY, 0),
               (os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0),
               (os.POSIX_SPAWN_OPEN, 2, os.devnull, os.O_WRONLY, 0)]
    statuses = [None] * len(argvs)
    running = {}
    waiting = list(enumerate(argvs))
    waiting.reverse()
    start = time.perf_counter()
    while waiting or running:
        while waiting and len(running) < jobs:
            index, argv = waiting.pop()
            running[os.posix_spawnp(argv[0], argv, os.environ, file_actions=actions)] = index
        pid, status = os.wait()
        statuses[running.pop(pid)] = os.waitstatus_to_exitcode(status)
    return statuses, time.perf_counter() - start, 0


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
        self.jobs_wall = None  # the wall time with --jobs N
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

    def quendril_mode(self, title, options, inputs, in_ext, out_ext, memory=False, jobs=1):
        """One program run per file, each file alone in a folder of its own;
        `inputs` maps each GIF's name to the file the mode starts from. The
        outputs are kept for the modes that start from them."""
        row = Row(title)
        folder = self.fresh_dir("run")
        keep = os.path.join(self.work, "keep", title.replace(" ", "_"))
        os.makedirs(keep, exist_ok=True)
        argvs, outputs = [], []
        for index, (name, _, _) in enumerate(self.gifs):
            base = os.path.join(folder, str(index), os.path.splitext(name)[0])
            os.makedirs(os.path.dirname(base))
            shutil.copyfile(inputs[name], base + in_ext)
            argvs.append([self.quendril] + options + [base + in_ext])
            outputs.append(base + out_ext)
        statuses, wall, peak = run_batch(argvs, jobs, memory)
        for (name, gif, pixels), status, output in zip(self.gifs, statuses, outputs):
            row.add(status, 0.0, 0, size(inputs[name]), size(output), len(gif), pixels)
            if os.path.exists(output):
                shutil.move(output, os.path.join(keep, name))
        row.wall, row.peak_kib = wall, peak
        return row

    def kept(self, title):
        folder = os.path.join(self.work, "keep", title.replace(" ", "_"))
        return {name: os.path.join(folder, name) for name, _, _ in self.gifs}

    def general(self, tool, level_args, decompress_args, suffix, memory=False, jobs=1):
        """Compresses every GIF into a file beside it (`tool level file`,
        keeping the file), then decompresses each again in the same way once
        the GIF is gone, one process per file; the round trip is checked byte
        for byte."""
        pack = Row(" ".join([tool] + level_args))
        unpack = Row(" ".join([tool] + decompress_args))
        folder = self.fresh_dir("general")
        paths = []
        for index, (name, gif, _) in enumerate(self.gifs):
            path = os.path.join(folder, str(index), name)
            os.makedirs(os.path.dirname(path))
            with open(path, "wb") as f:
                f.write(gif)
            paths.append(path)
        statuses, pack.wall, pack.peak_kib = run_batch([[tool] + level_args + ["-k", p] for p in paths], jobs, memory)
        for (_, gif, pixels), status, path in zip(self.gifs, statuses, paths):
            pack.add(status, 0.0, 0, len(gif), size(path + suffix), len(gif), pixels)
            os.remove(path)
        statuses, unpack.wall, unpack.peak_kib = run_batch([[tool] + decompress_args + ["-k", p + suffix] for p in paths],
                                                           jobs, memory)
        for (_, gif, pixels), status, path in zip(self.gifs, statuses, paths):
            restored = b""
            if os.path.exists(path):
                with open(path, "rb") as f:
                    restored = f.read()
            unpack.add(status if restored == gif else 1, 0.0, 0, size(path + suffix), len(restored), len(gif), pixels)
        return pack, unpack


def measured(run, repeat, with_memory, jobs):
    """`run(memory, jobs)` gives a list of rows. Each row is the fastest of
    `repeat` runs one process at a time, with the peak memory of one more run
    made through /usr/bin/time (when it is installed) and, with jobs > 1, the
    wall time of the fastest of `repeat` runs `jobs` processes at a time."""
    def fastest(jobs_now):
        runs = [run(False, jobs_now) for _ in range(repeat)]
        return [min(column, key=lambda row: row.wall) for column in zip(*runs)]
    best = fastest(1)
    if with_memory:
        for row, probe in zip(best, run(True, 1)):
            row.peak_kib = probe.peak_kib
    if jobs > 1:
        for row, many in zip(best, fastest(jobs)):
            row.jobs_wall = many.wall
    return best


def format_table(rows, compressed_sizes, jobs):
    many = " wall s, %d jobs | speed-up |" % jobs if jobs > 1 else ""
    head = ("| mode | files | bytes in | bytes out | savings | wall s | MB/s of GIF | Mpixel/s | peak RSS KiB |%s\n"
            "|---|---:|---:|---:|---:|---:|---:|---:|---:|%s\n" % (many, "---:|---:|" if jobs > 1 else ""))
    lines = []
    for row in rows:
        compressed, original = compressed_sizes.get(row.name, (None, None))
        savings = "%.1f %%" % (100.0 * (original - compressed) / original) if compressed is not None and original else "-"
        speed = row.gif_bytes / MB / row.wall if row.wall > 0 else 0.0
        mpix = row.pixels / 1e6 / row.wall if row.wall > 0 else 0.0
        failed = " (%d failed)" % row.failed if row.failed else ""
        line = "| %s | %d%s | %d | %d | %s | %.3f | %.2f | %.1f | %d |" % (
            row.name, row.files, failed, row.bytes_in, row.bytes_out, savings, row.wall, speed, mpix, row.peak_kib)
        if jobs > 1:
            line += " %.3f | %.1f |" % (row.jobs_wall, row.wall / row.jobs_wall if row.jobs_wall else 0.0)
        lines.append(line)
    return head + "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser(description="Benchmark QUENDRIL against gzip, xz and zstd on a folder of GIFs.")
    parser.add_argument("folder", nargs="?", default=os.path.join(SOURCE, "..", "shared", "corpus", "valid"))
    parser.add_argument("--quendril", help="the program to measure")
    parser.add_argument("--repeat", type=int, default=1, help="runs per mode; the fastest counts")
    parser.add_argument("--jobs", type=int, default=1,
                        help="also run every mode N processes at a time (one per file), beside one at a time")
    parser.add_argument("--row", metavar="LABEL",
                        help="print only the comparison with xz as one table row, headed LABEL (bench/against_xz.sh)")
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

    with_memory = os.access(TIME, os.X_OK) and not args.row
    with tempfile.TemporaryDirectory(prefix="quendril-bench-") as work:
        originals = os.path.join(work, "originals")
        os.makedirs(originals)
        for name, data, _ in gifs:
            with open(os.path.join(originals, name), "wb") as f:
                f.write(data)
        gif_inputs = {name: os.path.join(originals, name) for name, _, _ in gifs}
        bench = Bench(gifs, quendril, work)
        repeat = max(1, args.repeat)
        jobs = max(1, args.jobs)

        rows = []
        compressed_sizes = {}
        for title, options in (("quendril (2.0)", []), ("quendril -1.1", ["-1.1"]))[:1 if args.row else 2]:
            row, = measured(lambda memory, n: [bench.quendril_mode(title, options, gif_inputs, ".gif", ".qnd", memory, n)],
                            repeat, with_memory, jobs)
            rows.append(row)
            compressed_sizes[row.name] = (row.bytes_out, row.gif_bytes)
        v20 = bench.kept("quendril (2.0)")
        for title, options, out_ext in (("quendril -D", ["-D"], ".gif"), ("quendril -C1.1", ["-C1.1"], ".qnd"))[:1 if args.row else 2]:
            rows += measured(lambda memory, n: [bench.quendril_mode(title, options, v20, ".qnd", out_ext, memory, n)],
                             repeat, with_memory, jobs)
        tools = (("gzip", ["-9"], ["-d"], ".gz"), ("xz", ["-9e"], ["-d"], ".xz"), ("zstd", ["-19", "-q"], ["-d", "-q"], ".zst"))
        if args.row:
            tools = tools[1:2]
        for tool, level, decompress, suffix in tools:
            if shutil.which(tool) is None:
                print("(%s is not installed: left out)" % tool)
                continue
            pack, unpack = measured(lambda memory, n: bench.general(tool, level, decompress, suffix, memory, n),
                                    repeat, with_memory, jobs)
            rows += [pack, unpack]
            compressed_sizes[pack.name] = (pack.bytes_out, pack.gif_bytes)

    by_name = {row.name: row for row in rows}
    if args.row:
        # | label | compress | xz -9e | xz -9e / compress | -D | xz -d | -D / xz -d |
        pack, unpack, xz, xz_d = (by_name[n].wall for n in ("quendril (2.0)", "quendril -D", "xz -9e", "xz -d"))
        print("| %s | %.3f | %.3f | %.2f | %.3f | %.3f | %.2f |" % (args.row, pack, xz, xz / pack, unpack, xz_d, unpack / xz_d))
        return

    total_bytes = sum(len(d) for _, d, _ in gifs)
    total_pixels = sum(p for _, _, p in gifs)
    print("%d GIF files, %d bytes, %.1f Mpixel, from %s%s" % (
        len(gifs), total_bytes, total_pixels / 1e6, folder,
        " (%d files left out: no GIF structure)" % skipped if skipped else ""))
    print("program: %s; one process per file%s; fastest of %d run(s) per mode" % (
        quendril, ", one at a time and %d at a time" % args.jobs if args.jobs > 1 else "", max(1, args.repeat)))
    print("bytes in/out: what each run read and wrote; MB/s and Mpixel/s are of the GIF files in every mode\n")
    if not with_memory:
        print("(%s is not installed: no peak memory figures)" % TIME)
    print(format_table(rows, compressed_sizes, max(1, args.jobs)))

    xz = by_name.get("xz -9e")
    if xz is not None:
        for mine, theirs in (("quendril (2.0)", "xz -9e"), ("quendril -D", "xz -d")):
            print("%s is %.1f times as fast as %s" % (mine, by_name[theirs].wall / by_name[mine].wall, theirs))


if __name__ == "__main__":
    main()
