#!/usr/bin/python3
"""Compress GIF files (or restore QND files) on a dask.distributed cluster.

    python3 examples/dask_compress.py pics/                  # a local cluster, one worker per core
    python3 examples/dask_compress.py --workers 4 -o out/ a.gif b.gif
    python3 examples/dask_compress.py --scheduler tcp://host:8786 --remove /shared/pics
    python3 examples/dask_compress.py -D -o restored/ out/   # restore

Each worker converts its file with quendril.convert_file, which is the
program's own conversion of a file, with its names, messages and safety:

- the output is written under a partial name beside its final one
  (NAME.partial-XXXXXX) and only then takes its name, by a move that never
  replaces a file: an existing output name fails the file ("will not
  overwrite existing output file") and leaves what has the name alone;
- with --remove (the program's -R), the output is put on the disk, read
  back and checked against the input before the input is removed, and the
  input stays when anything of it would be lost;
- a file that fails (a damaged GIF, a name taken, a worker lost) is reported
  in the summary with the program's message, and the others go on.

A worker killed outright (SIGKILL, a machine lost) leaves at most a partial
file, never a file under a final name that is not complete: every input is
then either done or untouched (killed in the instant of its removal, an
input may be left as NAME.gif.removing-XXXXXX, as by the program). Dask runs
the killed worker's task again on another worker; if the output had already
taken its name, that second run reports "will not overwrite existing output
file" and keeps the input. The partial files block nothing and may be
removed.

With -o the outputs go to another folder: each input is first put there
under its own name, as a hard link (or, from another file system, a copy
with its mode and times), and converted there; that stand-in goes once its
file is done or failed. -o cannot be given with --remove, which removes the
inputs where they are.

On a cluster every worker must see the paths (a shared file system) and
import the quendril module in the Python environment it runs in. Build the
wheel once, from the checkout, with the workers' Python version on their
system and architecture (its name says which), and install it into each
worker's environment; the workers need no compiler:

    python3 -m build --no-isolation --wheel        # dist/quendril-<version>-cp3X-cp3X-linux_<arch>.whl
    ENV/bin/pip install quendril-*.whl             # on each worker, ENV its environment

For workers that run Debian's system python3 itself, scripts/install-python
on each machine installs the module there instead. Folders are read one
level deep: the *.gif files in them (*.qnd with -D), in any
letter case; files named on the command line are taken with their
extension. Output names are the program's: the extension is replaced, in
capitals when the name has no small letter (PIC.GIF -> PIC.QND).

The summary gives files done and failed, bytes in and out, and the files and
megabytes (10^6 bytes of input) per second from the first task's submission
to the last result, the cluster's start not counted. The exit status is 0
when every file succeeded, 1 otherwise, 2 for a bad command line.
"""

import argparse
import dataclasses
import errno
import os
import shutil
import stat
import sys
import time

PARTIAL_MARK = ".partial-"


@dataclasses.dataclass
class Job:
    source: str
    folder: str  # -o, or None: beside the input
    restore: bool
    version: str
    remove: bool


@dataclasses.dataclass
class Outcome:
    source: str
    target: str
    ok: bool
    message: str
    bytes_in: int = 0
    bytes_out: int = 0


# --- on the workers --------------------------------------------------------


def make_stand_in(source, folder):
    """The input under its own name in `folder`, for the conversion to be made
    there: a hard link, or from another file system a copy with its mode and
    times. Gives its path and inode; FileExistsError when the name is taken
    by anything but a link to the input (a killed worker's, from before)."""
    path = os.path.join(folder, os.path.basename(source))
    try:
        os.link(source, path)
    except FileExistsError:
        if not os.path.samefile(source, path):
            raise
    except OSError as error:
        if error.errno not in (errno.EXDEV, errno.EPERM, errno.EMLINK):
            raise
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o600)
        try:
            with os.fdopen(fd, "wb") as copy, open(source, "rb") as original:
                shutil.copyfileobj(original, copy)
            shutil.copystat(source, path)
        except BaseException:
            os.unlink(path)  # a copy cut short is no stand-in
            raise
    return path, os.stat(path).st_ino


def drop_stand_in(path, inode):
    """Removes the stand-in once its file is converted or failed, when it is
    still the one made: the input itself stays where it was."""
    try:
        if os.stat(path).st_ino == inode:
            os.unlink(path)
    except FileNotFoundError:
        pass


