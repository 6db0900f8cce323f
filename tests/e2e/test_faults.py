"""Faults a CI user meets, survived by `tallyrig check` end to end: the tool's
own standard error closed, a budgets file rewritten while the run goes on, a
search tree with symbolic-link loops or a directory it may not read, and a
temporary directory where no result file can be made. In every case each
selected budget has its result, and no result file is left behind."""

import json
import os

import pytest

from conftest import (budgets_yaml, check, elapsed, leftovers, reported, run_tallyrig, unprivileged,
                      writes)


def results_by_id(stdout: bytes):
    return {r["id"]: r for r in json.loads(stdout)["results"]}


# --- The tool's own standard error closed ----------------------------------------------------

STDERR_BUDGETS = [
    elapsed("chatty", ["sh", "-c", "echo to-stderr >&2; echo to-stdout"]),
    reported("counted", writes('{"value": 3}')),
    elapsed("fails", ["sh", "-c", "echo failing >&2; exit 4"]),
    elapsed("over", ["true"], threshold=0),
]


@pytest.mark.parametrize("args", [["--json"], []], ids=["json", "text"])
def test_a_closed_stderr_changes_neither_the_report_nor_the_status(project, tmp_path, args):
    """Child output and error lines have nowhere to go; the run must still
    measure everything, print its report and end with the verdicts' status."""
    directory = project(STDERR_BUDGETS, [("tool", ["sh", "-c", "echo cond >&2; echo v1"])])
    run = check(directory, *args, tmpdir=tmp_path / "tmp",
                prefix=["sh", "-c", 'exec "$@" 2>&-', "sh"])
    assert run.status == 3, run
    assert run.stderr == ""
    if args:
        results = results_by_id(run.stdout_bytes)
        assert {id: r["verdict"] for id, r in results.items()} == {
            "chatty": "within", "counted": "within", "fails": "error", "over": "over"}
        assert results["counted"]["actual"] == 3
        assert results["fails"]["error"] == "sh exited with status 4; its stderr: failing"
        assert all(r["host"]["conditions"] == {"tool": "v1"} for r in results.values())
    else:
        lines = run.stdout_bytes.decode().splitlines()
        assert [line.split(":")[0] for line in lines if line.startswith("budget ")] == [
            "budget chatty", "budget counted", "budget fails", "budget over"]


# --- A budgets file that changes during the run ----------------------------------------------

REWRITES = {
    "emptied": "",
    "not-yaml": "budgets: [\n",
    "other-budgets": budgets_yaml([elapsed("intruder", ["true"])]),
}


@pytest.mark.parametrize("replacement", REWRITES.values(), ids=REWRITES.keys())
def test_a_budgets_file_rewritten_mid_run_is_measured_as_it_was_read(project, tmp_path,
                                                                      replacement):
    """The first budget's command replaces (and the second removes) the file:
    every budget read at the start is still measured, in order, and nothing
    from the new text runs."""
    budgets = [
        elapsed("rewrites", ["sh", "-c", "cat replacement.yaml > budgets.yaml"]),
        reported("after-rewrite", writes('{"value": 2}')),
        elapsed("removes", ["rm", "budgets.yaml"]),
        elapsed("after-removal", ["true"]),
    ]
    directory = project(budgets, [("seen", ["echo", "once"])])
    (directory / "replacement.yaml").write_text(replacement)
    run = check(directory, "--json", tmpdir=tmp_path / "tmp")
    assert run.status == 0, run
    results = json.loads(run.stdout_bytes)["results"]
    assert [(r["id"], r["verdict"], r["file"]) for r in results] == [
        (b["id"], "within", "budgets.yaml") for b in budgets]
    assert results[1]["actual"] == 2
    assert all(r["host"]["conditions"] == {"seen": "once"} for r in results)
    assert not (directory / "budgets.yaml").exists()


# --- Searching a hostile tree ----------------------------------------------------------------

def test_symbolic_link_loops_are_not_followed(tmp_path):
    """Links to enclosing directories, a link to itself and a pair of links to
    each other: the search neither loops nor fails, and finds each real file once."""
    root = tmp_path / "tree"
    for name in ["a/deep", "b"]:
        (root / name).mkdir(parents=True)
    (root / "a/budgets.yaml").write_text(budgets_yaml([elapsed("in-a", ["true"])]))
    (root / "b/budgets.yaml").write_text(budgets_yaml([elapsed("in-b", ["true"])]))
    (root / "a/deep/up").symlink_to("../..")
    (root / "a/deep/here").symlink_to(".")
    (root / "self").symlink_to("self")
    (root / "ping").symlink_to("pong")
    (root / "pong").symlink_to("ping")
    (root / "b/budgets.yaml.link").symlink_to("budgets.yaml")
    run = check(root, "--json", "--recursive", ".", tmpdir=tmp_path / "tmp")
    assert run.status == 0, run
    assert [(r["id"], r["file"], r["verdict"]) for r in json.loads(run.stdout_bytes)["results"]] == [
        ("in-a", "a/budgets.yaml", "within"), ("in-b", "b/budgets.yaml", "within")]


