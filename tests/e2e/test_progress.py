"""The status line a check keeps on a terminal: shown and ticking while a
budget runs, out of the way of every byte the commands print, gone when the
run ends; and not one byte of it anywhere but on a terminal."""

import fcntl
import os
import pty
import re
import select
import shutil
import struct
import subprocess
import termios
import time
import uuid

import pytest

from conftest import BINARY, EMULATOR, budgets_yaml, elapsed

# What the commands print, in order, whatever the pauses: the condition's
# value, then a line, half a line that a later write ends, and a line.
PRINTED = b"cond-value\ncompiling a\nhalf line\nsecond\n"

# One status line as drawn, then erased.
STATUS_LINE = re.compile(rb"\[\d+/\d+\] [^\r\n\x1b]*\r\x1b\[K")


def sleeps(script):
    return ["sh", "-c", script.replace("PAUSE", '"$PAUSE"')]


@pytest.fixture
def slow_project(project):
    return project(
        [elapsed("slow-build", sleeps("echo compiling a; sleep PAUSE; printf 'half '; sleep PAUSE;"
                                      " echo line; sleep PAUSE"), timeout_seconds=60),
         elapsed("second", sleeps("echo second; sleep PAUSE"))],
        conditions=[("shell", sleeps("sleep PAUSE; echo cond-value"))])


