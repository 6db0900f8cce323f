"""`tallyrig schema` end to end: the bundle byte for byte, the same wherever
and however it is asked for, and checked by a real JSON Schema validator."""

import json

import jsonschema
import pytest
import yaml

from conftest import SAMPLE_BUDGETS as SAMPLE, run_tallyrig

META_SCHEMA = "https://json-schema.org/draft/2020-12/schema"

# The bundle, built here from the published record tables on its own.

TEXT = {"type": "string"}
DOUBLE = {"format": "double", "type": "number"}
UINT32 = {"format": "uint32", "minimum": 0, "type": "integer"}
UINT64 = {"format": "uint64", "minimum": 0, "type": "integer"}
TIMESTAMP = {"format": "date-time", "type": "string"}
SCHEMA_VERSION = {"const": 1, "type": "integer"}


def list_of(item):
    return {"items": item, "type": "array"}


def optional(kind):
    return {**kind, "type": [kind["type"], "null"]}


def ref(name):
    return {"$ref": f"#/$defs/{name}"}


def field(kind, description, **constraints):
    return {**kind, "description": description, **constraints}


def record(description, properties, required):
    return {"additionalProperties": False, "description": description, "properties": properties,
            "required": required, "type": "object"}


def every_field_required(description, properties):
    return record(description, properties, sorted(properties))


def enumeration(description, values):
    return {"description": description,
            "oneOf": [{"const": name, "description": text, "type": "string"} for name, text in values]}


def root(title, schema, defs):
    return {**schema, "$defs": defs, "$schema": META_SCHEMA, "title": title}


MEASURE = enumeration("How a budget's value is measured.", [
    ("elapsed", "The command's wall clock, in seconds; a non-zero exit is an error."),
    ("reported", "The value the command writes to the file `TALLYRIG_RESULT` names."),
])
DIRECTION = enumeration("Which side of the threshold is within.", [
    ("max", "Within when `actual <= threshold`."),
    ("min", "Within when `actual >= threshold`."),
])
VERDICT = enumeration("A result's verdict.", [
    ("within", "The actual value is on the budget's side of the threshold."),
    ("over", "The actual value is past the threshold."),
    ("error", "No value was measured; `error` says why."),
])

BUDGET = record(
    "One budget: a command that measures a value, and the threshold it must stay within.", {
        "command": field(list_of(TEXT), "The argv to run, once, from the directory holding the file, "
                         "with no shell.", minItems=1),
        "description": field(optional(TEXT), "Free text: what is measured."),
        "direction": field(ref("Direction"), "Which side of the threshold is within."),
        "id": field(TEXT, "Unique in the file, and across every file one discovery finds.",
                    pattern="^[a-z][a-z0-9-]*$"),
        "labels": field(list_of({**TEXT, "pattern": "^[a-z][a-z0-9-]*$"}),
                        "Free tags a consumer selects on; the library attaches no meaning to them.",
                        uniqueItems=True),
        "measure": field(ref("Measure"), "How the value is measured."),
        "threshold": field(DOUBLE, "A finite, non-negative number in `unit`.", minimum=0),
        "timeout_seconds": field(optional(UINT64), "Past this many seconds the measurement is an error.",
                                 minimum=1),
        "unit": field(TEXT, "A free label echoed in results. An `elapsed` budget's unit is `seconds`.",
                      pattern="^[a-z][a-z0-9_/%-]*$"),
    }, ["id", "measure", "command", "unit", "direction", "threshold"])

CONDITION = record(
    "A host condition a file declares: a command whose trimmed stdout is recorded beside\n"
    "every result measured from the file.", {
        "command": field(list_of(TEXT), "The argv to run, once per file per check, from the directory "
                         "holding the file. A\nfailure records `unknown`.", minItems=1),
        "name": field(TEXT, "Unique in the file, and never `load1`, `cpus` or `mem_available_mib`.",
                      pattern="^[a-z][a-z0-9_]*$"),
    }, ["name", "command"])

BUDGETS_FILE = root("budgets-file", record("One `budgets.yaml` file.", {
    "budgets": field(list_of(ref("Budget")), "The budgets this file registers, measured in this order."),
    "conditions": field(list_of(ref("Condition")),
                        "Host conditions recorded beside every result measured from this file."),
    "schema_version": field(SCHEMA_VERSION, "Always `1`."),
}, ["schema_version", "budgets"]), {"Budget": BUDGET, "Condition": CONDITION, "Direction": DIRECTION,
                                    "Measure": MEASURE})