def test_an_unreadable_directory_stops_the_search_before_anything_runs(shared_dir):
    """Run as an unprivileged user, since root reads any directory: the load
    error names the directory, status 2, and no budget found elsewhere runs."""
    root = shared_dir / "tree"
    (root / "a").mkdir(parents=True)
    (root / "locked").mkdir()
    marker = shared_dir / "ran"
    touch = budgets_yaml([elapsed("touches", ["touch", str(marker)])])
    (root / "a/budgets.yaml").write_text(touch)
    (root / "locked/budgets.yaml").write_text(touch)
    (root / "locked").chmod(0)
    (shared_dir / "tmp").mkdir(mode=0o777)
    (shared_dir / "tmp").chmod(0o777)
    run = check(root, "--recursive", ".", tmpdir=shared_dir / "tmp", user=unprivileged())
    assert run.status == 2, run
    assert run.stdout == ""
    assert run.stderr_bytes.decode().startswith(
        "tallyrig: .: cannot search: cannot open locked: Permission denied (os error 13)\n")
    assert not marker.exists()


# --- No place for result files -------------------------------------------------------------

TMPDIR_BUDGETS = [
    reported("first-reported", writes('{"value": 1}')),
    elapsed("timed", ["true"]),
    reported("second-reported", writes('{"value": 2}')),
]


@pytest.mark.parametrize("case", ["missing", "read-only", "a-file"])
def test_without_a_usable_tmpdir_each_reported_budget_errors_and_elapsed_ones_measure(
        shared_dir, case):
    project = shared_dir / "project"
    project.mkdir()
    project.chmod(0o755)
    (project / "budgets.yaml").write_text(budgets_yaml(TMPDIR_BUDGETS))
    (project / "budgets.yaml").chmod(0o644)
    tmpdir = shared_dir / "tmp"
    user = None
    if case == "read-only":
        tmpdir.mkdir()
        tmpdir.chmod(0o555)
        # Root writes into any directory; an unprivileged user does not.
        user = unprivileged()
        error = "Permission denied (os error 13)"
    elif case == "a-file":
        tmpdir.write_text("not a directory\n")
        error = "Not a directory (os error 20)"
    else:
        error = "No such file or directory (os error 2)"
    # TMPDIR is set as the case left it; check() would make a missing one.
    run = run_tallyrig("check", "--json", cwd=project, env={**os.environ, "TMPDIR": str(tmpdir)},
                       timeout=120, user=user)
    assert run.status == 3, run
    results = results_by_id(run.stdout_bytes)
    assert list(results) == [b["id"] for b in TMPDIR_BUDGETS]
    assert results["timed"]["verdict"] == "within"
    assert isinstance(results["timed"]["actual"], float)
    for id in ["first-reported", "second-reported"]:
        assert results[id]["verdict"] == "error"
        assert results[id]["actual"] is None
        assert results[id]["error"].startswith(
            f"cannot create the result file: {error} at path {tmpdir}/tallyrig-result-"), results[id]
    if tmpdir.is_dir():
        assert leftovers(tmpdir) == []


# --- A NUL inside a command ------------------------------------------------------------------

def test_a_command_element_holding_a_nul_is_never_run_cut_short(tmp_path):
    """A YAML escape puts a NUL inside an element: run, "sh\\0-ignored" would be
    sh and "ran\\0b" would be "ran". Neither budget nor condition runs at all."""
    project = tmp_path / "project"
    project.mkdir()
    (project / "budgets.yaml").write_text(
        'schema_version: 1\n'
        'conditions:\n'
        '  - name: cut\n'
        '    command: ["touch", "cond\\0ition"]\n'
        'budgets:\n'
        '  - {id: program, measure: elapsed, unit: seconds, direction: max, threshold: 60,\n'
        '     command: ["sh\\0-ignored", "-c", "touch ran"]}\n'
        '  - {id: argument, measure: elapsed, unit: seconds, direction: max, threshold: 60,\n'
        '     command: ["touch", "ran\\0b"]}\n'
        '  - {id: clean, measure: elapsed, unit: seconds, direction: max, threshold: 60,\n'
        '     command: ["true"]}\n')
    run = check(project, "--json", tmpdir=tmp_path / "tmp")
    assert run.status == 3, run
    results = results_by_id(run.stdout_bytes)
    because = "holds a NUL character, which no program can be given"
    assert results["program"]["error"] == f"cannot run sh\0-ignored: element 0 of the command {because}"
    assert results["argument"]["error"] == f"cannot run touch: element 1 of the command {because}"
    assert results["clean"]["verdict"] == "within"
    assert all(r["host"]["conditions"] == {"cut": "unknown"} for r in results.values())
    assert run.stderr == (
        f"tallyrig: condition cut in budgets.yaml: cannot run touch: element 1 of the command "
        f"{because}; recorded as unknown\n")
    assert sorted(p.name for p in project.iterdir()) == ["budgets.yaml"]
