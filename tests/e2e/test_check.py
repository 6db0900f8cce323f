"""`tallyrig check` end to end, as a user runs it: exit statuses, selection,
every failure as an error result with its exact message while the run goes
on, result files that never outlive a measurement, host conditions, the JSON
report against its schema, bounded memory under a flood of output, and the
example budgets. Writing the report where it cannot go is in test_report_writes."""

import json
import os
import re
import resource
import shutil
import subprocess
import time
from pathlib import Path

import jsonschema
import pytest
import yaml

from conftest import (EXAMPLES, alive, budgets_yaml, check, elapsed, leftovers,
                      needs_exec_errors, reported, run_tallyrig, writes)

HINT = 'write one JSON object such as {"value": 12.5} to the file TALLYRIG_RESULT names'
MISSING = "No such file or directory (os error 2)"
EM_DASH = "\u2014"


def display(number):
    """The text report's form of the doubles used below."""
    return str(int(number)) if float(number).is_integer() else repr(float(number))


# --- Exit statuses and selection -------------------------------------------------------------

WITHIN = elapsed("quick", ["true"])
OVER = elapsed("too-slow", ["true"], threshold=0)  # any elapsed time is above 0
SHORT = reported("few", writes('{"value": 2}'), direction="min", threshold=3)
ERRORED = elapsed("fails", ["false"])


@pytest.mark.parametrize("budgets, status, verdicts", [
    ([WITHIN, reported("many", writes('{"value": 5}'), direction="min", threshold=3)], 0,
     ["within", "within"]),
    ([WITHIN, OVER], 1, ["within", "over"]),
    ([SHORT, WITHIN], 1, ["over", "within"]),
    ([ERRORED, OVER, WITHIN], 3, ["error", "over", "within"]),
], ids=["all-within", "one-over", "reported-over", "errored-and-over"])
def test_exit_status_follows_the_verdicts(project, tmp_path, budgets, status, verdicts):
    directory = project(budgets)
    json_run = check(directory, "--json", tmpdir=tmp_path / "tmp")
    assert json_run.status == status, json_run
    results = json.loads(json_run.stdout)["results"]
    assert [(r["id"], r["verdict"]) for r in results] == [(b["id"], v) for b, v in
                                                          zip(budgets, verdicts)]

    text_run = check(directory, tmpdir=tmp_path / "tmp")
    assert text_run.status == status, text_run
    lines = text_run.stdout.splitlines()
    assert len(lines) == len(budgets)
    for line, entry, verdict in zip(lines, budgets, verdicts):
        assert line.startswith(f"budget {entry['id']}: "), line
        if verdict == "error":
            assert f": error {EM_DASH} false exited with status 1; host: load=" in line
        else:
            assert f") {EM_DASH} {verdict}; host: load=" in line


def test_a_label_nothing_carries_selects_nothing_and_runs_nothing(project, tmp_path):
    marker = tmp_path / "ran"
    directory = project([elapsed("touches", ["touch", str(marker)], labels=["ci"])],
                        conditions=[("stamp", ["touch", str(marker)])])
    notice = ("tallyrig: no budget selected: 1 budget loaded from 1 file, and "
              "--label nothing-carries-this kept none of them\n")
    text = check(directory, "--label", "nothing-carries-this", tmpdir=tmp_path / "tmp")
    assert (text.status, text.stdout, text.stderr) == (0, "", notice)
    as_json = check(directory, "--label", "nothing-carries-this", "--json", tmpdir=tmp_path / "tmp")
    assert (as_json.status, as_json.stderr) == (0, notice)
    assert as_json.stdout == '{\n  "schema_version": 1,\n  "results": []\n}\n'
    assert not marker.exists()


def test_an_unknown_id_is_refused_before_anything_runs(project, tmp_path):
    marker = tmp_path / "ran"
    directory = project([elapsed("touches", ["touch", str(marker)])],
                        conditions=[("stamp", ["touch", str(marker)])])
    run = check(directory, "--id", "no-such-id", tmpdir=tmp_path / "tmp")
    assert (run.status, run.stdout) == (2, "")
    assert run.stderr == ("tallyrig: no budget has the id no-such-id\n"
                          "next: run `tallyrig list` to see the registered ids, then re-run with "
                          "one of them\n")
    assert not marker.exists()


# --- Every failure is an error result with its exact message, and the run goes on ---------

FLOOD = 1_000_000

