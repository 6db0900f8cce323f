"""A check interrupted as CI systems, supervisors and terminals do it: SIGINT,
SIGTERM or SIGHUP sent to the tool alone or to its whole process group while a
timed budget, an untimed budget or a condition command runs. Each time the
running command and everything it started are gone when the tool has ended,
no result file is left, no report is written, nothing after it runs, and the
tool ends by the signal it received."""

import fcntl
import os
import pty
import signal
import subprocess
import termios
import time
from pathlib import Path

import pytest
import yaml

from conftest import BINARY, MOVED_AWAY, alive, budgets_yaml, elapsed, reported

# Starts a background child and a foreground one, records both pids and its
# own, then waits: a small process tree such as a build script makes.
TREE = ["sh", "-c", 'sleep 300 & echo $! >> "$PIDS"; sleep 301 & echo $! >> "$PIDS"; '
        'echo $$ >> "$PIDS"; wait']


def budgets_file(phase: str) -> str:
    later = elapsed("later", ["touch", "later-ran"])
    if phase == "condition":
        return budgets_yaml([later], [("slow", TREE)])
    if phase == "timed":
        return budgets_yaml([reported("running", TREE, timeout_seconds=600), later])
    return budgets_yaml([elapsed("running", TREE), later])


def default_stop_signals():
    """The tool keeps a signal its parent ignores; these tests want them all live."""
    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, signal.SIG_DFL)


def start_check(directory: Path, tmpdir: Path, pids: Path, preexec=default_stop_signals,
                expected_pids=3):
    """Starts `tallyrig check` as the leader of a process group of its own, as
    a shell's job is, and waits until the command trees have written their pids."""
    process = subprocess.Popen([BINARY, "check", "--json"], cwd=directory,
                               env={**os.environ, "TMPDIR": str(tmpdir), "PIDS": str(pids)},
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, preexec_fn=preexec,
                               start_new_session=True)
    deadline = time.monotonic() + 30
    while not (pids.exists() and len(pids.read_text().split()) == expected_pids):
        assert process.poll() is None, process.communicate()
        assert time.monotonic() < deadline, "the command tree never started"
        time.sleep(0.02)
    return process, [int(pid) for pid in pids.read_text().split()]


@pytest.fixture
def scene(tmp_path):
    directory = tmp_path / "project"
    directory.mkdir()
    tmpdir = tmp_path / "tmp"
    tmpdir.mkdir()
    return directory, tmpdir, tmp_path / "pids"


SIGNALS = {"SIGINT": signal.SIGINT, "SIGTERM": signal.SIGTERM, "SIGHUP": signal.SIGHUP}


@pytest.mark.parametrize("target", ["tool-alone", "process-group"])
@pytest.mark.parametrize("phase", ["timed", "untimed", "condition"])
@pytest.mark.parametrize("name", SIGNALS)
def test_a_stop_signal_leaves_no_process_no_result_file_and_no_report(scene, name, phase,
                                                                      target):
    directory, tmpdir, pids = scene
    (directory / "budgets.yaml").write_text(budgets_file(phase))
    process, tree = start_check(directory, tmpdir, pids)
    if phase == "timed":
        assert [p.name for p in tmpdir.iterdir()][0].startswith("tallyrig-result-")
    number = SIGNALS[name]
    if target == "tool-alone":
        os.kill(process.pid, number)
    else:
        os.killpg(process.pid, number)
    stdout, stderr = process.communicate(timeout=30)

    assert process.returncode == -number, (stdout, stderr)
    assert stdout == b""
    assert stderr.decode().endswith(
        f"tallyrig: check stopped by {name} before every budget was measured; "
        "no report was written\n")
    assert [pid for pid in tree if alive(pid)] == []
    assert list(tmpdir.iterdir()) == []
    assert not (directory / "later-ran").exists()


def test_what_an_earlier_budget_left_running_goes_too(scene):
    """A budget that ended well but left a process behind: without a stop it
    would outlive the tool as before; a stop ends it with the rest."""
    directory, tmpdir, pids = scene
    leaves = elapsed("leaves", ["sh", "-c", 'sleep 302 & echo $! >> "$PIDS"'])
    (directory / "budgets.yaml").write_text(
        budgets_yaml([leaves, elapsed("running", TREE)], sort_keys=True))
    process, tree = start_check(directory, tmpdir, pids, expected_pids=4)
    os.kill(process.pid, signal.SIGTERM)
    process.communicate(timeout=30)
    assert process.returncode == -signal.SIGTERM
    assert [pid for pid in tree if alive(pid)] == []


