"""`python3 -m ctkit convert --scheduler` and ctkit.distributed on a cluster
of real dask-scheduler and dask-worker processes on 127.0.0.1.

CTKIT_CTCONV names the installed ctconv, whose own batch is the reference
for every output and every failure line; CTKIT_SAMPLES the sample files.
Waits are bounded polls for evidence (a file, a process state), never
sleeps that hope.
"""
import json
import os
import random
import re
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time
from dataclasses import dataclass

import pytest
from distributed import Client

import ctkit
from ctkit import distributed as batches

CTCONV = os.environ["CTKIT_CTCONV"]
SAMPLES = os.path.abspath(os.environ["CTKIT_SAMPLES"])
WAIT = 60  # seconds any one wait may take before the test fails


def wait_for(what, check, seconds=WAIT):
    """Polls `check` until it gives something true; fails after `seconds`."""
    end = time.monotonic() + seconds
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > end:
            pytest.fail(f"gave up waiting for {what}")
        time.sleep(0.005)


def ct_file(path, separations, width, height, seed, lines=None):
    """A Scitex CT file of random pixels, written by the module; `lines`
    fewer than `height` cuts it short after that many lines."""
    shape = (height, width) if separations == 1 else (height, width, separations)
    pixels = ctkit.RawPixels(random.Random(seed).randbytes(height * width * separations), shape)
    ctkit.write(path, pixels)
    if lines is not None:
        os.truncate(path, os.path.getsize(path) - (height - lines) * width * separations)
    return path


def ctconv_batch(names, out, cwd, *options):
    """ctconv's own batch of the same files into `out` (a name in `cwd`):
    its failure and warning lines (-q: no summary)."""
    (cwd / out).mkdir()
    done = subprocess.run([CTCONV, "-q", *options, "convert", "-o", out, *names], cwd=cwd,
                          capture_output=True)
    return done.stderr.splitlines(keepends=True)


def ctkit_cli(*args, cwd):
    return subprocess.run([sys.executable, "-m", "ctkit", "convert", *args], cwd=cwd,
                          capture_output=True, timeout=WAIT * 2)


def same_files(folder, reference):
    """The two folders hold the same names with the same bytes."""
    assert sorted(os.listdir(folder)) == sorted(os.listdir(reference))
    for name in os.listdir(reference):
        assert (folder / name).read_bytes() == (reference / name).read_bytes(), name


# ---- The cluster ------------------------------------------------------------

@dataclass
class Cluster:
    address: str
    client: Client

    def worker_pids(self):
        return self.client.run(os.getpid)


def stop_all(processes):
    for process in processes:
        if process.poll() is None:
            process.terminate()
    for process in processes:
        try:
            process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


@pytest.fixture(scope="module")
def cluster(tmp_path_factory):
    """A scheduler on a free port and two workers of one thread each, each
    under a nanny that starts it again when it dies."""
    folder = tmp_path_factory.mktemp("cluster")
    log = open(folder / "cluster.log", "wb")
    scheduler_file = folder / "scheduler.json"
    processes = [subprocess.Popen(
        ["dask-scheduler", "--host", "127.0.0.1", "--port", "0", "--dashboard-address",
         "127.0.0.1:0", "--scheduler-file", str(scheduler_file)], stdout=log, stderr=log)]
    try:
        wait_for("the scheduler's file", lambda: scheduler_file.exists() and
                 scheduler_file.read_text().strip().endswith("}"))
        address = json.loads(scheduler_file.read_text())["address"]
        for index in range(2):
            processes.append(subprocess.Popen(
                ["dask-worker", address, "--host", "127.0.0.1", "--nthreads", "1",
                 "--no-dashboard", "--name", f"w{index}",
                 "--local-directory", str(folder / f"w{index}")], stdout=log, stderr=log))
        client = Client(address, timeout=WAIT)
        client.wait_for_workers(2, timeout=WAIT)
        yield Cluster(address, client)
        client.close()
    finally:
        stop_all(processes[1:])
        stop_all(processes[:1])
        log.close()


