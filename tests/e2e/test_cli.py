"""The command line as a user meets it: streams, statuses, help and version."""

import os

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
    read_end, write_end = os.pipe()
    os.close(read_end)
    run = run_tallyrig("--help", stdout=write_end)
    os.close(write_end)
    assert run.status == 0


TWO_BUDGETS = """schema_version: 1
budgets:
  - id: fast
    labels: [ci]
    measure: elapsed
    command: ["true"]
    unit: seconds
    direction: max
    threshold: 10
  - id: slow
    labels: [nightly]
    measure: elapsed
    command: ["true"]
    unit: seconds
    direction: max
    threshold: 10
"""
FAST = "fast (budgets.yaml): elapsed max 10 seconds [ci]"
SLOW = "slow (budgets.yaml): elapsed max 10 seconds [nightly]"


def takes_none(value, flag):
    return f"tallyrig: unexpected value '{value}' for '{flag}': it takes none"


# args, the separate-word form it must equal (or None), status, the stream that
# carries the output (the other stays empty) and that output's first line.
ARGUMENT_FORMS = [
    # An empty value after "=" is a value, and the next word is not taken.
    (["list", "--label=", "--label=nightly"], ["list", "--label", "", "--label", "nightly"],
     0, "stdout", SLOW),
    (["list", "--exclude-label="], ["list", "--exclude-label", ""], 0, "stdout", FAST),
    (["list", "--id="], ["list", "--id", ""], 2, "stderr", "tallyrig: no budget has the id "),
    (["check", "--id="], ["check", "--id", ""], 2, "stderr", "tallyrig: no budget has the id "),
    (["list", "--output="], ["list", "--output", ""],
     2, "stderr", "tallyrig: --output:  not in {text,json}"),
    (["--output=", "list"], ["--output", "", "list"],
     2, "stderr", "tallyrig: --output:  not in {text,json}"),
    # A flag takes no value in any form.
    (["list", "--json=true"], None, 2, "stderr", takes_none("true", "--json")),
    (["list", "--json="], None, 2, "stderr", takes_none("", "--json")),
    (["--json=true", "list"], None, 2, "stderr", takes_none("true", "--json")),
    (["--json=", "list"], None, 2, "stderr", takes_none("", "--json")),
    (["list", "--recursive=true"], None, 2, "stderr", takes_none("true", "--recursive")),
    (["validate", "--recursive="], None, 2, "stderr", takes_none("", "--recursive")),
    (["--help=true"], None, 2, "stderr", takes_none("true", "--help")),
    (["--version="], None, 2, "stderr", takes_none("", "--version")),
    # Help before the subcommand is the tool's own; after it, the subcommand's.
    (["-h", "check"], ["-h"], 0, "stdout", ABOUT),
    (["--help", "list"], ["--help"], 0, "stdout",
     "Register measurable budgets in budgets.yaml files and gate on them."),
    (["check", "-h"], None, 0, "stdout",
     "Measure every selected budget once and report actual, budget and headroom"),
    (["list", "--help"], None, 0, "stdout", "Report the selected budgets; runs no command"),
]


# An empty label can never match: the run says so on stderr (see test_notices).
NOTICES = {
    ("list", "--label=", "--label=nightly"):
        "tallyrig: --label '' can never match a label, as labels match ^[a-z][a-z0-9-]*$; to "
        "select several labels, repeat the option, for example --label size --label tests\n",
    ("list", "--exclude-label="):
        "tallyrig: --exclude-label '' can never match a label, as labels match ^[a-z][a-z0-9-]*$; "
        "to drop several labels, repeat the option, for example --exclude-label slow "
        "--exclude-label flaky\n",
}


@pytest.mark.parametrize("args, same_as, status, stream, first_line", ARGUMENT_FORMS,
                         ids=[" ".join(form[0]) for form in ARGUMENT_FORMS])
def test_every_form_of_an_argument(args, same_as, status, stream, first_line, write, tmp_path):
    write("budgets.yaml", TWO_BUDGETS)
    run = run_tallyrig(*args, cwd=tmp_path)
    assert run.status == status, run
    output, other = (run.stdout, run.stderr) if stream == "stdout" else (run.stderr, run.stdout)
    assert output.split("\n")[0] == first_line, run
    assert other == NOTICES.get(tuple(args), ""), run
    if same_as is not None:
        separate = run_tallyrig(*same_as, cwd=tmp_path)
        assert (run.status, run.stdout, run.stderr) == (separate.status, separate.stdout,
                                                        separate.stderr)
