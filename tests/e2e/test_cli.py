"""The command line as a user meets it: streams, statuses, help and version."""

import pytest

from conftest import run_tallyrig

ABOUT = "The tallyrig command line: check, validate and list the budgets registered in budgets.yaml files."
EXIT_STATUS = ("Exit status: 0 when every selected budget is within; 1 when at least one is over and "
               "none errored; 3 when at least one measurement errored; 2 when the invocation or a "
               "budgets file is invalid, with nothing run.")


def test_no_arguments_prints_short_help_on_stderr_with_status_2():
    run = run_tallyrig()
    assert run.status == 2
    assert run.stdout == ""
    assert ABOUT in run.stderr


@pytest.mark.parametrize("args, on_stdout, not_on_stdout", [
    (["-h"], ABOUT, EXIT_STATUS),
    (["--help"], EXIT_STATUS, ABOUT),
    (["help"], EXIT_STATUS, ABOUT),
    (["check", "-h"], "Measure every selected budget once and report actual, budget and headroom", "--version"),
    (["help", "list"], "Report the selected budgets; runs no command", "--version"),
])
def test_help_goes_to_stdout_with_status_0(args, on_stdout, not_on_stdout):
    run = run_tallyrig(*args)
    assert run.status == 0, run
    assert on_stdout in run.stdout
    assert not_on_stdout not in run.stdout
    assert run.stderr == ""


@pytest.mark.parametrize("flag", ["-V", "--version"])
def test_version(flag):
    run = run_tallyrig(flag)
    assert (run.status, run.stdout, run.stderr) == (0, "tallyrig 0.1.5\n", "")


@pytest.mark.parametrize("args", [
    ["--json"],
    ["check", "--version"],
    ["check", "--json", "--output", "text"],
    ["list", "--output", "xml"],
    ["list", "--output", "JSON"],
    ["validate", "--id", "a"],
    ["validate", "--recursive", "--recursive"],
    ["--json", "validate", "--json"],
    ["check", "--id", b"\xff"],
    ["bogus"],
])
def test_usage_errors_go_to_stderr_with_status_2(args, tmp_path):
    run = run_tallyrig(*args, cwd=tmp_path)
    assert run.status == 2, run
    assert run.stdout == ""
    assert run.stderr.startswith("tallyrig: ")


def test_help_written_to_a_closed_pipe_still_exits_0():
    import os
    import subprocess
    from conftest import BINARY
    read_end, write_end = os.pipe()
    os.close(read_end)
    completed = subprocess.run([BINARY, "--help"], stdout=write_end, stderr=subprocess.PIPE)
    os.close(write_end)
    assert completed.returncode == 0