@pytest.fixture(scope="module")
def batch(tmp_path_factory):
    """Grey, RGB and CMYK files (the samples and larger ones of odd width)
    with one short file, named relative to their folder; ctconv's batch of
    them to TIFF is the reference."""
    folder = tmp_path_factory.mktemp("batch")
    inputs = folder / "in"
    inputs.mkdir()
    for kind in ("grey", "rgb", "cmyk"):
        shutil.copy(os.path.join(SAMPLES, f"sample-{kind}.ct"), inputs)
    for seed, (separations, width, height) in enumerate([(1, 301, 200), (3, 401, 300),
                                                         (4, 641, 480), (4, 333, 101)]):
        ct_file(inputs / f"random{seed}.ct", separations, width, height, seed)
    ct_file(inputs / "short.ct", 4, 64, 48, 99, lines=3)
    names = sorted("in/" + name for name in os.listdir(inputs))
    lines = ctconv_batch(names, "ref", folder, "-f", "tif")
    assert len(lines) == 1 and lines[0].startswith(b"ctconv: in/short.ct: "), lines
    return folder, names, lines


# ---- Tests -------------------------------------------------------------------

def summary_workers(line):
    """The workers the summary names, with the files each took."""
    match = re.search(rb"; on workers? (.*)\n$", line)
    assert match, line
    return {worker: int(count) for worker, count in
            re.findall(rb"(tcp://[0-9.:]+) \((\d+) files?\)", match.group(1))}


def test_batch_writes_ctconvs_bytes_and_names_the_broken_file(cluster, batch):
    folder, names, ctconv_lines = batch
    (folder / "out").mkdir()
    done = ctkit_cli("--scheduler", cluster.address, "-f", "tif", "-o", "out", *names, cwd=folder)
    assert done.returncode == 1, done.stderr
    *lines, summary = done.stderr.splitlines(keepends=True)
    assert lines == ctconv_lines
    assert summary.startswith(b"ctconv: %d of %d files converted into out in " %
                              (len(names) - 1, len(names)))
    assert b"; 1 failed; on worker" in summary
    workers = summary_workers(summary)
    assert set(workers) <= {address.encode() for address in cluster.worker_pids()}
    assert sum(workers.values()) == len(names)
    same_files(folder / "out", folder / "ref")


def test_transfer_mode_sends_the_bytes_and_refuses_what_is_too_large(cluster, batch, tmp_path):
    folder, names, ctconv_lines = batch
    out = folder / "sent"
    out.mkdir()
    # Sparse: larger than the bound without taking the disk.
    with open(tmp_path / "huge.ct", "wb") as huge:
        huge.truncate(batches.TRANSFER_LIMIT + 1)
    done = ctkit_cli("--scheduler", cluster.address, "--transfer", "-q", "-f", "tif", "-o",
                     "sent", *names, str(tmp_path / "huge.ct"), cwd=folder)
    assert done.returncode == 1, done.stderr
    lines = done.stderr.splitlines(keepends=True)
    assert sorted(lines) == sorted(ctconv_lines + [
        b"ctconv: %s: not sent: %d bytes, more than the %d bytes transfer mode moves "
        b"(status -1007)\n" % (os.fsencode(tmp_path / "huge.ct"), batches.TRANSFER_LIMIT + 1,
                              batches.TRANSFER_LIMIT)])
    same_files(out, folder / "ref")
    # Back into Scitex CT: the header's name field holds the output's name
    # as the client gave it, and the warnings name the client's files, as
    # with ctconv's own batch.
    tiffs = sorted("ref/" + name for name in os.listdir(folder / "ref"))
    warnings = ctconv_batch(tiffs, "ct", folder, "-f", "ct")
    assert warnings and all(b": warning: " in line for line in warnings), warnings
    (folder / "ct").rename(folder / "ref-ct")
    (folder / "ct").mkdir()
    done = ctkit_cli("--scheduler", cluster.address, "--transfer", "-q", "-f", "ct", "-o", "ct",
                     *tiffs, cwd=folder)
    assert done.returncode == 0, done.stderr
    assert sorted(done.stderr.splitlines(keepends=True)) == sorted(warnings)
    same_files(folder / "ct", folder / "ref-ct")


