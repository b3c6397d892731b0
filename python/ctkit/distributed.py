"""Batches of conversions on a Dask cluster.

    results = convert_files(inputs, out_dir, "tif", client=None, transfer=False,
                            jobs=None, **options)

Each input is one task, and the conversion on the worker is ctconv's own:
the worker runs the ctconv of its ctkit package on the file, so the output
holds the bytes `ctconv convert -f FORMAT -o DIR` writes for it. Options are
ctconv's convert options as keywords (fill_missing=True, resolution="300",
intent="relative", separations=4, rgb=True, ignore_embedded=True,
no_pad=True, black_point_compensation=True, max_pixels=N, sync=True or
False, cmyk_profile=PATH, rgb_profile=, lab_profile=, cmy_profile=).

Storage, two ways:
- by path (the default): the workers read each input and write into DIR by
  the client's names, relative ones from the client's working folder: a
  file system that the client and the workers share under the same paths.
  ctconv writes each output beside its place and renames it in whole.
- transfer=True: the client sends each input's bytes with its task and
  writes the output the worker sends back, into a temporary file in DIR
  renamed in whole; for workers that do not see the client's files. Inputs
  (and profiles) larger than TRANSFER_LIMIT are refused, and so are outputs.

A worker that dies takes no file with it: its tasks run again elsewhere
(the scheduler's reassignment, and `retries` for a task that raised), and
the ctconv it was running dies with it, leaving nothing in DIR. On the
command line a scheduler that does not answer within CONNECT_TIMEOUT
seconds is one line, before anything is written. A batch that cannot start
(options ctconv refuses, an unusable DIR) raises BatchError, whose `line`
is what ctconv would print.

`python3 -m ctkit convert --scheduler ADDRESS ...` is the command line over
this (cli()); `--scheduler local:N` starts a cluster of N worker processes
on this machine.
"""

import ctypes
import errno
import logging
import os
import queue as queue_module
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import uuid
import warnings
from dataclasses import dataclass
from typing import Optional

from ._ctconv_path import ctconv_path

__all__ = ["FileResult", "BatchError", "convert_files", "TRANSFER_LIMIT", "CONNECT_TIMEOUT",
           "cli"]

# The largest input, profile or output that transfer mode moves through the
# cluster: each is held whole in memory by the client, the scheduler (until
# its task ends) and the worker.
TRANSFER_LIMIT = 1 << 30
# Seconds to wait for the scheduler before giving up.
CONNECT_TIMEOUT = 5
# How often a task that raised on its worker is tried again elsewhere.
RETRIES = 3
# Transfer mode keeps at most this many input bytes in flight (but always
# at least one input).
_TRANSFER_BYTES_IN_FLIGHT = 2 << 30

# ctconv's statuses (tools/ctconv/cli/status.h) for failures the batch
# itself reports.
_CANNOT_OPEN_INPUT = -1001
_CANNOT_CREATE_OUTPUT = -1005
_WRITE_FAILED = -1006
_TOO_LARGE = -1007

# ctconv's convert options that a batch passes on, as keyword names.
_FLAG_OPTIONS = ("fill-missing", "rgb", "ignore-embedded", "no-pad", "black-point-compensation",
                 "sync", "no-sync")
_VALUE_OPTIONS = ("resolution", "intent", "separations", "max-pixels")
_PROFILE_OPTIONS = ("rgb-profile", "lab-profile", "cmyk-profile", "cmy-profile")


@dataclass(frozen=True)
class FileResult:
    """What became of one input."""
    input: str              # as given
    output: str             # where it goes in DIR
    ok: bool
    status: Optional[int]   # ctconv's exit status, or the batch's status for a refusal
    message: bytes          # the lines ctconv wrote for this file (warnings, or its failure)
    worker: Optional[str]   # the address of the worker that converted it


class BatchError(Exception):
    """The batch cannot start: one line, already in ctconv's form."""

    def __init__(self, line, usage=False):
        super().__init__(os.fsdecode(line).rstrip("\n"))
        self.line = line
        self.usage = usage


def _line(name, message, status):
    """ctconv's failure line, "ctconv: FILE: message (status N)", as bytes;
    names are written as they are, the way ctconv writes them."""
    return b"ctconv: " + os.fsencode(name) + b": " + os.fsencode(message) + \
        b" (status %d)\n" % status


# ---- What the worker runs ----------------------------------------------------

def _die_with_parent():
    """In the child, before ctconv starts: killed when the worker thread that
    started it goes away, so a SIGKILLed worker leaves no conversion behind."""
    if _prctl is not None:
        _prctl(1, signal.SIGKILL, 0, 0, 0)  # PR_SET_PDEATHSIG
    if os.getppid() != _parent_pid[0]:
        os._exit(1)


