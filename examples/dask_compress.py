#!/usr/bin/python3
"""Compress GIF files (or restore QND files) on a dask.distributed cluster.

    python3 examples/dask_compress.py pics/                  # a local cluster, one worker per core
    python3 examples/dask_compress.py --workers 4 -o out/ a.gif b.gif
    python3 examples/dask_compress.py --scheduler tcp://host:8786 --remove /shared/pics
    python3 examples/dask_compress.py -D -o restored/ out/   # restore

Each worker reads its file, converts it with the quendril module and writes
the result with the program's safety:

- the output is written under a partial name beside its final one
  (NAME.partial-XXXXXX, made with O_EXCL), put on the disk (fsync), and only
  then takes its name, by a hard link that never replaces a file: an existing
  output name fails the file ("will not overwrite existing output file") and
  leaves what has the name alone. The partial name is then removed;
- with --remove, the output as it lies on the disk is read back and checked
  against the input (quendril.verify, the program's -R) before the input is
  removed, and the directory is synced first;
- a file that fails (a damaged GIF, a name taken, a worker lost) is reported
  in the summary with its message, and the others go on.

A worker killed outright (SIGKILL, a machine lost) leaves at most a partial
file, never a file under a final name that is not complete: every input is
then either done or untouched. Dask runs the killed worker's task again on
another worker; if the output had already taken its name, that second run
reports "will not overwrite existing output file" and keeps the input. The
partial files, NAME.partial-XXXXXX, block nothing and may be removed.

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
letter case. Output names follow the program's rule: the extension is
replaced, in capitals when the name has no small letter (PIC.GIF -> PIC.QND).

The summary gives files done and failed, bytes in and out, and the files and
megabytes (10^6 bytes of input) per second from the first task's submission
to the last result, the cluster's start not counted. The exit status is 0
when every file succeeded, 1 otherwise, 2 for a bad command line.
"""

import argparse
import contextlib
import dataclasses
import os
import secrets
import stat
import sys
import time

PARTIAL_MARK = ".partial-"


@dataclasses.dataclass
class Job:
    source: str
    target: str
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


def sync_directory(path):
    fd = os.open(os.path.dirname(os.path.abspath(path)), os.O_RDONLY | os.O_DIRECTORY)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)


def write_partial(target, data, facts):
    """Writes `data` under a new partial name beside `target`, with the
    input's mode and times, on the disk; gives the partial name."""
    while True:
        partial = target + PARTIAL_MARK + secrets.token_hex(3)
        try:
            fd = os.open(partial, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o600)
            break
        except FileExistsError:
            continue
    try:
        with os.fdopen(fd, "wb") as file:
            file.write(data)
            file.flush()
            os.fchmod(file.fileno(), facts.st_mode & 0o7777)
            try:
                os.fchown(file.fileno(), facts.st_uid, facts.st_gid)
            except PermissionError:
                pass  # as gzip: the owner only where the process may give it
            os.utime(file.fileno(), ns=(facts.st_atime_ns, facts.st_mtime_ns))
            os.fsync(file.fileno())
    except BaseException:
        os.unlink(partial)
        raise
    return partial


def publish(partial, target):
    """Gives the partial file its final name without replacing anything."""
    os.link(partial, target)
    os.unlink(partial)
    sync_directory(target)


def read_regular_file(path):
    """The bytes and facts of a regular file; FIFOs, devices and folders are
    refused, as by the program (and a FIFO would hold the worker)."""
    fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC)
    with os.fdopen(fd, "rb") as file:
        facts = os.fstat(fd)
        if not stat.S_ISREG(facts.st_mode):
            return None, facts
        os.set_blocking(fd, True)
        return file.read(), facts


def convert_one(job):
    """One file, on a worker; every failure is an outcome with its message."""
    import quendril

    outcome = Outcome(job.source, job.target, False, "")
    try:
        if os.path.lexists(job.target):
            outcome.message = f"will not overwrite existing output file {job.target}"
            return outcome
        data, facts = read_regular_file(job.source)
        if data is None:
            outcome.message = "not a regular file"
            return outcome
        result = quendril.decompress(data) if job.restore else quendril.compress(data, job.version)
        partial = write_partial(job.target, result, facts)
        try:
            if job.remove:
                with open(partial, "rb") as written:
                    quendril.verify(data, written.read())
            publish(partial, job.target)
        except quendril.Error:
            outcome.message = "unable to verify the new file; old file kept"
            return outcome
        except FileExistsError:
            outcome.message = f"will not overwrite existing output file {job.target}"
            return outcome
        finally:
            with contextlib.suppress(FileNotFoundError):
                os.unlink(partial)  # a failed file leaves nothing behind
        if job.remove:
            os.unlink(job.source)
            sync_directory(job.source)
        outcome.ok, outcome.bytes_in, outcome.bytes_out = True, len(data), len(result)
        outcome.message = "completed"
    except quendril.Error as error:
        outcome.message = str(error)
    except OSError as error:
        outcome.message = f"{error.strerror}: {error.filename}" if error.filename else str(error)
    return outcome


# --- on the client ---------------------------------------------------------


def output_name(path, restore, folder):
    """The program's rule: the extension replaced (or added), in capitals when
    the name has no small letter."""
    directory, name = os.path.split(path)
    stem = name[: name.rfind(".")] if "." in name else name
    extension = ".gif" if restore else ".qnd"
    if not any("a" <= c <= "z" for c in name):
        extension = extension.upper()
    return os.path.join(folder if folder is not None else directory, stem + extension)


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
            result = Outcome(jobs[i].source, jobs[i].target, False, f"worker lost: {type(result).__name__}: {result}")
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
    parser.add_argument("-o", "--output", metavar="DIR", help="write the outputs here instead of beside the inputs")
    parser.add_argument("--remove", action="store_true",
                        help="remove each input once its output is on the disk and reads back the same")
    parser.add_argument("--scheduler", metavar="ADDRESS", help="a running scheduler (default: a local cluster)")
    parser.add_argument("--workers", type=int, default=os.cpu_count(),
                        help="worker processes of the local cluster (default: one per core)")
    parser.add_argument("--threads", type=int, default=1, help="threads per worker of the local cluster (default 1)")
    return parser.parse_args(argv)


def main(argv):
    args = parse_arguments(argv)
    if args.output is not None and not os.path.isdir(args.output):
        print(f"dask_compress: no folder {args.output}", file=sys.stderr)
        return 2
    files = inputs_of(args.paths, args.restore)
    jobs = [Job(f, output_name(f, args.restore, args.output), args.restore, args.format, args.remove) for f in files]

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
