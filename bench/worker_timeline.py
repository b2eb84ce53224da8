#!/usr/bin/env python3
"""When each worker of one quendril run starts and ends each file, and where it waits.

    python3 bench/worker_timeline.py FOLDER [--copies 10] [--quendril PATH] [--threads N] [-D]
        [--chart 100]

Copies the GIFs of FOLDER (default the shared corpus) --copies times into a
scratch folder, then runs the program once over all of them (or over their
.qnd files with -D, made first by the same program) under
`strace -f --seccomp-bpf`, which stops the program only at the few calls it
follows: the opening of an input (a file's start on its thread) and the
rename that publishes its output or the unlink of a failed one (its end); a
file that leaves no output ends where its thread's next file starts. Nothing in the program is changed for it; the calls cost a
few microseconds each, so the figures sit a little above an untraced run's.

Prints, for the run: the serial start-up (from the program's start to the
first file's start), the tail (from the first worker out of work to the
last file's end), the busy share of the workers between the first start and
the last end; for each worker its files, busy time, the waits between files
and the wait at the end; the files that ended last; and a chart of each
worker's files in time, one character a step (`#` busy on a large file,
`=` on a small one, `.` idle).
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LINE = re.compile(r'^(\d+)\s+(\d+\.\d+)\s+(\w+)\((.*)$')


def parse(trace_path, inputs):
    """Per thread, the (start, end, name) of each file; and the run's first time."""
    events = {}  # tid -> list of (time, kind, name)
    first = None
    with open(trace_path, encoding='utf-8', errors='replace') as trace:
        for raw in trace:
            # A call cut by another thread's is followed on its first line,
            # which holds its time and names; its resumed line is skipped.
            match = LINE.match(raw)
            if match is None:
                continue
            tid, when = int(match.group(1)), float(match.group(2))
            if first is None:
                first = when
            call, rest = match.group(3), match.group(4)
            names = re.findall(r'"([^"]*)"', rest)
            if call == 'openat' and names and 'O_RDONLY' in rest and names[0] in inputs and '= -1 ' not in rest:
                events.setdefault(tid, []).append((when, 'start', names[0]))
            elif call == 'renameat2' and len(names) == 2:
                events.setdefault(tid, []).append((when, 'end', names[1]))
            elif call == 'unlinkat' and names and '.partial-' in names[0]:
                events.setdefault(tid, []).append((when, 'end', names[0]))
    spans = {}
    for tid, items in events.items():
        items.sort()
        current = None
        for when, kind, name in items:
            if kind == 'start':
                if current is not None:  # no output (a refused input): it ends where the next begins
                    spans.setdefault(tid, []).append((current[0], when, current[1]))
                current = (when, name)
            elif current is not None:
                spans.setdefault(tid, []).append((current[0], when, current[1]))
                current = None
        if current is not None:
            spans.setdefault(tid, []).append((current[0], current[0], current[1]))
    return first, spans