try:
    _prctl = ctypes.CDLL(None, use_errno=True).prctl if sys.platform.startswith("linux") else None
except (OSError, AttributeError):  # pragma: no cover - a libc without prctl
    _prctl = None
_parent_pid = [os.getpid()]
_setpriv = [None]  # its path once looked for; "" when there is none


def _worker_identity():
    try:
        from distributed import get_worker
        worker = get_worker()
        return worker.address, worker.local_directory
    except (ImportError, ValueError):
        return None, None


def _run_ctconv(argv, cwd):
    """ctconv with its parent-death signal set: by util-linux's setpriv where
    there is one (a plain spawn, quick), else by prctl in the child before
    the exec (a full fork of the worker process, some milliseconds more)."""
    if _setpriv[0] is None:
        _setpriv[0] = shutil.which("setpriv") or ""
    common = dict(cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                  stderr=subprocess.PIPE)
    if _setpriv[0] and _prctl is not None:
        done = subprocess.run([_setpriv[0], "--pdeathsig", "KILL", "--"] + argv, **common)
    else:
        _parent_pid[0] = os.getpid()
        done = subprocess.run(argv, preexec_fn=_die_with_parent, **common)
    return done.returncode, done.stderr


def _signal_line(task, code):
    return _line(task["input"], f"the conversion ended by signal {-code}", _CANNOT_CREATE_OUTPUT)


def _convert_by_path(task, program):
    paths = [task["input"], task["output"]] + [value for _, value in task["profiles"]]
    cwd = task["cwd"]
    if not os.path.isdir(cwd):
        if not all(os.path.isabs(path) for path in paths):
            return 1, _line(task["input"], f"not converted: the worker has no folder {cwd} for "
                                           "the relative names (give absolute paths, or "
                                           "--transfer)", _CANNOT_OPEN_INPUT), None
        cwd = None
    argv = [program, "-q"] + task["options"]
    for option, value in task["profiles"]:
        argv += ["--" + option, value]
    argv += ["-f", task["format"], "convert", "--", task["input"], task["output"]]
    code, messages = _run_ctconv(argv, cwd)
    if code < 0:
        messages += _signal_line(task, code)
    return code, messages, None


def _convert_transferred(task, program, scratch):
    """The input's bytes into a private folder, ctconv there, the output's
    bytes back. The output keeps the client's relative name, so a Scitex CT
    header's name field says what the client's own ctconv would write."""
    limit = task["limit"]
    root = tempfile.mkdtemp(prefix="ctkit-transfer-", dir=scratch)
    try:
        names = {}  # bytes the messages say -> the client's names
        source = os.path.join(root, "input")
        with open(source, "wb") as stream:
            stream.write(task["data"])
        names[os.fsencode(source)] = os.fsencode(task["input"])
        argv = [program, "-q"] + task["options"] + ["--no-sync"]
        for index, (option, value, data) in enumerate(task["profiles"]):
            path = os.path.join(root, f"profile-{index}.icc")
            with open(path, "wb") as stream:
                stream.write(data)
            names[os.fsencode(path)] = os.fsencode(value)
            argv += ["--" + option, path]
        output = task["output"]
        if os.path.isabs(output):
            target = os.path.join(root, "root") + output
            names[os.fsencode(target)] = os.fsencode(output)
            cwd, given = root, target
        else:
            # As deep as the name climbs out with "..", so it stays inside.
            depth = output.split("/").count("..")
            cwd = os.path.join(root, "work", *(["d"] * depth))
            given = output
            target = os.path.normpath(os.path.join(cwd, output))
        os.makedirs(os.path.dirname(target), exist_ok=True)
        os.makedirs(cwd, exist_ok=True)
        argv += ["-f", task["format"], "convert", "--", source, given]
        code, messages = _run_ctconv(argv, cwd)
        for ours, theirs in names.items():
            messages = messages.replace(ours, theirs)
        if code < 0:
            return code, messages + _signal_line(task, code), None
        if code != 0:
            return code, messages, None
        size = os.path.getsize(target)
        if size > limit:
            return 1, messages + _line(task["input"], f"not sent back: the output of {size} bytes "
                                                      f"is larger than the {limit} bytes transfer "
                                                      "mode moves", _TOO_LARGE), None
        with open(target, "rb") as stream:
            return 0, messages, stream.read()
    finally:
        shutil.rmtree(root, ignore_errors=True)