def test_the_worker_side_of_transfer_mode_reads_no_path(tmp_path):
    sample = os.path.join(SAMPLES, "sample-cmyk.ct")
    expected = tmp_path / "expected.tif"
    subprocess.run([CTCONV, "convert", "-q", sample, str(expected)], check=True)
    task = {"input": str(tmp_path / "nowhere" / "sample-cmyk.ct"), "output": "out/x.tif",
            "format": "tif", "options": [], "profiles": [], "cwd": str(tmp_path / "nowhere"),
            "data": open(sample, "rb").read(), "limit": batches.TRANSFER_LIMIT}
    code, messages, data, _ = batches._convert_on_worker(task)
    assert (code, messages) == (0, b"")
    assert data == expected.read_bytes()
    task["data"] = b"not an image"
    code, messages, data, _ = batches._convert_on_worker(task)
    assert code == 1 and data is None
    assert messages.startswith(b"ctconv: " + os.fsencode(task["input"]) + b": not a Scitex CT")


def ctconv_children(parents):
    """(pid, parent) of the ctconv processes whose parent is one of `parents`."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stream:
                text = stream.read()
        except OSError:
            continue
        name = text[text.index("(") + 1:text.rindex(")")]
        parent = int(text[text.rindex(")") + 2:].split()[1])
        if name == "ctconv" and parent in parents:
            found.append((int(entry), parent))
    return found


def process_state(pid):
    """The state letter of `pid`, or None once it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as stream:
            text = stream.read()
    except OSError:
        return None
    return text[text.rindex(")") + 2]


def hold_a_conversion(worker_pids, held):
    """Stops (SIGSTOP) a ctconv that a worker is running, so that its task is
    in flight for certain: (its pid, its worker's pid, its input). Its pid
    goes into `held` first, for the caller to let it go on whatever happens."""
    def stopped_one():
        for pid, parent in ctconv_children(set(worker_pids)):
            try:
                os.kill(pid, signal.SIGSTOP)
            except ProcessLookupError:
                continue
            held.append(pid)
            state = wait_for("the stop", lambda: process_state(pid) in ("T", "Z", None) and
                             (process_state(pid) or "gone"))
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as stream:
                    words = stream.read().split(b"\0")
            except OSError:
                words = []
            if state == "T" and b"--" in words:
                return pid, parent, os.fsdecode(words[words.index(b"--") + 1])
            resume(held)  # ended first, or caught before its exec was done
        return None
    return wait_for("a conversion on a worker", stopped_one)


def resume(held):
    while held:
        try:
            os.kill(held.pop(), signal.SIGCONT)
        except ProcessLookupError:
            pass


@pytest.fixture(scope="module")
def many(tmp_path_factory):
    """24 files of 1200 x 900, CMYK and RGB, and the references of the two
    contents they are copies of."""
    folder = tmp_path_factory.mktemp("many")
    (folder / "in").mkdir()
    (folder / "ref").mkdir()
    for kind, separations in (("cmyk", 4), ("rgb", 3)):
        source = ct_file(folder / f"{kind}.ct", separations, 1200, 900, separations)
        subprocess.run([CTCONV, "convert", "-q", str(source), str(folder / "ref" / f"{kind}.tif")],
                       check=True)
        for index in range(12):
            shutil.copy(source, folder / "in" / f"{kind}{index:02d}.ct")
    names = sorted(str(folder / "in" / name) for name in os.listdir(folder / "in"))
    return folder, names


def whole_outputs(out, many_folder):
    """Every file in `out` is a whole output of its input's content; their names."""
    names = sorted(os.listdir(out))
    for name in names:
        kind = "cmyk" if name.startswith("cmyk") else "rgb"
        assert re.fullmatch(rf"{kind}\d\d\.tif", name), name
        assert (out / name).read_bytes() == (many_folder / "ref" / f"{kind}.tif").read_bytes()
    return names