def report(first, spans, sizes, chart_width, out=sys.stdout):
    starts = [s for items in spans.values() for s, _, _ in items]
    ends = [e for items in spans.values() for _, e, _ in items]
    if not starts:
        print('no file was seen starting: is strace allowed to trace here?', file=out)
        return
    begin, finish = min(starts), max(ends)
    span = finish - begin
    busy_all = sum(e - s for items in spans.values() for s, e, _ in items)
    workers = len(spans)
    out_of_work = min(items[-1][1] for items in spans.values())
    print(f'{sum(len(v) for v in spans.values())} files on {workers} workers', file=out)
    print(f'serial start-up, program start to first file: {1000 * (begin - first):.1f} ms', file=out)
    print(f'first file start to last file end: {1000 * span:.1f} ms', file=out)
    print(f'tail, first worker out of work to last end: {1000 * (finish - out_of_work):.1f} ms', file=out)
    print(f'workers busy: {100 * busy_all / (workers * span):.1f} % of {workers} x {1000 * span:.1f} ms', file=out)
    print(file=out)
    print('| worker | files | busy ms | first start ms | waits between ms | idle at end ms |', file=out)
    print('|---:|---:|---:|---:|---:|---:|', file=out)
    large = sorted(sizes.values())[-max(1, len(sizes) // 20)] if sizes else 0
    rows = []
    for number, (tid, items) in enumerate(sorted(spans.items(), key=lambda kv: kv[1][0][0])):
        busy = sum(e - s for s, e, _ in items)
        gaps = sum(items[i + 1][0] - items[i][1] for i in range(len(items) - 1))
        print(f'| {number} | {len(items)} | {1000 * busy:.1f} | {1000 * (items[0][0] - begin):.1f} | '
              f'{1000 * gaps:.1f} | {1000 * (finish - items[-1][1]):.1f} |', file=out)
        line = ['.'] * chart_width
        for s, e, name in items:
            a = int((s - begin) / span * (chart_width - 1))
            b = max(a, int((e - begin) / span * (chart_width - 1)))
            for i in range(a, b + 1):
                line[i] = '#' if sizes.get(name, 0) >= large else '='
        rows.append(f'{number:3d} |{"".join(line)}|')
    print(file=out)
    print('the files that ended last (ms from the first start):', file=out)
    last = sorted(((e, s, n) for items in spans.values() for s, e, n in items), reverse=True)[:5]
    for e, s, n in last:
        print(f'  {n}: {sizes.get(n, 0)} bytes, {1000 * (s - begin):.1f} to {1000 * (e - begin):.1f}', file=out)
    print(file=out)
    print(f'timeline, {1000 * span / chart_width:.2f} ms a step ("#" the largest 5 % of the files):', file=out)
    for row in rows:
        print(row, file=out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('folder', nargs='?', default=os.path.join(SOURCE, '..', 'shared', 'corpus', 'valid'))
    parser.add_argument('--copies', type=int, default=10)
    parser.add_argument('--quendril', default=os.path.join(SOURCE, 'build', 'release', 'quendril'))
    parser.add_argument('--threads', default='0', help='QUENDRIL_THREADS for the run (0: one per processor)')
    parser.add_argument('-D', dest='restore', action='store_true', help='time the restore of the .qnd files')
    parser.add_argument('--chart', type=int, default=100, help='characters of the chart')
    parser.add_argument('--keep-trace', help='also copy the raw trace here')
    args = parser.parse_args()
    if shutil.which('strace') is None:
        sys.exit('strace is needed (apt-get install strace)')
    work = tempfile.mkdtemp()
    try:
        gifs = sorted(f for f in os.listdir(args.folder) if f.endswith('.gif'))
        for copy in range(args.copies):
            for gif in gifs:
                shutil.copyfile(os.path.join(args.folder, gif), os.path.join(work, f'c{copy}-{gif}'))
        names = sorted(os.listdir(work))
        env = dict(os.environ, QUENDRIL_THREADS=args.threads)
        if args.restore:
            subprocess.run([args.quendril] + names, cwd=work, env=env, stdout=subprocess.DEVNULL, check=False)
            for name in names:
                os.remove(os.path.join(work, name))
            names = sorted(n for n in os.listdir(work) if n.endswith('.qnd'))
        sizes = {n: os.path.getsize(os.path.join(work, n)) for n in names}
        trace = os.path.join(work, '.trace')
        command = ['strace', '-f', '--seccomp-bpf', '-ttt', '-e', 'trace=openat,renameat2,unlinkat', '-o', trace,
                   args.quendril] + (['-D'] if args.restore else []) + names
        subprocess.run(command, cwd=work, env=env, stdout=subprocess.DEVNULL, check=False)
        if args.keep_trace:
            shutil.copyfile(trace, args.keep_trace)
        first, spans = parse(trace, set(names))
        report(first, spans, sizes, args.chart)
    finally:
        shutil.rmtree(work)


if __name__ == '__main__':
    main()