def _convert_on_worker(task):
    """One file on a worker: (exit status, ctconv's messages, the output's
    bytes in transfer mode, the worker's address)."""
    address, scratch = _worker_identity()
    program = ctconv_path()
    if program is None:
        return 127, _line(task["input"], "not converted: the worker has no ctconv (install the "
                                         "ctkit package there)", _CANNOT_OPEN_INPUT), None, address
    if "data" in task:
        code, messages, data = _convert_transferred(task, program, scratch)
    else:
        code, messages, data = _convert_by_path(task, program)
    return code, messages, data, address


# ---- The client ----------------------------------------------------------------

def batch_output_path(directory, name, extension):
    """Where `name` goes in `directory`, as ctconv's batch names it: the base
    name without its last extension (a leading dot starts none), then "."
    and the format's name."""
    path = name
    while len(path) > 1 and path.endswith("/"):
        path = path[:-1]
    base = path[path.rfind("/") + 1:]
    dot = base.rfind(".")
    if dot > 0:
        base = base[:dot]
    folder = directory
    while len(folder) > 1 and folder.endswith("/"):
        folder = folder[:-1]
    return ("" if folder == "/" else folder) + "/" + base + "." + extension


def _option_words(options):
    """ctconv's words for keyword options, and the profiles as (name, path)."""
    words, profiles = [], []
    for key, value in options.items():
        name = key.replace("_", "-")
        if name == "sync" and value is False:
            name, value = "no-sync", True
        if name in _FLAG_OPTIONS:
            if value is not True:
                raise TypeError(f"convert_files: {key} takes True, not {value!r}")
            words.append("--" + name)
        elif name in _VALUE_OPTIONS:
            words += ["--" + name, str(value)]
        elif name in _PROFILE_OPTIONS:
            profiles.append((name, os.fspath(value)))
        else:
            raise TypeError(f"convert_files: unknown option {key}")
    return words, profiles


def _check_options(program, words, profiles, format):
    """ctconv's own verdict on the options: a usage error raises BatchError
    with what ctconv says. /dev/null is no image, so nothing is written."""
    with tempfile.TemporaryDirectory(prefix="ctkit-check-") as scratch:
        argv = [program, "-q"] + words
        for option, value in profiles:
            argv += ["--" + option, value]
        argv += ["-f", format, "convert", "--", os.devnull, os.path.join(scratch, "out")]
        done = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE)
    if done.returncode == 2:
        first = done.stderr.split(b"\n", 1)[0] + b"\n"
        raise BatchError(first, usage=True)


def _check_directory(directory):
    """DIR must be a folder in which files can be created (tried with a file
    that never gets a name)."""
    try:
        entry = os.stat(directory)
    except OSError as error:
        raise BatchError(_line(directory, "cannot use the output directory: " +
                               os.strerror(error.errno), _CANNOT_CREATE_OUTPUT)) from None
    if not stat.S_ISDIR(entry.st_mode):
        raise BatchError(_line(directory, "cannot use the output directory: " +
                               os.strerror(errno.ENOTDIR), _CANNOT_CREATE_OUTPUT))
    try:
        fd = os.open(directory, os.O_TMPFILE | os.O_WRONLY, 0o600)
    except (AttributeError, OSError) as error:
        if not isinstance(error, AttributeError) and error.errno not in (
                errno.EOPNOTSUPP, errno.EISDIR, errno.EINVAL):
            raise BatchError(_line(directory, "cannot write into the output directory: " +
                                   os.strerror(error.errno), _CANNOT_CREATE_OUTPUT)) from None
        try:
            fd, probe = tempfile.mkstemp(dir=directory, prefix=".ctconv-")
            os.unlink(probe)
        except OSError as error:
            raise BatchError(_line(directory, "cannot write into the output directory: " +
                                   os.strerror(error.errno), _CANNOT_CREATE_OUTPUT)) from None
    os.close(fd)


def _target_mode(path):
    """An existing file keeps its permission bits; a new one gets 0666 less
    the umask, as ctconv gives it."""
    try:
        entry = os.stat(path)
        if stat.S_ISREG(entry.st_mode):
            return stat.S_IMODE(entry.st_mode)
    except OSError:
        pass
    mask = os.umask(0)
    os.umask(mask)
    return 0o666 & ~mask