# (id, budget, the expected error text, or None for a budget that must be measured)
FAULTS = [
    ("missing-program", elapsed("missing-program", ["no-such-program-anywhere"]),
     f"cannot run no-such-program-anywhere: {MISSING}"),
    ("missing-relative", elapsed("missing-relative", ["./not-here", "x"]),
     f"cannot run ./not-here: {MISSING}"),
    ("non-zero-exit", elapsed("non-zero-exit", [
        "sh", "-c", "echo first >&2; printf '\\n  second\\t \\n\\n' >&2; exit 3"]),
     "sh exited with status 3; its stderr: first | second"),
    ("signal", elapsed("signal", ["sh", "-c", "kill -KILL $$"]), "sh was terminated by signal 9"),
    ("time-out", elapsed("time-out", ["sleep", "10"], timeout_seconds=1),
     "sleep timed out after 1 seconds and was killed"),
    ("time-out-group", elapsed("time-out-group", [
        "sh", "-c", "trap '' TERM; sleep 100 & echo $! > grandchild.pid; sleep 100"],
        timeout_seconds=1),
     "sh timed out after 1 seconds and was killed"),
    ("floods-stderr", elapsed("floods-stderr", [
        "sh", "-c", f"head -c {FLOOD} /dev/zero | tr '\\0' e >&2; exit 1"]),
     "sh exited with status 1; its stderr: \u2026" + "e" * 1000),
    ("empty-program", elapsed("empty-program", [""]), f"cannot run : {MISSING}"),
    ("leaves-a-holder", elapsed("leaves-a-holder", [
        "sh", "-c", "sleep 100 & echo $! > holder.pid; echo holder-started >&2"]), None),
    ("closes-stderr", elapsed("closes-stderr", ["sh", "-c", "exec 2>&-; echo closed-stderr"]), None),
    ("chatty", elapsed("chatty", ["sh", "-c", "echo to-stdout; echo to-stderr >&2"]), None),
    ("empty-file", reported("empty-file", ["true"]),
     f"the command left its result file empty; {HINT}; true exited with status 0"),
    ("blank-file", reported("blank-file", writes("  \n\n\t")),
     f"the command left its result file empty; {HINT}; sh exited with status 0"),
    ("empty-file-stderr", reported("empty-file-stderr", ["sh", "-c", "echo careful >&2"]),
     f"the command left its result file empty; {HINT}; sh exited with status 0; its stderr: careful"),
    ("array", reported("array", writes("[1, 2]")),
     f"the result file holds an array rather than a JSON object; {HINT}; sh exited with status 0"),
    ("unknown-key", reported("unknown-key", writes('{"value": 1, "note": "a", "extra": 2}')),
     'the result file has an unknown key "extra"; it may hold only value, detail and conditions; '
     "sh exited with status 0"),
    ("trailing-text", reported("trailing-text", writes('{"value": 1} and more')),
     re.compile(r"the result file is not valid JSON \(.+ at line 1 column \d+\); "
                + re.escape(HINT) + "; sh exited with status 0")),
    ("not-utf-8", reported("not-utf-8", [
        "sh", "-c", 'printf \'{"value": 1, "detail": "\\377"}\' > "$TALLYRIG_RESULT"']),
     "cannot read the result file TALLYRIG_RESULT names: stream did not contain valid UTF-8; "
     "sh exited with status 0"),
    # 127 levels of arrays and objects are read (and the value found wrong); 128 are refused.
    ("nested-127", reported("nested-127", writes('{"value": ' + "[" * 126 + "]" * 126 + "}")),
     "the result's \"value\" is an array rather than a number; sh exited with status 0"),
    ("nested-128", reported("nested-128", writes('{"value": ' + "[" * 127 + "]" * 127 + "}")),
     re.compile(r"the result file is not valid JSON \(.+\); " + re.escape(HINT)
                + "; sh exited with status 0")),
    ("no-value", reported("no-value", writes('{"detail": "x"}')),
     f'the result file has no "value"; {HINT}; sh exited with status 0'),
    ("value-string", reported("value-string", writes('{"value": "12"}')),
     "the result's \"value\" is a string rather than a number; sh exited with status 0"),
    ("conditions-null", reported("conditions-null", writes('{"value": 1, "conditions": null}')),
     "the result's \"conditions\" is null rather than an object of names to strings; "
     "sh exited with status 0"),
    ("detail-number", reported("detail-number", writes('{"value": 1, "detail": 5}')),
     "the result's \"detail\" is a number rather than a string; sh exited with status 0"),
    ("condition-pattern", reported("condition-pattern",
                                   writes('{"value": 1, "conditions": {"Build": "x"}}')),
     'the result returns a condition named "Build", which does not match ^[a-z][a-z0-9_]*$; '
     "sh exited with status 0"),
    ("condition-host", reported("condition-host", writes('{"value": 1, "conditions": {"cpus": "x"}}')),
     'the result returns a condition named "cpus", which collides with the host value every '
     "result records; sh exited with status 0"),
    ("condition-number", reported("condition-number",
                                  writes('{"value": 1, "conditions": {"b": "x", "a": 5}}')),
     "the result's condition \"a\" is a number rather than a string; sh exited with status 0"),
    ("declared-condition", reported("declared-condition",
                                    writes('{"value": 1, "conditions": {"compiler": "x"}}')),
     'the result returns a condition named "compiler", which collides with a condition the '
     "budgets file declares; sh exited with status 0"),
    ("deleted-file", reported("deleted-file", ["sh", "-c", 'rm "$TALLYRIG_RESULT"']),
     f"cannot read the result file TALLYRIG_RESULT names: {MISSING}; sh exited with status 0"),
    ("valid-then-exit-2", reported("valid-then-exit-2", [
        "sh", "-c", 'echo \'{"value": 1}\' > "$TALLYRIG_RESULT"; exit 2']),
     "sh exited with status 2"),
    ("reports-well", reported("reports-well", [
        "sh", "-c", 'printf \'{"value": 3, "detail": "%s", "conditions": {"tool": "gcc-13"}}\' '
        '"$TALLYRIG_BUDGET_ID" > "$TALLYRIG_RESULT"']), None),
    ("too-slow", OVER, None),
    # Judged figures no double holds: no verdict is written beside a missing headroom.
    ("headroom-overflow", reported("headroom-overflow", writes('{"value": -1.7e308}'),
                                   direction="min", threshold=1.7e308),
     "the headroom is beyond the range of a double: the value and the budget are too far apart"),
    ("percent-overflow", reported("percent-overflow", writes('{"value": -1}'), threshold=1e-310),
     "the headroom percent is beyond the range of a double: the budget is too close to 0 for "
     "this headroom"),
]
CONDITIONS = [("compiler", ["echo", "gcc-x"]),
              ("budget_id_seen", ["sh", "-c", 'echo "${TALLYRIG_BUDGET_ID-absent}"'])]


