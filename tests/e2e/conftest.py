"""Shared scaffolding of the end-to-end suite: the built binary run as a user
would (or as an unprivileged one), and the budgets files the tests write."""

import atexit
import json
import os
import shlex
import shutil
import subprocess
import tempfile
from pathlib import Path

import pytest
import yaml

SOURCE_ROOT = Path(__file__).resolve().parents[2]
# Absolute, so tests may run the binary from any directory.
BINARY = str(Path(os.environ.get("TALLYRIG_BIN", SOURCE_ROOT / "build/release/tallyrig")).resolve())
# tallyrig-measure, built beside the tool.
MEASURE_BINARY = str(Path(os.environ.get("TALLYRIG_MEASURE_BIN",
                                         Path(BINARY).parent / "tallyrig-measure")).resolve())
# A program the binary runs under, as words: qemu's user-mode emulator when
# the binary is built for another architecture.
EMULATOR = shlex.split(os.environ.get("TALLYRIG_EMULATOR", ""))
# Under qemu's user-mode emulator the vfork inside posix_spawn runs as a fork,
# so a program that cannot be executed shows as a child exiting with status
# 127 instead of as posix_spawn's error; the "cannot run" texts differ there.
needs_exec_errors = pytest.mark.skipif(
    bool(EMULATOR), reason="the emulator cannot hand a failed exec's error back to posix_spawn")
EXAMPLES = Path(os.environ.get("TALLYRIG_EXAMPLES", str(SOURCE_ROOT / "examples")))

# A valid budgets file using every key, shared by the report and schema tests.
SAMPLE_BUDGETS = """schema_version: 1
conditions:
  - name: compiler
    command: ["cc", "--version"]
budgets:
  - id: build-time
    description: Wall time of the build
    labels: [ci, slow]
    measure: elapsed
    command: ["make", "-s"]
    unit: seconds
    direction: max
    threshold: 120
    timeout_seconds: 600
"""

# Root opens every directory and writes into every one, so a test that needs a
# permission to stop the tool runs it as nobody when the suite runs as root.
NOBODY = 65534


def unprivileged():
    """The user to run the tool as so that permissions hold: nobody under root, else None."""
    return NOBODY if os.geteuid() == 0 else None


# --- Running the binary ----------------------------------------------------------------------

class Run:
    """The outcome of one invocation: status, and each captured stream as text
    (None for a stream sent elsewhere) and as the bytes written, for a reading
    that refuses what is not UTF-8."""

    def __init__(self, completed: subprocess.CompletedProcess):
        self.status = completed.returncode
        self.stdout_bytes = completed.stdout
        self.stderr_bytes = completed.stderr
        self.stdout = None if completed.stdout is None else completed.stdout.decode("utf-8", "replace")
        self.stderr = None if completed.stderr is None else completed.stderr.decode("utf-8", "replace")

    def __repr__(self):
        return f"Run(status={self.status}, stdout={self.stdout!r}, stderr={self.stderr!r})"


_BINARY_FOR_ANYONE = []


def binary_for_anyone() -> str:
    """A copy of the binary any user may run: the build may sit in a directory
    only root can enter (a fresh clone under mktemp's 0700 directory)."""
    if not _BINARY_FOR_ANYONE:
        directory = Path(tempfile.mkdtemp(prefix="tallyrig-e2e-bin-"))
        directory.chmod(0o755)
        atexit.register(shutil.rmtree, directory, True)
        copy = directory / "tallyrig"
        shutil.copy(BINARY, copy)
        copy.chmod(0o755)
        _BINARY_FOR_ANYONE.append(str(copy))
    return _BINARY_FOR_ANYONE[0]


def run_tallyrig(*args, cwd=None, env=None, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                 stderr=subprocess.PIPE, timeout=60, prefix=(), user=None, **kwargs) -> Run:
    """Runs the binary with `args` (str or bytes) in `cwd` and captures both streams
    unless `stdout` or `stderr` sends one elsewhere. `prefix` is a command the binary
    runs under (a shell that closes a stream first, /usr/bin/time); `user` a uid to run
    as, with a copy of the binary that user may reach."""
    binary = BINARY
    if user is not None:
        binary = binary_for_anyone()

        def as_user():
            os.setgroups([])
            os.setgid(user)
            os.setuid(user)

        kwargs["preexec_fn"] = as_user
    argv = [*prefix, *EMULATOR, binary, *[a if isinstance(a, bytes) else str(a) for a in args]]
    completed = subprocess.run(argv, cwd=cwd, env=env, stdin=stdin, stdout=stdout, stderr=stderr,
                               timeout=timeout, **kwargs)
    return Run(completed)


def leftovers(directory: Path):
    """The result files left in `directory`."""
    return sorted(p.name for p in directory.iterdir() if p.name.startswith("tallyrig-result-"))