def _write_output(path, data, sync):
    """`data` into `path` whole or not at all: a temporary file in its folder
    (without a name while it fills, where the file system allows), renamed
    over it. `sync`: None flushes only a file that replaces another, True
    every file and the folder, False nothing. Returns an error text or None."""
    target = os.path.realpath(path) if os.path.islink(path) else path
    try:
        entry = os.stat(target)
        replacing = stat.S_ISREG(entry.st_mode)
        if not replacing:
            return "cannot replace: " + (os.strerror(errno.EISDIR) if stat.S_ISDIR(entry.st_mode)
                                         else "not a regular file")
    except FileNotFoundError:
        replacing = False
    folder = os.path.dirname(target) or "."
    flush = sync is True or (sync is None and replacing)
    mode = _target_mode(target)
    temporary = None
    fd = -1
    try:
        try:
            fd = os.open(folder, os.O_TMPFILE | os.O_WRONLY, 0o600)
        except (AttributeError, OSError):
            fd, temporary = tempfile.mkstemp(dir=folder, prefix=".ctconv-")
        view = memoryview(data)
        while view:
            view = view[os.write(fd, view):]
        os.fchmod(fd, mode)
        if flush:
            os.fsync(fd)
        if temporary is None:
            # Named only now, whole, and at once renamed into place. A
            # directory descriptor makes os.link call linkat, which follows
            # the descriptor's link to the unnamed file.
            here = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
            try:
                for _ in range(100):
                    candidate = ".ctconv-" + uuid.uuid4().hex[:12]
                    try:
                        os.link(f"/proc/self/fd/{fd}", candidate, src_dir_fd=here,
                                dst_dir_fd=here, follow_symlinks=True)
                        temporary = os.path.join(folder, candidate)
                        break
                    except FileExistsError:
                        continue
            finally:
                os.close(here)
            if temporary is None:
                return "cannot create the output file: no free temporary name"
        os.replace(temporary, target)
        temporary = None
        if sync is True:
            directory = os.open(folder, os.O_RDONLY)
            try:
                os.fsync(directory)
            finally:
                os.close(directory)
        return None
    except OSError as error:
        return "cannot write the output file: " + os.strerror(error.errno or errno.EIO)
    finally:
        if fd >= 0:
            os.close(fd)
        if temporary is not None:
            try:
                os.unlink(temporary)
            except OSError:
                pass


class _Items:
    """The inputs as the batch runs them: refusals first, as ctconv makes
    them ("-", and a second input with the same output)."""

    def __init__(self, inputs, out_dir, format):
        self.results = [None] * len(inputs)
        self.runnable = []  # (index, input, output)
        first_input_of = {}
        for index, name in enumerate(inputs):
            output = batch_output_path(out_dir, name, format)
            if name == "-":
                self.refuse(index, name, output, "standard input cannot be part of a batch",
                            _CANNOT_OPEN_INPUT)
            elif output in first_input_of:
                self.refuse(index, name, output, f"not converted: {output} is the output of "
                                                 f"{first_input_of[output]}, given first",
                            _CANNOT_CREATE_OUTPUT)
            else:
                first_input_of[output] = name
                self.runnable.append((index, name, output))

    def refuse(self, index, name, output, message, status):
        self.results[index] = FileResult(name, output, False, status,
                                         _line(name, message, status), None)


def _connect(scheduler, connect_timeout):
    """A client of the scheduler at `scheduler`, or of a new local cluster
    for "local:N" (the client then owns it)."""
    from distributed import Client, LocalCluster
    if scheduler.startswith("local:"):
        count = scheduler[len("local:"):]
        if not count.isdigit() or int(count) < 1:
            raise BatchError(b"ctconv: --scheduler local:N needs a positive number of worker "
                             b"processes, not " + os.fsencode(count) + b"\n", usage=True)
        # The worker processes start with Ctrl-C ignored: it reaches the
        # whole process group at a terminal, and the client alone answers it
        # (cancelling the tasks, then closing the cluster).
        previous = signal.signal(signal.SIGINT, signal.SIG_IGN)
        try:
            cluster = LocalCluster(n_workers=int(count), threads_per_worker=1, processes=True,
                                   dashboard_address=":0", silence_logs=logging.ERROR)
        finally:
            signal.signal(signal.SIGINT, previous)
        return Client(cluster, set_as_default=False), cluster
    try:
        # A malformed address fails here, before a client exists to linger.
        from distributed.comm.addressing import parse_address, parse_host_port
        scheme, location = parse_address(scheduler)
        if scheme in ("tcp", "tls"):
            parse_host_port(location, 8786)
    except (ValueError, TypeError) as error:
        raise BatchError(os.fsencode(f"ctconv: cannot reach the scheduler at {scheduler}: "
                                     f"{error}\n")) from None
    try:
        return Client(scheduler, timeout=connect_timeout, set_as_default=False), None
    except (OSError, ValueError, TypeError) as error:
        if isinstance(error, TimeoutError) or str(error).startswith("Timed out"):
            reason = f"no answer within {connect_timeout} s"
        else:
            reason = str(error).split("\n", 1)[0] or type(error).__name__
        raise BatchError(os.fsencode(f"ctconv: cannot reach the scheduler at {scheduler}: "
                                     f"{reason}\n")) from None


