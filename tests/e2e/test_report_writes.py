"""Every subcommand writing its report where the report cannot go: to a reader
that has gone and to a full disk the write fails with one line and status 3,
after check has measured every budget; to a stdout closed before the start
the report goes nowhere and the status is the run's own."""

import contextlib
import os
import subprocess

import pytest

from conftest import elapsed, run_tallyrig

CANNOT_WRITE = ("tallyrig: cannot write the report: {}; re-run with stdout writable, "
                "for example redirected to a file\n")


@contextlib.contextmanager
def gone_reader():
    """The write end of a pipe whose read end is already closed."""
    read_end, write_end = os.pipe()
    os.close(read_end)
    try:
        yield write_end
    finally:
        os.close(write_end)


@contextlib.contextmanager
def full_disk():
    with open("/dev/full", "wb") as full:
        yield full


# What stdout is, and the error the write meets there.
UNWRITABLE = {
    "gone-reader": (gone_reader, "Broken pipe (os error 32)"),
    "full-disk": (full_disk, "No space left on device (os error 28)"),
}

EVERY_FORM = [["validate"], ["validate", "--json"], ["list"], ["list", "--json"],
              ["check"], ["check", "--json"], ["schema"], ["schema", "--json"]]


def form_id(args):
    return "-".join(word.lstrip("-") for word in args)


@pytest.fixture
def marked(project, tmp_path):
    """A project whose first budget leaves a marker when it runs and whose second is
    over, so check ends with status 1 when its report is written; returns the directory,
    the marker and an environment with TMPDIR inside tmp_path."""
    marker = tmp_path / "measured"
    directory = project([elapsed("touches", ["touch", str(marker)]),
                         elapsed("too-slow", ["true"], threshold=0)])  # any elapsed time is above 0
    return directory, marker, {**os.environ, "TMPDIR": str(tmp_path)}


@pytest.mark.parametrize("args", EVERY_FORM, ids=form_id)
@pytest.mark.parametrize("stdout", UNWRITABLE)
def test_a_report_that_cannot_be_written_exits_3_with_the_cannot_write_line(marked, stdout, args):
    directory, marker, environment = marked
    opened, error = UNWRITABLE[stdout]
    with opened() as target:
        run = run_tallyrig(*args, cwd=directory, env=environment, stdout=target)
    assert (run.status, run.stderr) == (3, CANNOT_WRITE.format(error))
    # check measures every budget before it writes; the others run nothing.
    assert marker.exists() == (args[0] == "check")


@pytest.mark.parametrize("args, status", [
    pytest.param(args, status, id=form_id(args))
    for args, status in [(["validate"], 0), (["list"], 0), (["check"], 1), (["check", "--json"], 1)]])
def test_a_stdout_closed_before_the_start_keeps_the_status(marked, args, status):
    directory, marker, environment = marked
    run = run_tallyrig(*args, cwd=directory, env=environment, stdout=subprocess.DEVNULL,
                       preexec_fn=lambda: os.close(1))
    assert (run.status, run.stderr) == (status, "")
    assert marker.exists() == (args[0] == "check")
