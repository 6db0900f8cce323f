"""`tallyrig validate` end to end: the summary line, every problem of every
file in one run, and the load-error text. Writing the report where it cannot
go is in test_report_writes."""

import pytest

from conftest import EXAMPLES, run_tallyrig

VALID = """schema_version: 1
budgets:
  - id: {id}
    measure: elapsed
    command: [make]
    unit: seconds
    direction: max
    threshold: 5
"""


def test_default_path_is_budgets_yaml(tmp_path, write):
    write("budgets.yaml", VALID.format(id="build"))
    run = run_tallyrig("validate", cwd=tmp_path)
    assert (run.status, run.stdout, run.stderr) == (0, "valid: 1 budget(s) in 1 file(s)\n", "")


def test_counts_budgets_over_files_and_loads_a_file_named_twice_once(tmp_path, write):
    write("budgets.yaml", VALID.format(id="a") + VALID.split("budgets:\n")[1].format(id="b"))
    write("other.yaml", VALID.format(id="c"))
    run = run_tallyrig("validate", "budgets.yaml", "other.yaml", "./budgets.yaml", cwd=tmp_path)
    assert (run.status, run.stdout) == (0, "valid: 3 budget(s) in 2 file(s)\n"), run


def test_the_example_file_is_valid():
    run = run_tallyrig("validate", EXAMPLES / "budgets.yaml")
    assert run.status == 0, run
    assert run.stdout.startswith("valid: ")


def test_every_problem_of_every_file_in_one_run(tmp_path, write):
    write("a.yaml", VALID.format(id="shared"))
    write("b.yaml", """schema_version: 2
conditions:
  - name: cpus
    command: []
budgets:
  - id: Build
    labels: [x, x]
    measure: elapsed
    command: [make]
    unit: ms
    direction: max
    threshold: -1
    timeout_seconds: 0
""")
    write("c.yaml", "schema_version: 1\nbudgets:\n  - id: x\n    timeout: 5\n")
    write("d.yaml", VALID.format(id="shared"))
    run = run_tallyrig("validate", "a.yaml", "b.yaml", "c.yaml", "d.yaml", cwd=tmp_path)
    assert run.status == 2
    assert run.stdout == ""
    assert run.stderr == (
        "tallyrig: b.yaml: schema_version: unsupported version 2; this tallyrig reads version 1\n"
        "b.yaml: conditions[0].name: \"cpus\" is a host value every result records; name the condition something else\n"
        "b.yaml: conditions[0].command: must name at least the program to run\n"
        "b.yaml: budgets[0].id: \"Build\" does not match ^[a-z][a-z0-9-]*$\n"
        "b.yaml: budgets[0].labels[1]: \"x\" is repeated within this budget\n"
        "b.yaml: budgets[0].unit: an elapsed budget measures wall-clock seconds, so its unit must be \"seconds\", not \"ms\"\n"
        "b.yaml: budgets[0].threshold: must be a finite, non-negative number, not -1\n"
        "b.yaml: budgets[0].timeout_seconds: must be a positive integer, not 0\n"
        "c.yaml: budgets[0]: unknown field `timeout`, expected one of id, description, labels, measure, command, unit, direction, threshold, timeout_seconds\n"
        "d.yaml: budgets[0].id: \"shared\" is already registered by a.yaml; ids are unique across every file one discovery finds\n"
        "next: fix the problems above, then re-run; nothing was measured\n")


@pytest.mark.parametrize("args, message, next_step", [
    ([], "budgets.yaml: no such file or directory",
     "name an existing budgets.yaml, or a directory together with --recursive"),
    (["sub"], "sub is a directory",
     "pass --recursive to search it for budgets.yaml files, or name a file"),
    (["ok.yaml", "missing.yaml", "sub"], "missing.yaml: no such file or directory",
     "name an existing budgets.yaml, or a directory together with --recursive"),
    ([b"caf\xe9.yaml"], "caf\ufffd.yaml: no such file or directory",
     "name an existing budgets.yaml, or a directory together with --recursive"),
])
def test_paths_that_lead_nowhere(tmp_path, write, args, message, next_step):
    write("ok.yaml", VALID.format(id="ok"))
    (tmp_path / "sub").mkdir()
    run = run_tallyrig("validate", *args, cwd=tmp_path)
    assert run.status == 2
    assert run.stdout == ""
    assert run.stderr == f"tallyrig: {message}\nnext: {next_step}\n"


@pytest.mark.parametrize("name, content", [
    ("endless", None),
    ("binary", b"\x00\x01\x02\xff\xfe garbage"),
    ("deep", b"[" * 100000),
    ("alias-bomb", b"a: &a [x, x, x, x, x, x, x, x, x]\nb: &b [*a, *a, *a, *a, *a, *a, *a, *a, *a]\n"
                   b"c: &c [*b, *b, *b, *b, *b, *b, *b, *b, *b]\nd: &d [*c, *c, *c, *c, *c, *c, *c, *c, *c]\n"),
    ("not-utf8", b"schema_version: 1\nbudgets: []\n# \xc3\x28\n"),
])
def test_hostile_files_fail_with_one_problem_line(tmp_path, name, content):
    path = "/dev/zero" if content is None else tmp_path / name
    if content is not None:
        path.write_bytes(content)
    run = run_tallyrig("validate", path, cwd=tmp_path, timeout=20)
    assert run.status == 2, run
    lines = run.stderr.splitlines()
    assert lines[0].startswith(f"tallyrig: {path}: ")
    assert lines[-1] == "next: fix the problem above, then re-run; nothing was measured"