@pytest.fixture(scope="module")
def faults_run(tmp_path_factory):
    """One `check --json` over every fault above, the whole run in one process."""
    root = tmp_path_factory.mktemp("faults")
    directory = root / "project"
    directory.mkdir()
    (directory / "budgets.yaml").write_text(budgets_yaml([b for _, b, _ in FAULTS], CONDITIONS))
    try:
        run = check(directory, "--json", tmpdir=root / "tmp", env={"TALLYRIG_BUDGET_ID": "leaked"})
        yield directory, run, {r["id"]: r for r in json.loads(run.stdout)["results"]}
    finally:
        # The background process that kept a budget's output open outlives the run by design.
        holder = directory / "holder.pid"
        if holder.exists() and alive(int(holder.read_text()), b"sleep"):
            os.kill(int(holder.read_text()), 9)


def test_faults_end_with_status_3_and_every_budget_measured_in_order(faults_run):
    _, run, results = faults_run
    assert run.status == 3, run
    assert list(results) == [id for id, _, _ in FAULTS]


# The faults whose text is posix_spawn's own error.
EXEC_ERRORS = {"missing-program", "missing-relative", "empty-program"}


@pytest.mark.parametrize("id, expected", [
    pytest.param(id, message, marks=[needs_exec_errors] if id in EXEC_ERRORS else [])
    for id, _, message in FAULTS], ids=[id for id, _, _ in FAULTS])
def test_each_fault_has_its_own_result(faults_run, id, expected):
    result = faults_run[2][id]
    if expected is None:
        assert result["verdict"] in ("within", "over") and result["error"] is None, result
        assert result["actual"] is not None and result["headroom"] is not None
    elif isinstance(expected, re.Pattern):
        assert result["verdict"] == "error" and expected.fullmatch(result["error"]), result["error"]
    else:
        assert (result["verdict"], result["error"]) == ("error", expected)
    if expected is not None:
        assert [result[k] for k in ("actual", "headroom", "headroom_percent", "detail")] == [None] * 4
        # The host is recorded even when nothing was measured.
        assert result["host"]["cpus"] >= 1
        assert result["host"]["conditions"] == {"budget_id_seen": "absent", "compiler": "gcc-x"}


