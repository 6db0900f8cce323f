"""Shared fixtures of the end-to-end suite: the built binary, run as a user would."""

import os
import subprocess
from pathlib import Path

import pytest

# Absolute, so tests may run the binary from any directory.
BINARY = str(Path(os.environ.get("TALLYRIG_BIN", Path(__file__).resolve().parents[2] / "build/release/tallyrig")).resolve())
SOURCE_ROOT = Path(__file__).resolve().parents[2]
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


class Run:
    """The outcome of one invocation: status, and both streams as text."""

    def __init__(self, completed: subprocess.CompletedProcess):
        self.status = completed.returncode
        self.stdout_bytes = completed.stdout
        self.stderr_bytes = completed.stderr
        self.stdout = completed.stdout.decode("utf-8", "replace")
        self.stderr = completed.stderr.decode("utf-8", "replace")

    def __repr__(self):
        return f"Run(status={self.status}, stdout={self.stdout!r}, stderr={self.stderr!r})"


def run_tallyrig(*args, cwd=None, env=None, stdin=subprocess.DEVNULL, timeout=60, **kwargs) -> Run:
    """Runs the binary with `args` (str or bytes) in `cwd` and captures everything."""
    argv = [BINARY, *[a if isinstance(a, bytes) else str(a) for a in args]]
    completed = subprocess.run(argv, cwd=cwd, env=env, stdin=stdin, capture_output=True,
                               timeout=timeout, **kwargs)
    return Run(completed)


@pytest.fixture
def tallyrig():
    return run_tallyrig


@pytest.fixture
def write(tmp_path):
    """Writes `text` to `relative` under tmp_path, making directories; returns the path."""

    def write_file(relative: str, text: str) -> Path:
        path = tmp_path / relative
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
        return path

    return write_file
