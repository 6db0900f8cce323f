"""Result files a command leaves behind, read by `tallyrig check` end to end:
every parsing case of the public JSONTestSuite (tests/data/json-test-suite),
and a result file swapped for a named pipe, a socket, a device or a
directory. The report is valid UTF-8 whatever the file held, nothing waits
on a pipe, and no result file is left behind."""

import json
import sys

import pytest

from conftest import SOURCE_ROOT, budgets_yaml, check, reported

SUITE = SOURCE_ROOT / "tests/data/json-test-suite/test_parsing"
CANNOT_READ = "cannot read the result file TALLYRIG_RESULT names: "
# The problems that say the bytes are not a JSON text at all; every other one
# concerns what the JSON holds.
NOT_JSON = ("the result file is not valid JSON (",
            CANNOT_READ + "stream did not contain valid UTF-8",
            "the command left its result file empty")


# --- The JSONTestSuite -----------------------------------------------------------------------

SUITE_FILES = sorted(SUITE.glob("*.json"))


@pytest.fixture(scope="module")
def suite_runs(tmp_path_factory):
    """One project with a budget per suite file, whose command copies the file
    to its result file; checked once as JSON and once as text."""
    root = tmp_path_factory.mktemp("suite")
    budgets = [reported(f"case-{n}", ["sh", "-c", 'cat "$1" > "$TALLYRIG_RESULT"', "sh",
                                      str(path)])
               for n, path in enumerate(SUITE_FILES)]
    (root / "budgets.yaml").write_text(budgets_yaml(budgets))
    # Each run makes sure it leaves no result file; the timeout only guards against a hang.
    return {form: check(root, *args, tmpdir=root / f"tmp-{form}", timeout=600)
            for form, args in [("json", ["--json"]), ("text", [])]}


def test_the_suite_is_all_there():
    assert len(SUITE_FILES) == 318


@pytest.mark.parametrize("form", ["json", "text"])
def test_every_suite_case_gives_a_utf8_report_and_status_3(suite_runs, form):
    run = suite_runs[form]
    assert run.status == 3, run.stderr
    run.stdout_bytes.decode("utf-8")
    run.stderr_bytes.decode("utf-8")


def test_json_is_read_and_what_is_not_json_is_refused(suite_runs):
    results = json.loads(suite_runs["json"].stdout_bytes.decode("utf-8"))["results"]
    assert [r["id"] for r in results] == [f"case-{n}" for n in range(len(SUITE_FILES))]
    valid_refused, invalid_accepted = [], []
    for path, result in zip(SUITE_FILES, results):
        error = result["error"] or ""
        refused_as_not_json = error.startswith(NOT_JSON)
        if path.name.startswith("y_") and (refused_as_not_json or error.startswith(CANNOT_READ)):
            valid_refused.append((path.name, error))
        if path.name.startswith("n_") and not (result["verdict"] == "error"
                                                and refused_as_not_json):
            invalid_accepted.append((path.name, result["verdict"], error))
    assert valid_refused == []
    assert invalid_accepted == []


# --- A result file that is no regular file ---------------------------------------------------

def replaces_result(shell):
    """A command that removes its result file, runs `shell` in its place and exits 0."""
    return ["sh", "-c", f'rm "$TALLYRIG_RESULT" && {shell}', "sh", sys.executable]


MAKE_SOCKET = ('"$1" -c "import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])" '
               '"$TALLYRIG_RESULT"')

# (id, command, the expected error, or None for a budget that must be measured)
NOT_REGULAR = [
    ("fifo", replaces_result('mkfifo "$TALLYRIG_RESULT"'),
     "it is a named pipe, not a regular file"),
    ("socket", replaces_result(MAKE_SOCKET), "it is a socket, not a regular file"),
    ("link-to-dev-zero", replaces_result('ln -s /dev/zero "$TALLYRIG_RESULT"'),
     "it is a character device, not a regular file"),
    ("directory", replaces_result('mkdir "$TALLYRIG_RESULT"'),
     "it is a directory, not a regular file"),
    ("link-to-a-file", replaces_result(
        'printf \'{"value": 4}\' > written.json && ln -s "$PWD/written.json" "$TALLYRIG_RESULT"'),
     None),
    ("writes", ["sh", "-c", 'printf \'{"value": 2}\' > "$TALLYRIG_RESULT"'], None),
]


def test_a_result_file_that_is_no_regular_file_is_refused_without_waiting(tmp_path):
    """Each budget's error names what took the file's place; the run neither
    hangs on the pipe nor reads the device, and measures the other budgets."""
    (tmp_path / "budgets.yaml").write_text(
        budgets_yaml([reported(id, command) for id, command, _ in NOT_REGULAR]))
    # Whatever a command put in the result file's place goes with it: check() makes sure.
    run = check(tmp_path, "--json", tmpdir=tmp_path / "tmp")
    assert run.status == 3, run.stderr
    results = {r["id"]: r for r in json.loads(run.stdout_bytes)["results"]}
    assert list(results) == [id for id, _, _ in NOT_REGULAR]
    for id, _, reason in NOT_REGULAR:
        if reason is None:
            assert (results[id]["verdict"], results[id]["error"]) == ("within", None), results[id]
        else:
            assert (results[id]["verdict"], results[id]["error"]) == (
                "error", f"{CANNOT_READ}{reason}; sh exited with status 0")
    assert results["link-to-a-file"]["actual"] == 4
    assert results["writes"]["actual"] == 2