def test_a_timed_out_command_takes_its_whole_process_group_along(faults_run):
    directory = faults_run[0]
    pid = int((directory / "grandchild.pid").read_text())
    deadline = time.monotonic() + 10  # a grace for the kernel, not a measured bound
    while alive(pid, b"sleep") and time.monotonic() < deadline:
        time.sleep(0.05)
    assert not alive(pid, b"sleep"), f"background sleep {pid} survived the time-out"


def test_child_output_goes_to_stderr_and_stdout_holds_only_the_report(faults_run):
    _, run, _ = faults_run
    json.loads(run.stdout)  # the whole of stdout is one document
    for text in ("to-stdout\n", "to-stderr\n", "closed-stderr\n", "first\n", "careful\n",
                 "holder-started\n"):
        assert text in run.stderr and text not in run.stdout
    assert "e" * FLOOD in run.stderr  # the flood is passed on whole, not just its tail


def test_reported_values_and_the_budget_id_reach_the_result(faults_run):
    result = faults_run[2]["reports-well"]
    assert (result["actual"], result["detail"], result["verdict"]) == (3.0, "reports-well", "within")
    # Returned conditions join the file's for this result only; conditions never see a budget id.
    assert result["host"]["conditions"] == {"budget_id_seen": "absent", "compiler": "gcc-x",
                                            "tool": "gcc-13"}
    assert faults_run[2]["too-slow"]["host"]["conditions"] == {"budget_id_seen": "absent",
                                                              "compiler": "gcc-x"}


def test_the_report_validates_against_the_check_report_root(faults_run, check_report_schema):
    report = json.loads(faults_run[1].stdout)
    assert {r["verdict"] for r in report["results"]} == {"within", "over", "error"}
    jsonschema.Draft202012Validator(check_report_schema,
                                    format_checker=jsonschema.FormatChecker()).validate(report)
    for result in report["results"]:
        assert result["started_at"] <= result["ended_at"], result  # same form, so text order holds


# --- Result files ----------------------------------------------------------------------------

def test_a_relative_tmpdir_still_hands_the_command_an_absolute_new_file(project, tmp_path):
    # The command reports the path it got, and the mode and size of the file there.
    probe = reported("probe", ["sh", "-c", 'printf \'{"value": 1, "detail": "%s %s"}\' '
                                           '"$TALLYRIG_RESULT" "$(stat -c "%a %s" "$TALLYRIG_RESULT")"'
                                           ' > "$TALLYRIG_RESULT"'])
    directory = project([probe], name="project/sub")
    (tmp_path / "scratch").mkdir()
    run = run_tallyrig("check", "--json", "project/sub/budgets.yaml", cwd=tmp_path,
                       env={**os.environ, "TMPDIR": "scratch"})
    assert run.status == 0, run
    path, mode, size = json.loads(run.stdout)["results"][0]["detail"].split(" ")
    assert Path(path).is_absolute()
    assert Path(path).parent == tmp_path / "scratch"
    assert re.fullmatch(r"tallyrig-result-[A-Za-z0-9]{6}\.json", Path(path).name)
    assert (mode, size) == ("600", "0")
    assert leftovers(tmp_path / "scratch") == [] and leftovers(directory) == []


# --- Host conditions -------------------------------------------------------------------------

@needs_exec_errors
def test_conditions_run_once_per_file_and_failures_are_recorded_as_unknown(tmp_path):
    log = tmp_path / "conditions.log"
    unselected = tmp_path / "unselected-ran"
    first = tmp_path / "first"
    first.mkdir()
    (first / "budgets.yaml").write_text(budgets_yaml(
        [elapsed("one", ["true"], labels=["go"]), elapsed("two", ["true"], labels=["go"])],
        # Declared out of name order; they run in this order and are reported by name.
        [("zeta", ["sh", "-c", f'echo zeta >> "{log}"; printf "  z-value \\r\\n"']),
         ("alpha", ["sh", "-c", f'echo alpha >> "{log}"; echo oops >&2; exit 1']),
         ("gone", ["no-such-program-anywhere"]),
         ("id", ["sh", "-c", 'echo "${TALLYRIG_BUDGET_ID-absent}"'])]))
    second = tmp_path / "second"
    second.mkdir()
    (second / "budgets.yaml").write_text(budgets_yaml(
        [elapsed("three", ["true"])], [("stamp", ["touch", str(unselected)])]))

    run = check(tmp_path, "--json", "--label", "go", "first/budgets.yaml", "second/budgets.yaml",
                tmpdir=tmp_path / "tmp", env={"TALLYRIG_BUDGET_ID": "leaked"})
    assert run.status == 0, run
    assert log.read_text() == "zeta\nalpha\n"
    assert not unselected.exists()
    expected = {"alpha": "unknown", "gone": "unknown", "id": "absent", "zeta": "z-value"}
    for result in json.loads(run.stdout)["results"]:
        assert list(result["host"]["conditions"].items()) == sorted(expected.items())
    notices = [line for line in run.stderr.splitlines() if line.startswith("tallyrig: ")]
    assert notices == [
        "tallyrig: condition alpha in first/budgets.yaml: sh exited with status 1; its stderr: "
        "oops; recorded as unknown",
        f"tallyrig: condition gone in first/budgets.yaml: cannot run no-such-program-anywhere: "
        f"{MISSING}; recorded as unknown",
    ]


