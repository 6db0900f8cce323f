"""`tallyrig list` and `tallyrig validate --json` end to end: the text lines,
the exact JSON documents, selection, the numbers in both forms against
Python's shortest digits, and the list-report schema. Writing the report
where it cannot go is in test_report_writes."""

import json
import random
import struct
from decimal import Decimal

import jsonschema
import pytest

from conftest import SAMPLE_BUDGETS as SAMPLE, run_tallyrig


SECOND = """schema_version: 1
budgets:
  - id: bundle-size
    measure: reported
    command: ["./size.sh", "dist"]
    unit: kb
    direction: min
    threshold: 0.5
  - id: test-time
    labels: [ci]
    measure: elapsed
    command: ["make", "test"]
    unit: seconds
    direction: max
    threshold: 2.0
"""

def listed(id, file, measure, command, unit, direction, threshold, description=None, labels=(),
           timeout_seconds=None):
    return {"id": id, "file": file, "description": description, "labels": list(labels),
            "measure": measure, "command": list(command), "unit": unit, "direction": direction,
            "threshold": threshold, "timeout_seconds": timeout_seconds}


BUILD_TIME = listed("build-time", "budgets.yaml", "elapsed", ["make", "-s"], "seconds", "max", 120.0,
                    description="Wall time of the build", labels=["ci", "slow"], timeout_seconds=600)
BUNDLE_SIZE = listed("bundle-size", "sub/more.yaml", "reported", ["./size.sh", "dist"], "kb", "min", 0.5)
TEST_TIME = listed("test-time", "sub/more.yaml", "elapsed", ["make", "test"], "seconds", "max", 2.0,
                   labels=["ci"])


def document(budgets):
    """The list report as the tool writes it; these thresholds print alike in Python."""
    return json.dumps({"schema_version": 1, "budgets": budgets}, indent=2, ensure_ascii=False) + "\n"


@pytest.fixture
def two_files(tmp_path, write):
    write("budgets.yaml", SAMPLE)
    write("sub/more.yaml", SECOND)
    return tmp_path


def test_list_text_one_line_per_budget_in_file_order(two_files):
    run = run_tallyrig("list", "budgets.yaml", "sub/more.yaml", cwd=two_files)
    assert (run.status, run.stderr) == (0, ""), run
    assert run.stdout == ("build-time (budgets.yaml): elapsed max 120 seconds [ci, slow]\n"
                          "bundle-size (sub/more.yaml): reported min 0.5 kb\n"
                          "test-time (sub/more.yaml): elapsed max 2 seconds [ci]\n")


def test_list_defaults_to_budgets_yaml(two_files):
    run = run_tallyrig("list", cwd=two_files)
    assert (run.status, run.stdout) == (0, "build-time (budgets.yaml): elapsed max 120 seconds [ci, slow]\n")


@pytest.mark.parametrize("format_args", [["--json"], ["--output", "json"]])
def test_list_json_document(two_files, format_args):
    run = run_tallyrig("list", *format_args, "budgets.yaml", "sub/more.yaml", cwd=two_files)
    assert (run.status, run.stderr) == (0, ""), run
    assert run.stdout == document([BUILD_TIME, BUNDLE_SIZE, TEST_TIME])


@pytest.mark.parametrize("selection, ids", [
    (["--label", "ci"], ["build-time", "test-time"]),
    (["--exclude-label", "slow"], ["bundle-size", "test-time"]),
    (["--id", "test-time", "--id", "build-time"], ["build-time", "test-time"]),
    (["--label", "ci", "--exclude-label", "ci"], []),
])
def test_list_keeps_the_selection_in_file_order(two_files, selection, ids):
    by_id = {b["id"]: b for b in (BUILD_TIME, BUNDLE_SIZE, TEST_TIME)}
    run = run_tallyrig("list", "--json", *selection, "budgets.yaml", "sub/more.yaml", cwd=two_files)
    assert (run.status, run.stdout) == (0, document([by_id[i] for i in ids])), run
    text = run_tallyrig("list", *selection, "budgets.yaml", "sub/more.yaml", cwd=two_files)
    assert [line.split(" ")[0] for line in text.stdout.splitlines()] == ids


def test_empty_selection_prints_nothing_as_text_and_an_empty_list_as_json(two_files):
    notice = ("tallyrig: no budget selected: 1 budget loaded from 1 file, and "
              "--label nothing-carries-this kept none of them\n")
    text = run_tallyrig("list", "--label", "nothing-carries-this", cwd=two_files)
    assert (text.status, text.stdout, text.stderr) == (0, "", notice)
    as_json = run_tallyrig("list", "--json", "--label", "nothing-carries-this", cwd=two_files)
    assert (as_json.status, as_json.stdout) == (0, '{\n  "schema_version": 1,\n  "budgets": []\n}\n')
    assert as_json.stderr == notice


def test_unknown_id_is_a_load_error_with_nothing_on_stdout(two_files):
    run = run_tallyrig("list", "--json", "--id", "web-build", "--id", "web-test", cwd=two_files)
    assert (run.status, run.stdout) == (2, "")
    assert run.stderr.startswith("tallyrig: no budget has the ids web-build, web-test\n")


def test_invalid_file_is_a_load_error_for_list(tmp_path, write):
    write("budgets.yaml", SAMPLE.replace("threshold: 120", "threshold: -1"))
    run = run_tallyrig("list", "--json", cwd=tmp_path)
    assert (run.status, run.stdout) == (2, "")
    assert run.stderr.startswith("tallyrig: budgets.yaml: ")