class _Batch:
    """One batch, checked before anything runs: ctconv's verdict on the
    options, DIR, the refusals and, in transfer mode, the profiles read."""

    def __init__(self, inputs, out_dir, format, words, profiles, transfer=False,
                 transfer_limit=TRANSFER_LIMIT):
        self.inputs = [os.fsdecode(os.fspath(name)) for name in inputs]
        self.out_dir = os.fsdecode(os.fspath(out_dir))
        self.format = format.lower()
        self.transfer, self.limit = transfer, transfer_limit
        program = ctconv_path()
        if program is None:
            raise BatchError(b"ctkit: cannot find ctconv (not bundled, not in the prefix, not on "
                             b"PATH)\n")
        _check_options(program, words, profiles, self.format)
        _check_directory(self.out_dir)
        syncs = [word for word in words if word in ("--sync", "--no-sync")]
        # The last of --sync and --no-sync counts, as with ctconv.
        self.sync = None if not syncs else syncs[-1] == "--sync"
        self.words, self.profiles = words, profiles
        if transfer:
            # The client applies the flushing to what it writes.
            self.words = [word for word in words if word not in ("--sync", "--no-sync")]
            self.profiles = []
            for option, value in profiles:
                data, status = _read_bounded(value, transfer_limit)
                if data is None:
                    raise BatchError(_line(value, status[1], status[0]))
                self.profiles.append((option, value, data))
        self.items = _Items(self.inputs, self.out_dir, self.format)

    def _task(self, name, output):
        """The task for one input, or (status, reason) when it cannot be sent."""
        task = {"input": name, "output": output, "format": self.format, "options": self.words,
                "profiles": self.profiles, "cwd": os.getcwd()}
        if self.transfer:
            data, refusal = _read_bounded(name, self.limit)
            if data is None:
                return refusal
            task["data"], task["limit"] = data, self.limit
        return task

    def run(self, client, jobs=None, retries=RETRIES, on_result=None):
        results = self.items.results
        total = len(self.inputs)
        done = 0

        def finish(index, result):
            nonlocal done
            results[index] = result
            done += 1
            if on_result is not None:
                on_result(result, done, total)

        for index, result in enumerate(list(results)):
            if result is not None:
                results[index] = None
                finish(index, result)

        key = "ctconv-" + uuid.uuid4().hex[:10]
        pending = {}  # future -> (index, input, output, its input's bytes)
        waiting = iter(self.items.runnable)
        in_flight = 0
        window = _Window(client, jobs)
        # Futures land here as they end (the client's callback thread puts
        # them); the loop below waits on it without polling.
        ended = queue_module.Queue()

        def submit_more():
            """Tops the files in flight up to the window, in one message to
            the scheduler."""
            nonlocal in_flight
            chosen = []
            while len(pending) + len(chosen) < window.size():
                if (pending or chosen) and in_flight >= _TRANSFER_BYTES_IN_FLIGHT:
                    break
                item = next(waiting, None)
                if item is None:
                    break
                index, name, output = item
                task = self._task(name, output)
                if isinstance(task, tuple):
                    status, reason = task
                    finish(index, FileResult(name, output, False, status,
                                             _line(name, reason, status), None))
                    continue
                in_flight += len(task.get("data", b""))
                chosen.append((index, name, output, task))
            if not chosen:
                return
            with warnings.catch_warnings():
                # Transfer mode sends inputs with their tasks on purpose.
                warnings.filterwarnings("ignore", message="Large object of size")
                futures = client.map(_convert_on_worker, [task for *_, task in chosen],
                                     key=[f"{key}-{index}" for index, *_ in chosen],
                                     pure=False, retries=retries)
            for future, (index, name, output, task) in zip(futures, chosen):
                pending[future] = (index, name, output, len(task.get("data", b"")))
                future.add_done_callback(ended.put)

        try:
            submit_more()
            while pending:
                # Everything that has ended by now, its results fetched in one
                # round trip.
                batch = [ended.get()]
                while True:
                    try:
                        batch.append(ended.get_nowait())
                    except queue_module.Empty:
                        break
                batch = [future for future in batch if future in pending]
                for future, value in zip(batch, _results_of(client, batch)):
                    index, name, output, size = pending.pop(future)
                    in_flight -= size
                    finish(index, _outcome(future, value, name, output, self.transfer,
                                           self.sync))
                    future.release()
                submit_more()
        except BaseException:
            if pending:
                client.cancel(list(pending), force=True)
            raise
        return results