def run_on_terminal(directory, env, columns=200):
    """Runs check with standard error on a new terminal `columns` wide and
    standard output on a pipe; answers (status, terminal bytes, stdout)."""
    controller, terminal = pty.openpty()
    fcntl.ioctl(terminal, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
    attributes = termios.tcgetattr(terminal)
    attributes[1] &= ~termios.ONLCR  # the bytes as written, no CR added before LF
    termios.tcsetattr(terminal, termios.TCSANOW, attributes)
    process = subprocess.Popen([*EMULATOR, BINARY, "check", "--json"], cwd=directory, env=env,
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=terminal)
    os.close(terminal)
    shown = b""
    try:
        while True:
            ready, _, _ = select.select([controller], [], [], 60)
            assert ready, "the check did not end"
            try:
                chunk = os.read(controller, 4096)
            except OSError:  # EIO: the tool's end of the terminal is closed
                break
            if not chunk:
                break
            shown += chunk
    finally:
        os.close(controller)
    stdout = process.stdout.read()
    return process.wait(timeout=60), shown, stdout


def environment(**changes):
    env = {key: value for key, value in os.environ.items() if key != "TERM"}
    env.update({key: value for key, value in changes.items() if value is not None})
    return env


def test_on_a_terminal_the_line_frames_the_output_and_is_erased(slow_project):
    status, shown, stdout = run_on_terminal(slow_project, environment(TERM="xterm", PAUSE="1.6"),
                                            columns=30)
    assert status == 0
    lines = STATUS_LINE.findall(shown)
    drawn = [line[:-len(b"\r\x1b[K")] for line in lines]
    assert b"[1/2] slow-build (conditions)" in b"\n".join(drawn)
    # Seconds tick while the budget runs; the line is cut to 29 columns.
    assert {b"[1/2] slow-build 0s (time-out", b"[1/2] slow-build 1s (time-out"} <= set(drawn)
    assert all(len(line) <= 29 for line in drawn)
    assert any(line.startswith(b"[2/2] second ") and line.endswith(b"| 1 within") for line in drawn)
    # Without the line, the bytes are exactly what the commands printed; the
    # last line drawn is erased, and nothing follows.
    assert STATUS_LINE.sub(b"", shown) == PRINTED
    assert shown.endswith(b"\r\x1b[K")
    assert b'"verdict":"within"' in stdout.replace(b" ", b"")


@pytest.mark.parametrize("stream", ["file", "pipe", "terminal, TERM=dumb", "terminal, no TERM"])
def test_not_one_byte_of_it_anywhere_else(slow_project, tmp_path, stream):
    if stream.startswith("terminal"):
        term = "dumb" if "dumb" in stream else None
        status, shown, _ = run_on_terminal(slow_project, environment(TERM=term, PAUSE="0"))
    else:
        target = open(tmp_path / "stderr", "wb") if stream == "file" else subprocess.PIPE
        completed = subprocess.run([*EMULATOR, BINARY, "check", "--json"], cwd=slow_project,
                                   env=environment(TERM="xterm", PAUSE="0"),
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=target,
                                   timeout=60)
        status = completed.returncode
        shown = (tmp_path / "stderr").read_bytes() if stream == "file" else completed.stderr
    assert status == 0
    assert shown == PRINTED


@pytest.mark.skipif(shutil.which("tmux") is None, reason="tmux is installed by scripts/install-deps")
def test_in_a_real_terminal_the_screen_is_left_as_without_it(slow_project, tmp_path):
    """tmux is the terminal: its screen is read while a slow budget runs and
    after the run, and compared with the screen of a run without the line."""
    servers = []  # one tmux server per run: a server shutting down can take its socket's name along

    def run_in_tmux(term, pause):
        tmux = ["tmux", "-L", f"tallyrig-{uuid.uuid4().hex[:8]}", "-f", "/dev/null"]
        servers.append(tmux)
        command = (f"cd {slow_project} && TERM={term} PAUSE={pause} "
                   f"{' '.join(EMULATOR)} {BINARY} check --json > {tmp_path}/report.json; "
                   "echo STATUS=$?; sleep 600")
        subprocess.run([*tmux, "new-session", "-d", "-s", "check", "-x", "80", "-y", "24", command],
                       env={**os.environ, "TERM": "xterm"}, check=True)
        screens = []
        deadline = time.monotonic() + 60
        while "STATUS=" not in (screens[-1] if screens else ""):
            assert time.monotonic() < deadline, screens[-1:]
            time.sleep(0.1)
            screens.append(subprocess.run([*tmux, "capture-pane", "-p", "-t", "check"],
                                          capture_output=True, text=True,
                                          check=True).stdout.rstrip("\n"))
        return screens

    try:
        screens = run_in_tmux("xterm", "1.1")
        plain = run_in_tmux("dumb", "0")
    finally:
        for tmux in servers:
            subprocess.run([*tmux, "kill-server"], capture_output=True, check=False)

    bottom = [s.splitlines()[-1] for s in screens if s]
    ticks = {m.group(1) for line in bottom
             if (m := re.fullmatch(r"\[1/2\] slow-build (\d+)s \(time-out 60s\)", line))}
    assert len(ticks) >= 2, bottom
    assert any(re.fullmatch(r"\[2/2\] second \ds \| 1 within", line) for line in bottom), bottom
    # While half a line stands, the status line keeps off it.
    for shown in screens:
        if "half" in shown and "half line" not in shown:
            assert shown.endswith("half"), shown
    assert screens[-1] == plain[-1] == (
        "cond-value\ncompiling a\nhalf line\nsecond\nSTATUS=0")


def test_a_half_line_left_by_a_command_that_ended_is_ended_and_the_line_comes_back(project):
    """A command killed while it prints progress without a line break: once
    it has ended the half line is ended, the status line is drawn again, and
    what follows starts a line of its own. Off a terminal, nothing changes."""
    directory = project([elapsed("progress", ["sh", "-c", "printf '1 2 3'; sleep 30"],
                                 timeout_seconds=1),
                         elapsed("after", ["sh", "-c", "echo after"])])
    status, shown, _ = run_on_terminal(directory, environment(TERM="xterm"))
    assert status == 3
    assert re.search(rb"1 2 3\n\[1/2\] progress ", shown), shown
    assert STATUS_LINE.sub(b"", shown) == b"1 2 3\nafter\n"
    off = subprocess.run([*EMULATOR, BINARY, "check", "--json"], cwd=directory,
                         env=environment(TERM="xterm"), stdin=subprocess.DEVNULL,
                         capture_output=True, timeout=60)
    assert off.returncode == 3 and off.stderr == b"1 2 3after\n"
