#!/usr/bin/env python3
"""The program's two forms side by side: the LZW side on one thread and on a
second one. Each figure is the median of several runs, the forms' runs taking
turns (and the order of each pair alternating), so that a change of the
machine's load meets both alike.

    python3 bench/two_forms.py CORPUS_DIR --form one=build/test/quendril \
        --form two=build/release/quendril [--rounds 21] [--copies 10]

It measures, in a scratch folder of copies:
  - the largest GIF of the folder, compressed and restored (-D), one process;
  - every GIF of the folder, one process per file one after the other, with
    the CPU time of all of them (user + system, from the kernel's accounting
    of waited-for children);
  - the busy machine: the folder copied --copies times, compressed and
    restored by `find ... -print0 | xargs -0 -P $(nproc) -n 1 quendril`, with
    the median of the per-round ratios against the first form.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def timed(command, cwd):
    """Wall seconds and the CPU seconds of the command's processes."""
    before = os.times()
    start = time.perf_counter()
    subprocess.run(command, shell=True, check=True, cwd=cwd, stdout=subprocess.DEVNULL)
    wall = time.perf_counter() - start
    after = os.times()
    cpu = (after.children_user - before.children_user) + (after.children_system - before.children_system)
    return wall, cpu


def alternate(rounds, forms, prepare, command, cwd):
    """{form: [(wall, cpu), ...]}, the forms taking turns."""
    results = {name: [] for name, _ in forms}
    for r in range(rounds):
        for name, program in forms if r % 2 == 0 else forms[::-1]:
            subprocess.run(prepare, shell=True, check=True, cwd=cwd)
            results[name].append(timed(command.format(q=program), cwd))
    return results


def report(title, results):
    names = list(results)
    base = results[names[0]]
    print(f"\n{title}")
    for name in names:
        runs = results[name]
        wall = statistics.median(w for w, _ in runs)
        cpu = statistics.median(c for _, c in runs)
        line = f"  {name:8s} wall median {wall * 1000:9.1f} ms   CPU median {cpu * 1000:9.1f} ms"
        if name != names[0]:
            walls = [w / b[0] for (w, _), b in zip(runs, base)]
            cpus = [c / b[1] for (_, c), b in zip(runs, base) if b[1] > 0]
            line += f"   against {names[0]}: wall x{statistics.median(walls):.3f}, CPU x{statistics.median(cpus):.3f}"
        print(line, flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("corpus")
    parser.add_argument("--form", action="append", required=True, help="NAME=PROGRAM; the first is the reference")
    parser.add_argument("--rounds", type=int, default=21)
    parser.add_argument("--copies", type=int, default=10)
    args = parser.parse_args()
    forms = [(f.split("=", 1)[0], os.path.abspath(f.split("=", 1)[1])) for f in args.form]
    gifs = sorted(f for f in os.listdir(args.corpus) if f.lower().endswith(".gif"))
    if not gifs:
        sys.exit("no GIF files in " + args.corpus)
    largest = max(gifs, key=lambda f: os.path.getsize(os.path.join(args.corpus, f)))
    rounds = args.rounds
    cores = os.cpu_count()

    with tempfile.TemporaryDirectory() as scratch:
        # Compression reads the GIFs of the *_gif folders and writes .qnd
        # files beside them; restoration reads the .qnd files of the *_qnd
        # folders (made once by the reference form) and writes .gif files.
        def folder(name):
            path = os.path.join(scratch, name)
            os.makedirs(path)
            return path

        one_gif, one_qnd, files_gif, files_qnd = (folder(n) for n in ("one_gif", "one_qnd", "files_gif", "files_qnd"))
        shutil.copy(os.path.join(args.corpus, largest), os.path.join(one_gif, "f.gif"))
        for f in gifs:
            shutil.copy(os.path.join(args.corpus, f), files_gif)
        reference = forms[0][1]
        for source, target in ((one_gif, one_qnd), (files_gif, files_qnd)):
            subprocess.run(f'for f in *.gif; do "{reference}" "$f"; done; mv *.qnd "{target}"/', shell=True,
                           check=True, cwd=source, stdout=subprocess.DEVNULL)
        batch_gif, batch_qnd = (folder(n) for n in ("batch_gif", "batch_qnd"))
        for copy in range(args.copies):
            shutil.copytree(files_gif, os.path.join(batch_gif, str(copy)))
            shutil.copytree(files_qnd, os.path.join(batch_qnd, str(copy)))

        print(f"{largest} ({os.path.getsize(os.path.join(args.corpus, largest))} bytes), {len(gifs)} files, "
              f"{args.copies} copies, {rounds} rounds, {cores} cores")
        made_qnd = "find . -name '*.qnd' -delete"
        made_gif = "find . -name '*.gif' -delete"
        report("largest file, compress", alternate(rounds, forms, made_qnd, "{q} f.gif", one_gif))
        report("largest file, restore (-D)", alternate(rounds, forms, made_gif, "{q} -D f.qnd", one_qnd))
        report("every file, one process each, compress",
               alternate(rounds, forms, made_qnd, 'for f in *.gif; do {q} "$f"; done', files_gif))
        report("every file, one process each, restore (-D)",
               alternate(rounds, forms, made_gif, 'for f in *.qnd; do {q} -D "$f"; done', files_qnd))
        report(f"busy machine: {args.copies} copies, xargs -P {cores}, compress",
               alternate(rounds, forms, made_qnd, f"find . -name '*.gif' -print0 | xargs -0 -P {cores} -n 1 {{q}}",
                         batch_gif))
        report(f"busy machine: {args.copies} copies, xargs -P {cores}, restore (-D)",
               alternate(rounds, forms, made_gif,
                         f"find . -name '*.qnd' -print0 | xargs -0 -P {cores} -n 1 {{q}} -D", batch_qnd))


if __name__ == "__main__":
    main()