class _Window:
    """How many files may be in flight: `jobs`, else twice the cluster's
    threads, asked again at most once a second (workers come and go)."""

    def __init__(self, client, jobs):
        self.client, self.jobs = client, jobs
        self.asked, self.threads = -1.0, 1

    def size(self):
        if self.jobs is not None:
            return self.jobs
        now = time.monotonic()
        if self.asked < 0 or now - self.asked > 1.0:
            self.asked = now
            try:
                self.threads = max(1, sum(self.client.nthreads().values()))
            except Exception:  # noqa: BLE001 - a scheduler that went away: keep one going
                self.threads = 1
        return 2 * self.threads


def convert_files(inputs, out_dir, format, client=None, *, transfer=False, jobs=None,
                  retries=RETRIES, transfer_limit=TRANSFER_LIMIT, on_result=None, **options):
    """Converts every input into `out_dir` as `format` on the cluster of
    `client` (default: the current Dask client). Returns one FileResult
    per input, in their order; a failure is a result, never an exception.
    At most `jobs` files are in flight (default: twice the cluster's
    threads). `on_result(result, done, total)` is called as each file ends.
    BatchError: the options or `out_dir` are unusable, and nothing ran.
    On KeyboardInterrupt the outstanding tasks are cancelled and the
    exception goes on; no partial file is left in `out_dir`."""
    words, profiles = _option_words(options)
    batch = _Batch(inputs, out_dir, format, words, profiles, transfer, transfer_limit)
    if client is None:
        from distributed import default_client
        client = default_client()
    return batch.run(client, jobs, retries, on_result)


def _read_bounded(path, limit):
    """(the file's bytes, None), or (None, (status, why they are not sent))."""
    try:
        with open(path, "rb") as stream:
            size = os.fstat(stream.fileno()).st_size
            if size <= limit:
                data = stream.read(limit + 1)
    except OSError as error:
        return None, (_CANNOT_OPEN_INPUT,
                      "cannot open the file: " + os.strerror(error.errno or errno.EIO))
    if size > limit or len(data) > limit:
        size = max(size, len(data) if size <= limit else 0)
        return None, (_TOO_LARGE, f"not sent: {size} bytes, more than the {limit} bytes "
                                  "transfer mode moves")
    return data, None


def _results_of(client, futures):
    """What each ended task gave: its value, or None for one that failed or
    was cancelled (its future tells why)."""
    finished = [future for future in futures if future.status == "finished"]
    try:
        values = dict(zip(finished, client.gather(finished)))
    except Exception:  # noqa: BLE001 - one of them failed after all: ask each alone
        values = {}
        for future in finished:
            try:
                values[future] = future.result()
            except Exception:  # noqa: BLE001 - its future keeps the error
                pass
    return [values.get(future) for future in futures]


def _outcome(future, value, name, output, transfer, sync):
    """The FileResult of a finished, failed or cancelled task; `value` is
    what a finished one gave."""
    if value is not None:
        code, messages, data, worker = value
        if code == 0 and transfer:
            error = _write_output(output, data, sync)
            if error is not None:
                return FileResult(name, output, False, _WRITE_FAILED,
                                  messages + _line(name, error, _WRITE_FAILED), worker)
        return FileResult(name, output, code == 0, code, messages, worker)
    if future.status == "cancelled":
        reason = "the task was cancelled (the scheduler went away?)"
    else:
        from distributed import KilledWorker
        error = future.exception() if future.status == "error" else None
        if error is None:
            reason = "its result could not be fetched from its worker"
        elif isinstance(error, KilledWorker):
            reason = "every worker that started it died"
        else:
            kind = type(error).__name__
            reason = (f"{kind}: {error}" if str(error) else kind).split("\n", 1)[0]
    return FileResult(name, output, False, _CANNOT_CREATE_OUTPUT,
                      _line(name, "not converted: " + reason, _CANNOT_CREATE_OUTPUT), None)


# ---- The command line ------------------------------------------------------------

_USAGE = (b"usage: python3 -m ctkit convert --scheduler ADDRESS|local:N [--transfer] [-j N]\n"
          b"              -f FORMAT -o DIR [ctconv's convert options] IN...\n")

