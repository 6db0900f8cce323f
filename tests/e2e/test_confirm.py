"""check --confirm N from the command line: each re-run announced in one line
on stderr, the exit status following the verdict the re-runs leave, and the
report the same shape as a single run's. The rules themselves are tabled in
the check run's unit test."""

import json

import jsonschema
import pytest

from conftest import check, reported

# Each run takes the next value of the file `values` ("err" fails the run).
NEXT_VALUE = ["sh", "-c",
              'n=$(($(cat runs 2>/dev/null || echo 0) + 1)); echo $n > runs; '
              'v=$(sed -n ${n}p values); [ "$v" != err ] || exit 1; '
              'printf \'{"value": %s, "detail": "run %s"}\' $v $n > "$TALLYRIG_RESULT"']


@pytest.mark.parametrize("confirm, values, status, actual, announced", [
    ("0", "12", 1, 12, []),
    ("2", "12\n9", 0, 9, ["tallyrig: changing was over at 12; measuring again (1 of 2)"]),
    ("2", "12\n11\n13", 1, 11, ["tallyrig: changing was over at 12; measuring again (1 of 2)",
                                "tallyrig: changing was over at 11; measuring again (2 of 2)"]),
    ("2", "12\nerr", 3, None, ["tallyrig: changing was over at 12; measuring again (1 of 2)"]),
    ("2", "err", 3, None, []),
])
def test_confirm_reruns_what_is_over(tmp_path, project, check_report_schema, confirm, values,
                                     status, actual, announced):
    directory = project([reported("changing", NEXT_VALUE, threshold=10),
                         reported("steady", ["sh", "-c", "echo '{\"value\": 1}' > \"$TALLYRIG_RESULT\""],
                                  threshold=10)])
    (directory / "values").write_text(values + "\n")
    run = check(directory, "--json", "--confirm", confirm, tmpdir=tmp_path / "tmp")
    assert run.status == status, run
    assert [line for line in run.stderr.splitlines() if "measuring again" in line] == announced
    report = json.loads(run.stdout)
    jsonschema.validate(report, check_report_schema)
    changing, steady = report["results"]
    assert changing.get("actual") == actual
    assert steady["verdict"] == "within"
    assert (directory / "runs").read_text() == f"{len(announced) + 1}\n"


@pytest.mark.parametrize("value", ["-1", "11", "two", "2x", ""])
def test_a_run_count_that_is_not_one_is_refused(tmp_path, project, value):
    directory = project([reported("changing", NEXT_VALUE, threshold=10)])
    run = check(directory, "--confirm", value, tmpdir=tmp_path / "tmp")
    assert run.status == 2, run
    assert run.stderr.splitlines()[0] == (f"tallyrig: --confirm: '{value}' is not a number of "
                                          "runs from 0 to 10")
    assert not (directory / "runs").exists()