CHECK_RESULT = every_field_required("One budget's measurement.", {
    "actual": field(optional(DOUBLE), "The measured value; null on an error."),
    "detail": field(optional(TEXT), "The `detail` a `reported` command wrote; null when it wrote none."),
    "direction": field(ref("Direction"), "The budget's direction."),
    "ended_at": field(TIMESTAMP, "When the measurement ended (RFC 3339), never before `started_at`."),
    "error": field(optional(TEXT), "Why the measurement failed; null unless `verdict` is `error`."),
    "file": field(TEXT, "The budgets file's path, as discovered or given."),
    "headroom": field(optional(DOUBLE), "`threshold - actual` under `max`, `actual - threshold` under "
                      "`min`; negative when\nover, null on an error."),
    "headroom_percent": field(optional(DOUBLE), "`headroom / threshold * 100`; null on an error or when "
                              "the threshold is 0."),
    "host": field(ref("Host"), "The host conditions recorded beside this result."),
    "id": field(TEXT, "The budget's id."),
    "labels": field(list_of(TEXT), "The budget's labels, empty when it has none."),
    "started_at": field(TIMESTAMP, "When the measurement started (RFC 3339)."),
    "threshold": field(DOUBLE, "The budget's threshold."),
    "unit": field(TEXT, "The budget's unit."),
    "verdict": field(ref("Verdict"), "`within`, `over` or `error`."),
})

HOST = every_field_required("The host conditions recorded beside a result.", {
    "conditions": field({"additionalProperties": TEXT, "type": "object"},
                        "Each condition the file declares, and for a `reported` result each condition "
                        "its\ncommand returned, by name."),
    "cpus": field(UINT32, "The CPUs available to this process."),
    "load1": field(optional(DOUBLE), "The 1-minute load average; null where unreadable."),
    "mem_available_mib": field(optional(UINT64), "Available memory in MiB; null where unreadable."),
})

CHECK_REPORT = root("check-report", record(
    "What `check` answers with: one result per selected budget, in measurement order.", {
        "results": field(list_of(ref("CheckResult")), "One result per selected budget."),
        "schema_version": field(SCHEMA_VERSION, "Always `1`."),
    }, ["schema_version", "results"]), {"CheckResult": CHECK_RESULT, "Direction": DIRECTION,
                                        "Host": HOST, "Verdict": VERDICT})

LISTED_BUDGET = every_field_required(
    "One budget as `list` reports it: every field the file gives, plus the file.", {
        "command": field(list_of(TEXT), "The argv that measures it."),
        "description": field(optional(TEXT), "The budget's description; null when it has none."),
        "direction": field(ref("Direction"), "The budget's direction."),
        "file": field(TEXT, "The budgets file's path, as discovered or given."),
        "id": field(TEXT, "The budget's id."),
        "labels": field(list_of(TEXT), "The budget's labels, empty when it has none."),
        "measure": field(ref("Measure"), "How the value is measured."),
        "threshold": field(DOUBLE, "The budget's threshold."),
        "timeout_seconds": field(optional(UINT64), "The budget's timeout; null when it has none."),
        "unit": field(TEXT, "The budget's unit."),
    })

LIST_REPORT = root("list-report", record(
    "What `list` answers with: the selected budgets, in file order.", {
        "budgets": field(list_of(ref("ListedBudget")), "The selected budgets."),
        "schema_version": field(SCHEMA_VERSION, "Always `1`."),
    }, ["schema_version", "budgets"]), {"Direction": DIRECTION, "ListedBudget": LISTED_BUDGET,
                                        "Measure": MEASURE})

BUNDLE = {"roots": {"budgets-file": BUDGETS_FILE, "check-report": CHECK_REPORT,
                    "list-report": LIST_REPORT}, "version": 1}

# sort_keys orders dicts only, so `required` keeps the order given above.
EXPECTED_TEXT = json.dumps(BUNDLE, indent=2, sort_keys=True, ensure_ascii=False) + "\n"


@pytest.fixture(scope="module")
def bundle():
    run = run_tallyrig("schema")
    assert (run.status, run.stderr) == (0, ""), run
    return json.loads(run.stdout)


def test_schema_prints_the_bundle_byte_for_byte():
    run = run_tallyrig("schema")
    assert (run.status, run.stderr) == (0, "")
    assert run.stdout == EXPECTED_TEXT