_HELP = b"""
Converts each IN into DIR, one task per file on a Dask cluster: the
scheduler at ADDRESS (tcp://HOST:PORT, as dask-scheduler prints it), or
with local:N a cluster of N worker processes started on this machine.
Every worker runs the ctconv of its own ctkit package, so each output is
what `ctconv convert -f FORMAT -o DIR` writes for that file.

  --scheduler ADDRESS  the cluster's scheduler, or local:N
  --transfer       send each input to its worker and write the output the
                   worker sends back (for workers that do not see this
                   machine's files); inputs, profiles and outputs are limited
                   to 1 GiB each. Without it the workers read IN and write
                   into DIR by the names given here (relative ones from this
                   folder): storage they share under the same paths.
  -j N             at most N files in flight (default: twice the cluster's
                   threads)
  -q               no progress bar and no summary

ctconv's convert options (--fill-missing, --resolution, --separations,
--rgb, --ignore-embedded, --no-pad, --intent, --black-point-compensation,
--max-pixels, --sync, --no-sync, --KIND-profile) apply to every file; see
`ctconv --help`. A file that fails is one line "ctconv: IN: message
(status N)", and the others still convert. Exit status: 0, 1 when any file
failed or the scheduler cannot be reached, 2 a usage error, 130 when
interrupted.
"""

_CLI_FLAGS = {"q": "-q", "transfer": "--transfer", "h": "--help", "help": "--help"}
_CLI_VALUES = ("scheduler", "o", "j", "f")


def _parse(argv):
    """The command line's words: ({own option: value}, [ctconv option words],
    [(profile option, path)], [IN...]); BatchError for a usage error."""
    own, words, profiles, positional = {}, [], [], []

    def usage(text):
        raise BatchError(b"ctconv: " + os.fsencode(text) + b"\n", usage=True)

    def value_of(name, rest, index, attached):
        if attached is not None:
            return attached, index
        if index + 1 >= len(rest):
            usage(f"option {name} needs a value")
        return rest[index + 1], index + 1

    index = 0
    while index < len(argv):
        word = argv[index]
        if word == "--":
            positional += argv[index + 1:]
            break
        if word.startswith("--"):
            name, equals, attached = word[2:].partition("=")
            attached = attached if equals else None
            if name in ("help", "transfer"):
                if attached is not None:
                    usage(f"option --{name} takes no value")
                own[name] = True
            elif name == "scheduler":
                own[name], index = value_of(word, argv, index, attached)
            elif name in _FLAG_OPTIONS:
                if attached is not None:
                    usage(f"option --{name} takes no value")
                words.append(word)
            elif name in _VALUE_OPTIONS:
                value, index = value_of(word, argv, index, attached)
                words += ["--" + name, value]
            elif name in _PROFILE_OPTIONS:
                value, index = value_of(word, argv, index, attached)
                profiles.append((name, value))
            else:
                usage(f"unknown option {word}")
        elif word.startswith("-") and word != "-":
            letters = word[1:]
            while letters:
                letter, letters = letters[0], letters[1:]
                if letter in ("q", "h"):
                    own["q" if letter == "q" else "help"] = True
                elif letter in ("o", "j", "f"):
                    value, index = value_of("-" + letter, argv, index, letters or None)
                    own[letter] = value
                    letters = ""
                else:
                    usage(f"unknown option -{letter}")
        else:
            positional.append(word)
        index += 1
    return own, words, profiles, positional


class _Progress:
    """ctconv's bar for a batch, on stderr when it is a terminal: it shows
    once the batch has taken a second, with the files done, the rate and the
    time left; other lines are written above it."""

    _WIDTH = 30

    def __init__(self, label, total, enabled):
        self.label, self.total = label, total
        self.enabled = enabled and total > 0
        self.shown = False
        self.done = 0
        self.start = time.monotonic()
        self.stream = sys.stderr.buffer

    def update(self, done):
        self.done = done
        if self.enabled and (self.shown or time.monotonic() - self.start >= 1.0):
            self._draw()

    def interject(self, line):
        if self.shown:
            self.stream.write(b"\r\033[K")
        self.stream.write(line)
        if self.shown:
            self._draw()
        self.stream.flush()

    def finish(self):
        if self.shown:
            self.done = self.total
            self._draw()
            self.stream.write(b"\n")
            self.shown = False

    def abandon(self):
        if self.shown:
            self.stream.write(b"\n")
            self.shown = False

    def _draw(self):
        filled = self.done * self._WIDTH // self.total
        bar = "#" * filled + "." * (self._WIDTH - filled)
        text = files_progress_text(self.done, self.total, time.monotonic() - self.start)
        self.stream.write(os.fsencode(f"\r{self.label} [{bar}] {text}\033[K"))
        self.stream.flush()
        self.shown = True


def duration_text(seconds):
    """A duration as ctconv writes it: "0.4 s", "3 min 05 s", "2 h 01 min"."""
    if seconds < 60:
        return f"{seconds:.1f} s"
    if seconds < 3600:
        whole = int(seconds + 0.5)
        return f"{whole // 60} min {whole % 60:02d} s"
    minutes = int(seconds / 60 + 0.5)
    return f"{minutes // 60} h {minutes % 60:02d} min"