def test_ctrl_c_cancels_the_rest_and_leaves_no_partial_file(cluster, many, tmp_path):
    folder, names = many
    out = tmp_path / "out"
    out.mkdir()
    pids = cluster.worker_pids()
    client = subprocess.Popen([sys.executable, "-m", "ctkit", "convert", "--scheduler",
                               cluster.address, "-j", "2", "-f", "tif", "-o", str(out), *names],
                              stderr=subprocess.PIPE)
    stopped = []
    try:
        held, _, _ = hold_a_conversion(pids.values(), stopped)
        client.send_signal(signal.SIGINT)
        _, errors = client.communicate(timeout=WAIT)
    finally:
        if client.poll() is None:
            client.kill()
        resume(stopped)
    assert client.returncode == 130, errors
    assert re.fullmatch(rb"ctconv: interrupted: \d+ of 24 files converted into .*; the rest "
                        rb"cancelled, no file left partial\n", errors), errors
    # The held conversion goes on to its end; what is in DIR is whole.
    wait_for("the held conversion's end", lambda: process_state(held) in (None, "Z"))
    assert len(whole_outputs(out, folder)) < len(names)


def test_a_worker_killed_mid_batch_costs_no_file(cluster, many, tmp_path):
    folder, names = many
    out = tmp_path / "out"
    out.mkdir()
    pids = cluster.worker_pids()
    results = []
    runner = threading.Thread(target=lambda: results.extend(
        batches.convert_files(names, out, "tif", client=cluster.client)))
    runner.start()
    stopped = []
    try:
        held, worker_pid, held_input = hold_a_conversion(pids.values(), stopped)
        os.kill(worker_pid, signal.SIGKILL)
        # The conversion dies with its worker (nothing of it reaches DIR).
        wait_for("the held ctconv to die", lambda: process_state(held) in (None, "Z"))
    finally:
        resume(stopped)
        runner.join(timeout=WAIT * 2)
    assert not runner.is_alive()
    killed = {pid: address for address, pid in pids.items()}[worker_pid]
    assert [result.input for result in results] == names
    assert all(result.ok for result in results), b"".join(
        result.message for result in results if not result.ok).decode()
    by_input = {result.input: result for result in results}
    assert by_input[held_input].worker not in (None, killed)
    assert whole_outputs(out, folder) == sorted(os.path.basename(name)[:-3] + ".tif"
                                                for name in names)
    # The nanny starts the worker again, for the tests after this one.
    cluster.client.wait_for_workers(2, timeout=WAIT)


def test_an_unreachable_scheduler_is_one_line_and_writes_nothing(tmp_path):
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    (tmp_path / "out").mkdir()
    done = ctkit_cli("--scheduler", f"tcp://127.0.0.1:{port}", "-f", "tif", "-o", "out",
                     os.path.join(SAMPLES, "sample-rgb.ct"), cwd=tmp_path)
    assert done.returncode == 1
    assert done.stderr == b"ctconv: cannot reach the scheduler at tcp://127.0.0.1:%d: no answer " \
                          b"within %d s\n" % (port, batches.CONNECT_TIMEOUT)
    assert os.listdir(tmp_path / "out") == []


@pytest.mark.parametrize("args, line", [
    (["--intent", "bogus"], b"ctconv: --intent needs perceptual, relative, saturation or "
                            b"absolute, not bogus\n"),
    (["-f", "gif"], b"ctconv: unknown format gif\n"),
    (["--scheduler", "local:0"], b"ctconv: --scheduler local:N needs a positive number of "
                                 b"worker processes, not 0\n"),
])
def test_usage_errors_are_ctconvs_and_exit_2(args, line, tmp_path):
    (tmp_path / "out").mkdir()
    done = ctkit_cli("--scheduler", "tcp://127.0.0.1:9", "-f", "tif", "-o", "out", *args,
                     os.path.join(SAMPLES, "sample-rgb.ct"), cwd=tmp_path)
    assert done.returncode == 2
    assert done.stderr.startswith(line)
    assert os.listdir(tmp_path / "out") == []


def test_a_local_cluster_of_n_worker_processes(batch, tmp_path):
    folder, names, _ = batch
    good = [name for name in names if name != "in/short.ct"]
    out = tmp_path / "out"
    out.mkdir()
    done = ctkit_cli("--scheduler", "local:2", "-f", "tif", "-o", str(out), *good, cwd=folder)
    assert done.returncode == 0, done.stderr
    workers = summary_workers(done.stderr.splitlines(keepends=True)[-1])
    assert 1 <= len(workers) <= 2 and sum(workers.values()) == len(good)
    for name in good:
        output = os.path.basename(name)[:-3] + ".tif"
        assert (out / output).read_bytes() == (folder / "ref" / output).read_bytes()