@pytest.mark.parametrize("args", [[], ["--output", "text"], ["--output", "json"], ["--json"]])
def test_schema_is_the_same_in_every_directory_and_format(tmp_path, write, args):
    write("budgets.yaml", "this is not a budgets file: [")
    write("elsewhere/budgets.yaml", "schema_version: 1\nbudgets: []\n")
    for cwd in (tmp_path, tmp_path / "elsewhere", "/"):
        run = run_tallyrig("schema", *args, cwd=cwd)
        assert (run.status, run.stdout_bytes, run.stderr) == (0, EXPECTED_TEXT.encode(), ""), cwd


def test_layout_at_the_edges():
    lines = run_tallyrig("schema").stdout.split("\n")
    assert lines[:3] == ["{", '  "roots": {', '    "budgets-file": {']
    assert lines[3] == '      "$defs": {'
    assert lines[-4:] == ["  },", '  "version": 1', "}", ""]
    assert '"description": "A host condition a file declares: a command whose trimmed stdout is ' \
           'recorded beside\\nevery result measured from the file.",' in "\n".join(lines)


def test_every_root_passes_the_meta_schema(bundle):
    assert list(bundle["roots"]) == ["budgets-file", "check-report", "list-report"]
    for schema in bundle["roots"].values():
        assert schema["$schema"] == META_SCHEMA
        jsonschema.Draft202012Validator.check_schema(schema)


def errors(schema, instance):
    return list(jsonschema.Draft202012Validator(schema).iter_errors(instance))


def test_budgets_file_root_accepts_a_valid_file_and_restates_the_rules(bundle):
    schema = bundle["roots"]["budgets-file"]
    document = yaml.safe_load(SAMPLE)
    assert errors(schema, document) == []
    budget = document["budgets"][0]
    for broken in ({**budget, "id": "Build"}, {**budget, "labels": ["ci", "ci"]},
                   {**budget, "timeout_seconds": 0}, {**budget, "threshold": -1},
                   {**budget, "measure": "wall"}, {**budget, "command": []},
                   {**budget, "timeout": 5}, {k: v for k, v in budget.items() if k != "unit"}):
        assert errors(schema, {**document, "budgets": [broken]}), broken
    assert errors(schema, {**document, "schema_version": 2})


def check_result(**changes):
    result = {"id": "build", "file": "budgets.yaml", "labels": [], "unit": "seconds",
              "direction": "max", "threshold": 20.0, "verdict": "within", "actual": 12.5,
              "headroom": 7.5, "headroom_percent": 37.5, "detail": None, "error": None,
              "started_at": "2024-05-01T12:00:00Z", "ended_at": "2024-05-01T12:00:00.500Z",
              "host": {"load1": 0.52, "cpus": 8, "mem_available_mib": 3012, "conditions": {"a": "1"}}}
    return {**result, **changes}


def test_check_report_root_accepts_what_check_writes(bundle):
    schema = bundle["roots"]["check-report"]
    errored = check_result(verdict="error", actual=None, headroom=None, headroom_percent=None,
                           error="x exited with status 1",
                           host={"load1": None, "cpus": 1, "mem_available_mib": None, "conditions": {}})
    for report in ({"schema_version": 1, "results": []},
                   {"schema_version": 1, "results": [check_result(), errored]}):
        assert errors(schema, report) == []
    result = check_result()
    for broken in ({k: v for k, v in result.items() if k != "actual"}, check_result(verdict="late"),
                   check_result(extra=1), check_result(host={**result["host"], "cpus": None})):
        assert errors(schema, {"schema_version": 1, "results": [broken]}), broken


def test_list_report_root_rejects_what_list_never_writes(bundle):
    schema = bundle["roots"]["list-report"]
    report = json.loads(EXPECTED_LIST)
    assert errors(schema, report) == []
    budget = report["budgets"][0]
    for broken in ({k: v for k, v in budget.items() if k != "description"}, {**budget, "measure": "x"},
                   {**budget, "timeout_seconds": -1}, {**budget, "file": None}):
        assert errors(schema, {**report, "budgets": [broken]}), broken
    assert errors(schema, {**report, "schema_version": 2})


EXPECTED_LIST = """{
  "schema_version": 1,
  "budgets": [
    {
      "id": "build-time",
      "file": "budgets.yaml",
      "description": null,
      "labels": [],
      "measure": "elapsed",
      "command": ["make"],
      "unit": "seconds",
      "direction": "max",
      "threshold": 0.0,
      "timeout_seconds": 0
    }
  ]
}"""