def files_progress_text(done, total, seconds):
    """"K of N files", then the rate and the time left once there are any."""
    text = f"{done} of {total} files"
    if done <= 0 or seconds <= 0:
        return text
    rate = done / seconds
    text += f", {rate:.2f} files/s" if rate < 10 else f", {rate:.0f} files/s"
    if done < total:
        text += f", {duration_text((total - done) / rate)} left"
    return text


def _workers_text(results):
    counts = {}
    for result in results:
        if result is not None and result.worker is not None:
            counts[result.worker] = counts.get(result.worker, 0) + 1
    if not counts:
        return "no worker"
    return ("on worker " if len(counts) == 1 else "on workers ") + ", ".join(
        f"{worker} ({count} {'file' if count == 1 else 'files'})"
        for worker, count in sorted(counts.items()))


def _refused(error):
    """The one line of a batch that cannot start; its exit status."""
    err = sys.stderr.buffer
    err.write(error.line)
    if error.usage:
        err.write(_USAGE)
    err.flush()
    return 2 if error.usage else 1


def _raise_interrupt(signum, frame):
    raise KeyboardInterrupt(signum)


def cli(argv):
    """`convert --scheduler ...`; returns the exit status."""
    err = sys.stderr.buffer
    try:
        own, words, profiles, positional = _parse(argv)
        if own.get("help"):
            sys.stdout.buffer.write(_USAGE + _HELP)
            return 0
        if not positional or positional[0] != "convert":
            raise BatchError(b"ctconv: --scheduler goes with convert\n", usage=True)
        inputs = positional[1:]
        if "scheduler" not in own or "o" not in own or "f" not in own:
            raise BatchError(b"ctconv: convert --scheduler needs -f FORMAT and -o DIR\n",
                             usage=True)
        if not inputs:
            raise BatchError(b"ctconv: convert needs at least one IN\n", usage=True)
        jobs = None
        if "j" in own:
            if not own["j"].isdigit() or int(own["j"]) < 1:
                raise BatchError(os.fsencode(f"ctconv: -j needs a positive whole number, not "
                                             f"{own['j']}\n"), usage=True)
            jobs = int(own["j"])
        batch = _Batch(inputs, own["o"], own["f"], words, profiles, own.get("transfer", False))
    except BatchError as error:
        return _refused(error)

    out_dir, quiet = own["o"], own.get("q", False)
    start = time.monotonic()
    # What the scheduler's client and its event loop log while it retries,
    # loses a worker or shuts down after Ctrl-C is not for the person at the
    # terminal: failures come back as results, each with its line.
    for name in ("distributed", "asyncio", "tornado"):
        logging.getLogger(name).setLevel(logging.CRITICAL)
    previous = {}
    for signum in (signal.SIGTERM, signal.SIGHUP):
        previous[signum] = signal.signal(signum, _raise_interrupt)
    client = cluster = None
    progress = _Progress("ctconv: " + out_dir, len(inputs), not quiet and err.isatty())
    results = []
    try:
        try:
            client, cluster = _connect(own["scheduler"], CONNECT_TIMEOUT)
        except BatchError as error:
            return _refused(error)

        def on_result(result, done, total):
            results.append(result)
            if result.message:
                progress.interject(result.message)
            progress.update(done)

        outcome = batch.run(client, jobs, RETRIES, on_result)
        progress.finish()
    except KeyboardInterrupt as interrupt:
        progress.abandon()
        converted = sum(1 for result in results if result.ok)
        err.write(os.fsencode(f"ctconv: interrupted: {converted} of {len(inputs)} files "
                              f"converted into {out_dir}; the rest cancelled, no file left "
                              "partial\n"))
        err.flush()
        _close(client, cluster)
        signum = interrupt.args[0] if interrupt.args else signal.SIGINT
        if signum in previous:
            signal.signal(signum, signal.SIG_DFL)
            os.kill(os.getpid(), signum)
        return 130
    finally:
        for signum, handler in previous.items():
            if signal.getsignal(signum) is _raise_interrupt:
                signal.signal(signum, handler)
    _close(client, cluster)
    failed = sum(1 for result in outcome if not result.ok)
    if not quiet:
        text = (f"ctconv: {len(inputs) - failed} of {len(inputs)} files converted into {out_dir} "
                f"in {duration_text(time.monotonic() - start)}")
        if failed:
            text += f"; {failed} failed"
        err.write(os.fsencode(text + f"; {_workers_text(outcome)}\n"))
        err.flush()
    return 1 if failed else 0


def _close(client, cluster):
    for thing in (client, cluster):
        if thing is not None:
            try:
                thing.close()
            except Exception:  # noqa: BLE001 - closing after a failure: nothing more to say
                pass