def convert_one(job):
    """One file, on a worker; every failure is an outcome with its message."""
    import quendril

    outcome = Outcome(job.source, "", False, "")
    stand_in = None
    try:
        try:
            facts = os.stat(job.source)
        except OSError:
            facts = None  # the program's own message follows, or -o's below
        path = job.source
        if job.folder is not None:
            if facts is None or not stat.S_ISREG(facts.st_mode):
                # As the program: a FIFO is never waited on, nor linked.
                outcome.message = "unable to open file" if facts is None else "not a regular file"
                return outcome
            try:
                stand_in = make_stand_in(job.source, job.folder)
            except FileExistsError:
                outcome.message = f"will not overwrite existing file {os.path.join(job.folder, os.path.basename(job.source))}"
                return outcome
            path = stand_in[0]
        done = quendril.convert_file(path, "decompress" if job.restore else "compress", job.version, remove=job.remove)
        outcome.target, outcome.ok, outcome.message = done.output, True, "completed"
        outcome.bytes_in, outcome.bytes_out = facts.st_size if facts else 0, os.stat(done.output).st_size
    except quendril.Error as error:
        outcome.message = str(error)
    except OSError as error:
        outcome.message = f"{error.strerror}: {error.filename}" if error.filename else str(error)
    finally:
        if stand_in is not None:
            drop_stand_in(*stand_in)
    return outcome


# --- on the client ---------------------------------------------------------


def inputs_of(paths, restore):
    wanted = ".qnd" if restore else ".gif"
    files = []
    for path in paths:
        if os.path.isdir(path):
            names = sorted(n for n in os.listdir(path) if n.lower().endswith(wanted) and PARTIAL_MARK not in n)
            files += [os.path.join(path, n) for n in names if os.path.isfile(os.path.join(path, n))]
        else:
            files.append(path)
    return files


def run_jobs(client, jobs):
    """Submits every job; gives the outcomes in the jobs' order. Results are
    gathered as they come, in batches: a result still held by a worker that
    dies is computed again, and a second run finds its output already named."""
    from distributed import as_completed

    futures = client.map(convert_one, jobs, pure=False)
    index = {future.key: i for i, future in enumerate(futures)}
    outcomes = [None] * len(jobs)
    for future, result in as_completed(futures, with_results=True, raise_errors=False):
        i = index[future.key]
        if isinstance(result, BaseException):  # the task itself was lost: its workers died too often
            result = Outcome(jobs[i].source, "", False, f"worker lost: {type(result).__name__}: {result}")
        outcomes[i] = result
        future.release()
    return outcomes


def summary(outcomes, seconds):
    done = [o for o in outcomes if o.ok]
    failed = [o for o in outcomes if not o.ok]
    bytes_in = sum(o.bytes_in for o in done)
    bytes_out = sum(o.bytes_out for o in done)
    lines = [f"files: {len(done)} done, {len(failed)} failed"]
    if bytes_in:
        lines.append(f"bytes in: {bytes_in}, bytes out: {bytes_out} ({100 * (bytes_in - bytes_out) / bytes_in:.1f} % saved)")
    else:
        lines.append(f"bytes in: {bytes_in}, bytes out: {bytes_out}")
    if seconds > 0:
        lines.append(f"time: {seconds:.2f} s, {len(outcomes) / seconds:.1f} files/s, "
                     f"{bytes_in / seconds / 1e6:.2f} MB/s")
    if failed:
        lines.append("failed:")
        lines += [f"  {o.source}: {o.message}" for o in failed]
    return "\n".join(lines)


def parse_arguments(argv):
    parser = argparse.ArgumentParser(description="Compress GIF files, or restore QND files, on a Dask cluster.")
    parser.add_argument("paths", nargs="+", metavar="PATH", help="GIF files (QND files with -D), or folders of them")
    parser.add_argument("-D", dest="restore", action="store_true", help="restore QND files to GIF files")
    parser.add_argument("--format", choices=("2.0", "1.1"), default="2.0", help="QND format version (default 2.0)")
    parser.add_argument("-o", "--output", metavar="DIR",
                        help="write the outputs here instead of beside the inputs (not with --remove)")
    parser.add_argument("--remove", action="store_true",
                        help="remove each input once its output is on the disk and reads back the same")
    parser.add_argument("--scheduler", metavar="ADDRESS", help="a running scheduler (default: a local cluster)")
    parser.add_argument("--workers", type=int, default=os.cpu_count(),
                        help="worker processes of the local cluster (default: one per core)")
    parser.add_argument("--threads", type=int, default=1, help="threads per worker of the local cluster (default 1)")
    return parser.parse_args(argv)


def main(argv):
    args = parse_arguments(argv)
    if args.output is not None and args.remove:
        print("dask_compress: --remove removes the inputs where they are: it cannot be given with -o", file=sys.stderr)
        return 2
    if args.output is not None and not os.path.isdir(args.output):
        print(f"dask_compress: no folder {args.output}", file=sys.stderr)
        return 2
    files = inputs_of(args.paths, args.restore)
    jobs = [Job(f, args.output, args.restore, args.format, args.remove) for f in files]

    from distributed import Client, LocalCluster

    if args.scheduler:
        client = Client(args.scheduler)
        cluster = None
    else:
        cluster = LocalCluster(n_workers=args.workers, threads_per_worker=args.threads, processes=True,
                               dashboard_address=None)
        client = Client(cluster)
    try:
        start = time.perf_counter()
        outcomes = run_jobs(client, jobs)
        seconds = time.perf_counter() - start
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    print(summary(outcomes, seconds))
    return 0 if all(o.ok for o in outcomes) else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