def test_validate_json_is_the_unfiltered_list_report(two_files):
    validate = run_tallyrig("validate", "--json", "budgets.yaml", "sub/more.yaml", cwd=two_files)
    listed_all = run_tallyrig("list", "--output", "json", "budgets.yaml", "sub/more.yaml", cwd=two_files)
    assert (validate.status, validate.stderr) == (0, "")
    assert validate.stdout == listed_all.stdout == document([BUILD_TIME, BUNDLE_SIZE, TEST_TIME])
    summary = run_tallyrig("validate", "budgets.yaml", "sub/more.yaml", cwd=two_files)
    assert summary.stdout == "valid: 3 budget(s) in 2 file(s)\n"


def test_recursive_list_names_files_by_their_display_text(tmp_path, write):
    write("budgets.yaml", SAMPLE)
    write("sub/budgets.yaml", SECOND)
    run = run_tallyrig("list", "--json", "--recursive", ".", cwd=tmp_path)
    assert run.status == 0, run
    files = {b["id"]: b["file"] for b in json.loads(run.stdout)["budgets"]}
    assert set(files) == {"build-time", "bundle-size", "test-time"}
    assert files["bundle-size"] == files["test-time"] != files["build-time"]
    assert files["test-time"].endswith("sub/budgets.yaml")


def test_texts_are_escaped_in_json_and_kept_in_text(tmp_path, write):
    write("budgets.yaml", SAMPLE.replace("description: Wall time of the build",
                                         'description: "tab\\there \\"quoted\\" \\e esc\\nnext é"'))
    run = run_tallyrig("list", "--json", cwd=tmp_path)
    assert '"description": "tab\\there \\"quoted\\" \\u001b esc\\nnext é",' in run.stdout, run
    assert json.loads(run.stdout)["budgets"][0]["description"] == 'tab\there "quoted" \x1b esc\nnext é'


def test_list_reports_validate_against_the_published_schema(two_files):
    bundle = json.loads(run_tallyrig("schema").stdout)
    validator = jsonschema.Draft202012Validator(bundle["roots"]["list-report"])
    for args in (["list", "--json", "budgets.yaml", "sub/more.yaml"],
                 ["list", "--json", "--label", "none"], ["validate", "--json", "sub/more.yaml"]):
        run = run_tallyrig(*args, cwd=two_files)
        assert run.status == 0, run
        validator.validate(json.loads(run.stdout))


# Both number forms, laid out here from the digits of Python's repr, which
# are the shortest that read back.

def shortest(value):
    exact = Decimal(repr(value))
    digits = "".join(map(str, exact.as_tuple().digits)).rstrip("0")
    return digits, exact.adjusted()


def positional(digits, exponent, whole_suffix):
    if exponent < 0:
        return "0." + "0" * (-exponent - 1) + digits
    if len(digits) <= exponent + 1:
        return digits + "0" * (exponent + 1 - len(digits)) + whole_suffix
    return digits[:exponent + 1] + "." + digits[exponent + 1:]


def json_form(value):
    if value == 0:
        return "0.0"
    digits, exponent = shortest(value)
    if -5 <= exponent <= 15:
        return positional(digits, exponent, ".0")
    mantissa = digits[0] + ("." + digits[1:] if len(digits) > 1 else "")
    return f"{mantissa}e{'-' if exponent < 0 else '+'}{abs(exponent)}"


def display_form(value):
    return "0" if value == 0 else positional(*shortest(value), "")


def sample_thresholds():
    rng = random.Random(20240501)
    values = [0.0, 5e-324, 2.2250738585072014e-308, 1.7976931348623157e+308, 1e-5, 1e-6, 1e15,
              1e16, 0.1 + 0.2, 9007199254740992.0, 9007199254740994.0, 18014398509481988.0]
    while len(values) < 400:
        bits = rng.getrandbits(63)  # sign bit clear: thresholds are non-negative
        value = struct.unpack("<d", struct.pack("<Q", bits))[0]
        if value == value and value != float("inf"):
            values.append(value)
    values += [struct.unpack("<d", struct.pack("<Q", rng.getrandbits(52)))[0] for _ in range(100)]
    values += [float(2 ** 53 + rng.randint(-4000, 4000)) for _ in range(100)]
    values += [float(f"{rng.randint(1, 999)}e{e}") for e in range(-20, 22)]
    return values


def test_thresholds_print_in_both_forms_from_the_shortest_digits(tmp_path, write):
    values = sample_thresholds()
    budgets = "".join(f"  - id: b{i}\n    measure: reported\n    command: [x]\n    unit: u\n"
                      f"    direction: max\n    threshold: {value!r}\n" for i, value in enumerate(values))
    write("budgets.yaml", "schema_version: 1\nbudgets:\n" + budgets)

    as_json = run_tallyrig("list", "--json", cwd=tmp_path)
    assert as_json.status == 0, as_json
    printed = [line.strip()[len('"threshold": '):-1] for line in as_json.stdout.splitlines()
               if line.strip().startswith('"threshold": ')]
    assert printed == [json_form(v) for v in values]
    assert [float(text) for text in printed] == values

    as_text = run_tallyrig("list", cwd=tmp_path)
    shown = [line.split(" ")[4] for line in as_text.stdout.splitlines()]
    assert shown == [display_form(v) for v in values]
    assert [float(text) for text in shown] == values