@pytest.mark.parametrize("timed", [True, False], ids=["timed", "untimed"])
@pytest.mark.parametrize("form", MOVED_AWAY)
def test_a_stop_ends_what_the_command_moved_to_another_group_or_session(scene, form, timed):
    directory, tmpdir, pids = scene
    extra = {"timeout_seconds": 600} if timed else {}
    (directory / "budgets.yaml").write_text(
        budgets_yaml([elapsed("running", MOVED_AWAY[form], **extra)], sort_keys=True))
    process, tree = start_check(directory, tmpdir, pids, expected_pids=2)
    os.kill(process.pid, signal.SIGTERM)
    process.communicate(timeout=30)
    assert process.returncode == -signal.SIGTERM
    assert [pid for pid in tree if alive(pid)] == []


def test_a_second_signal_cuts_the_grace_short(scene):
    """A command that ignores SIGTERM is killed once the grace ends; a second
    signal ends the grace at once, well before its three seconds."""
    directory, tmpdir, pids = scene
    stubborn = ["sh", "-c", 'trap "" TERM; sleep 300 & echo $! >> "$PIDS"; '
                'sleep 301 & echo $! >> "$PIDS"; echo $$ >> "$PIDS"; wait']
    (directory / "budgets.yaml").write_text(
        budgets_yaml([elapsed("stubborn", stubborn, timeout_seconds=600)], sort_keys=True))
    process, tree = start_check(directory, tmpdir, pids)
    os.kill(process.pid, signal.SIGTERM)
    time.sleep(0.1)
    assert process.poll() is None, "the grace was skipped"
    second_sent = time.monotonic()
    os.kill(process.pid, signal.SIGINT)
    process.communicate(timeout=30)
    assert time.monotonic() - second_sent < 2.5
    assert process.returncode == -signal.SIGTERM
    assert [pid for pid in tree if alive(pid)] == []


def test_a_signal_ignored_from_the_start_stays_ignored(scene):
    """A background job of a script starts with SIGINT ignored: the run, and
    the command it runs, go on to the report."""
    directory, tmpdir, pids = scene
    short = ["sh", "-c", 'sleep 0.5 & echo $! >> "$PIDS"; sleep 0.6 & echo $! >> "$PIDS"; '
             'echo $$ >> "$PIDS"; wait']
    (directory / "budgets.yaml").write_text(budgets_yaml([elapsed("short", short)], sort_keys=True))

    def ignore_sigint():
        default_stop_signals()
        signal.signal(signal.SIGINT, signal.SIG_IGN)

    process, _ = start_check(directory, tmpdir, pids, preexec=ignore_sigint)
    os.killpg(process.pid, signal.SIGINT)
    stdout, stderr = process.communicate(timeout=30)
    assert process.returncode == 0, stderr
    assert [r["verdict"] for r in yaml.safe_load(stdout)["results"]] == ["within"]


def test_ctrl_c_on_a_terminal_reaches_a_timed_budget(scene):
    """A real terminal: Ctrl-C goes to the foreground process group, which a
    timed budget's own group is not in; the tool passes it on."""
    directory, tmpdir, pids = scene
    (directory / "budgets.yaml").write_text(budgets_file("timed"))
    controller, terminal = pty.openpty()

    def in_the_terminals_foreground():
        default_stop_signals()
        os.setsid()
        fcntl.ioctl(terminal, termios.TIOCSCTTY, 0)

    process = subprocess.Popen([BINARY, "check"], cwd=directory,
                               env={**os.environ, "TMPDIR": str(tmpdir), "PIDS": str(pids)},
                               stdin=terminal, stdout=terminal, stderr=terminal,
                               preexec_fn=in_the_terminals_foreground)
    os.close(terminal)
    try:
        deadline = time.monotonic() + 30
        while not (pids.exists() and len(pids.read_text().split()) == 3):
            assert process.poll() is None and time.monotonic() < deadline
            time.sleep(0.02)
        tree = [int(pid) for pid in pids.read_text().split()]
        os.write(controller, b"\x03")
        process.wait(timeout=30)
        shown = b""
        try:
            while chunk := os.read(controller, 4096):
                shown += chunk
        except OSError:  # EIO: every end on the terminal's side is closed
            pass
    finally:
        os.close(controller)
    assert process.returncode == -signal.SIGINT
    assert b"tallyrig: check stopped by SIGINT before every budget was measured" in shown
    assert [pid for pid in tree if alive(pid)] == []
    assert list(tmpdir.iterdir()) == []