def test_budgets_see_their_own_id_and_conditions_see_none(project, tmp_path):
    seen = ["sh", "-c", 'printf \'{"value": 1, "detail": "%s"}\' "${TALLYRIG_BUDGET_ID-absent}" '
                        '> "$TALLYRIG_RESULT"']
    directory = project([reported("first-id", seen), reported("second-id", seen)],
                        [("id", ["sh", "-c", 'echo "${TALLYRIG_BUDGET_ID-absent}"'])])
    for env in ({"TALLYRIG_BUDGET_ID": "leaked"}, {}):
        run = check(directory, "--json", tmpdir=tmp_path / "tmp", env=env)
        results = json.loads(run.stdout)["results"]
        assert [(r["detail"], r["host"]["conditions"]) for r in results] == [
            ("first-id", {"id": "absent"}), ("second-id", {"id": "absent"})]


# --- Bounded memory --------------------------------------------------------------------------

def test_a_gigabyte_on_each_stream_passes_in_bounded_memory(project, tmp_path):
    """And a condition printing 50 MB: a value past 64 KiB is refused, not held."""
    gigabyte = 1_000_000_000
    directory = project([elapsed("floods", [
        "sh", "-c", f"head -c {gigabyte} /dev/zero; head -c {gigabyte} /dev/zero >&2"])],
        conditions=[("flood", ["sh", "-c", "head -c 50000000 /dev/zero"])])
    peak_file = tmp_path / "peak-rss"
    timer = ["/usr/bin/time", "-f", "%M", "-o", str(peak_file)] if Path("/usr/bin/time").exists() \
        else []
    run = check(directory, "--json", tmpdir=tmp_path, prefix=timer, stderr=subprocess.DEVNULL,
                timeout=300)
    assert run.status == 0
    result = json.loads(run.stdout_bytes)["results"][0]
    assert result["verdict"] == "within"
    assert result["host"]["conditions"] == {"flood": "unknown"}
    if timer:
        peak_kib = int(peak_file.read_text().split()[-1])
    else:
        # The largest of this process's waited-for children, the tool among them.
        peak_kib = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    assert peak_kib < 32 * 1024, f"peak RSS {peak_kib} KiB"


# --- The example budgets ---------------------------------------------------------------------

def test_the_examples_report_one_line_per_budget_and_the_deliberate_regression(tmp_path):
    examples = tmp_path / "examples"
    shutil.copytree(EXAMPLES, examples)
    run = check(examples, tmpdir=tmp_path / "tmp")
    assert run.status == 1, run
    ids = [b["id"] for b in yaml.safe_load((examples / "budgets.yaml").read_text())["budgets"]]
    lines = run.stdout.splitlines()
    budget_lines = [line for line in lines if line.startswith("budget ")]
    assert [line.split(":")[0] for line in budget_lines] == [f"budget {id}" for id in ids]
    # Anything else is an indented detail line under its budget.
    assert all(line.startswith("  ") for line in lines if not line.startswith("budget "))
    by_id = dict(zip(ids, budget_lines))
    assert re.fullmatch(rf"budget startup-latency: actual \S+ seconds, budget 0\.1 seconds, "
                        rf"headroom -\S+ seconds \(-\S+%\) {EM_DASH} over; host: load=\S+/\d+ "
                        rf"mem_available=\d+MiB compiler=\S+ kernel=\S+", by_id["startup-latency"])
    size = (examples / "hello.cpp").stat().st_size
    assert by_id["hello-source-size"].startswith(
        f"budget hello-source-size: actual {size} bytes, budget 4096 bytes, headroom "
        f"{4096 - size} bytes ({display((4096 - size) / 4096 * 100)}%) {EM_DASH} within; host: ")