def check(directory: Path, *args, tmpdir: Path, env=None, timeout=120, **kwargs) -> Run:
    """Runs `tallyrig check` in `directory` with TMPDIR set to `tmpdir` (made if
    missing) and `env` added, and makes sure no result file is left behind there."""
    tmpdir.mkdir(parents=True, exist_ok=True)
    environment = {**os.environ, "TMPDIR": str(tmpdir), **(env or {})}
    run = run_tallyrig("check", *args, cwd=directory, env=environment, timeout=timeout, **kwargs)
    assert leftovers(tmpdir) == [], run
    return run


def alive(pid: int, program: bytes = None) -> bool:
    """True while `pid` has not ended (is neither a zombie nor dead) and, when
    `program` is given, runs a command line starting with it, so that a reused
    pid does not count."""
    try:
        state = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0]
        cmdline = Path(f"/proc/{pid}/cmdline").read_bytes() if program is not None else b""
    except (FileNotFoundError, ProcessLookupError):
        return False
    return state not in ("Z", "X") and (program is None or cmdline.startswith(program))


# Command trees that move a process out of the command's process group, each
# recording its two pids in $PIDS and running until killed.
MOVED_AWAY = {
    # A process of a session of its own, still the command's child.
    "setsid": ["sh", "-c", "setsid sh -c 'echo $$ >> \"$PIDS\"; exec sleep 300' & "
               'echo $$ >> "$PIDS"; exec sleep 301'],
    # A process of a group of its own, still the command's child.
    "setpgid": ["sh", "-c", "perl -e 'setpgrp(0, 0) or die; open(my $f, \">>\", $ENV{PIDS}); "
                "print $f \"$$\\n\"; close $f; exec \"sleep\", \"300\"' & "
                'echo $$ >> "$PIDS"; exec sleep 301'],
    # A process of a session of its own whose parent ended: the tool's orphan.
    "setsid-orphan": ["sh", "-c", "setsid sh -c 'sleep 300 & echo $! >> \"$PIDS\"' ; "
                      'echo $$ >> "$PIDS"; exec sleep 301'],
}


@pytest.fixture
def tallyrig():
    return run_tallyrig


@pytest.fixture(scope="session")
def check_report_schema():
    """The check-report root of the schemas the binary prints."""
    run = run_tallyrig("schema")
    assert run.status == 0, run
    return json.loads(run.stdout)["roots"]["check-report"]


# --- Writing budgets files -------------------------------------------------------------------

def budget(id, command, measure, threshold=60, direction="max", unit=None, **extra):
    """One budget; the unit is seconds for an elapsed budget and count otherwise."""
    unit = unit or ("seconds" if measure == "elapsed" else "count")
    return {"id": id, "measure": measure, "command": list(command), "unit": unit,
            "direction": direction, "threshold": threshold, **extra}


def elapsed(id, command, **extra):
    return budget(id, command, "elapsed", **extra)


def reported(id, command, **extra):
    return budget(id, command, "reported", **extra)


def writes(text):
    """A command that writes `text` to its result file and exits 0."""
    return ["sh", "-c", 'printf %s "$1" > "$TALLYRIG_RESULT"', "sh", text]


def budgets_yaml(budgets, conditions=(), sort_keys=False):
    """A budgets file of `budgets` and of `conditions` as (name, command) pairs, keys
    in the order given or, with `sort_keys`, sorted (schema_version last)."""
    document = {"schema_version": 1, "budgets": list(budgets)}
    if conditions:
        document["conditions"] = [{"name": name, "command": list(command)}
                                  for name, command in conditions]
    return yaml.safe_dump(document, sort_keys=sort_keys)


@pytest.fixture
def write(tmp_path):
    """Writes `text` to `relative` under tmp_path, making directories; returns the path."""

    def write_file(relative: str, text: str) -> Path:
        path = tmp_path / relative
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
        return path

    return write_file


@pytest.fixture
def project(tmp_path):
    """Writes a budgets.yaml into a fresh directory under tmp_path and returns the directory."""

    def make(budgets, conditions=(), name="project"):
        directory = tmp_path / name
        directory.mkdir(parents=True, exist_ok=True)
        (directory / "budgets.yaml").write_text(budgets_yaml(budgets, conditions))
        return directory

    return make


@pytest.fixture
def shared_dir():
    """A directory any user may enter (pytest's own are root's alone), removed afterwards."""
    directory = Path(tempfile.mkdtemp(prefix="tallyrig-e2e-"))
    directory.chmod(0o755)
    yield directory
    for path in [directory, *directory.rglob("*")]:
        if path.is_dir() and not path.is_symlink():
            path.chmod(0o755)
    subprocess.run(["rm", "-rf", str(directory)], check=True)
