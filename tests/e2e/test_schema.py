"""`tallyrig schema` end to end: the bundle byte for byte, the same wherever
and however it is asked for, and checked by real JSON Schema validators:
python-jsonschema, and ajv in its strict mode through the editor page's script."""

import copy
import json
import re
import shutil
import subprocess
from pathlib import Path

import jsonschema
import pytest
import yaml

from conftest import EXAMPLES, SAMPLE_BUDGETS as SAMPLE, run_tallyrig
from schema_clients import node_env
from test_docs import marked_blocks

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


# --- ajv, in its strict mode, through the editor page's script ---------------------------

AJV_SCRIPT = "validate-with-ajv.js"
ROOTS = ["budgets-file", "check-report", "list-report"]

# A project whose reports carry what the examples' do not: an error with every nullable
# field null, a condition recorded as unknown, a threshold of 0 (no headroom_percent), a
# detail, and the largest timeout a budgets file may give.
PROJECT = """schema_version: 1
conditions:
  - name: greeting
    command: ["echo", "hello"]
  - name: broken
    command: ["false"]
budgets:
  - id: fails
    measure: elapsed
    command: ["false"]
    unit: seconds
    direction: max
    threshold: 5
    timeout_seconds: 18446744073709551615
  - id: counted
    description: A value and a detail from the result file
    labels: [a, b]
    measure: reported
    command: ["sh", "-c", "printf '{\\"value\\": 3.5, \\"detail\\": \\"x\\"}' > \\"$TALLYRIG_RESULT\\""]
    unit: items
    direction: min
    threshold: 0
"""


SAMPLE_FILE = yaml.safe_load(SAMPLE)
SAMPLE_CHECK = {"schema_version": 1, "results": [check_result()]}
SAMPLE_LIST = json.loads(EXPECTED_LIST)


def as_json(document) -> str:
    return json.dumps(document, indent=2)


def changed(document, path, value):
    """A copy of `document` with the value at a path of keys and positions replaced."""
    document = copy.deepcopy(document)
    *parents, last = path
    target = document
    for step in parents:
        target = target[step]
    target[last] = value
    return document


@pytest.fixture(scope="module")
def accepted_documents(tmp_path_factory):
    """By root, documents the schema must accept, by name: JSON text as the tool writes
    it, and budgets files converted from YAML."""
    work = tmp_path_factory.mktemp("accepted")
    shutil.copytree(EXAMPLES, work / "examples")
    (work / "project").mkdir()
    (work / "project" / "budgets.yaml").write_text(PROJECT)
    documents = {"budgets-file": {"sample.json": as_json(SAMPLE_FILE)},
                 "check-report": {"sample.json": as_json(SAMPLE_CHECK)},
                 "list-report": {"sample.json": EXPECTED_LIST}}
    for project in ("examples", "project"):
        budgets_file = work / project / "budgets.yaml"
        documents["budgets-file"][f"{project}.json"] = as_json(yaml.safe_load(budgets_file.read_text()))
        for command, root in (("check", "check-report"), ("list", "list-report")):
            run = run_tallyrig(command, "--json", budgets_file)
            assert run.stdout.startswith("{"), run
            documents[root][f"{project}.json"] = run.stdout
    verdicts = {result["verdict"] for name in ("examples.json", "project.json")
                for result in json.loads(documents["check-report"][name])["results"]}
    assert verdicts == {"within", "over", "error"}
    return documents


def ajv_script(directory, dropping=()) -> Path:
    """Writes the editor page's ajv script into `directory`, without the line that
    registers each format in `dropping`."""
    language, script = marked_blocks("editor.md", "file")[AJV_SCRIPT]
    assert language == "js"
    lines = script.splitlines(keepends=True)
    for name in dropping:
        registering = [line for line in lines if f'"{name}"' in line]
        assert len(registering) == 1, f"no single line registers {name}: {registering}"
        lines.remove(registering[0])
    path = directory / AJV_SCRIPT
    path.write_text("".join(lines))
    return path


def run_ajv(script: Path, root: str, documents: dict) -> subprocess.CompletedProcess:
    """Runs the script in its directory on the bundle `tallyrig schema` prints, against
    `root`, with each document (name: JSON text) written under its name."""
    directory = script.parent
    schema = run_tallyrig("schema")
    (directory / "bundle.json").write_bytes(schema.stdout_bytes)
    for name, text in documents.items():
        (directory / name).write_text(text)
    return subprocess.run(["node", script.name, "bundle.json", root, *documents], cwd=directory,
                          env=node_env(), capture_output=True, text=True, timeout=60)


@pytest.mark.parametrize("root", ROOTS)
def test_ajv_strict_compiles_each_root_and_accepts_what_the_tool_writes(root, accepted_documents, tmp_path):
    documents = accepted_documents[root]
    done = run_ajv(ajv_script(tmp_path), root, documents)
    assert (done.returncode, done.stderr) == (0, ""), done.stdout
    assert done.stdout.splitlines() == [f"{name}: valid {root}" for name in documents]


TOO_LARGE_FOR_A_DOUBLE = 10 ** 400  # JSON.parse reads it as Infinity
PAST_UINT64 = 2 ** 64 + 4096  # the first double above 2^64

# Documents that break a root, and one error line the script must print for each.
REFUSED = {
    "threshold too large for a double": ("budgets-file", changed(
        SAMPLE_FILE, ["budgets", 0, "threshold"], TOO_LARGE_FOR_A_DOUBLE),
        '/budgets/0/threshold must be number {"type":"number"}'),
    "timeout past uint64": ("budgets-file", changed(SAMPLE_FILE, ["budgets", 0, "timeout_seconds"], PAST_UINT64),
                            '/budgets/0/timeout_seconds must match format "uint64" {"format":"uint64"}'),
    "unknown key in a budget": ("budgets-file", changed(SAMPLE_FILE, ["budgets", 0, "timeout"], 5),
                                '/budgets/0 must NOT have additional properties {"additionalProperty":"timeout"}'),
    "cpus past uint32": ("check-report", changed(SAMPLE_CHECK, ["results", 0, "host", "cpus"], 2 ** 32),
                         '/results/0/host/cpus must match format "uint32" {"format":"uint32"}'),
    "memory past uint64": ("check-report", changed(SAMPLE_CHECK, ["results", 0, "host", "mem_available_mib"],
                                                   PAST_UINT64),
                           '/results/0/host/mem_available_mib must match format "uint64" {"format":"uint64"}'),
    "start without a time zone": ("check-report", changed(SAMPLE_CHECK, ["results", 0, "started_at"],
                                                          "2024-05-01T12:00:00"),
                                  '/results/0/started_at must match format "date-time" {"format":"date-time"}'),
    "unknown verdict": ("check-report", changed(SAMPLE_CHECK, ["results", 0, "verdict"], "late"),
                        '/results/0/verdict must match exactly one schema in oneOf {"passingSchemas":null}'),
    "listed timeout past uint64": ("list-report", changed(SAMPLE_LIST, ["budgets", 0, "timeout_seconds"],
                                                          PAST_UINT64),
                                   '/budgets/0/timeout_seconds must match format "uint64" {"format":"uint64"}'),
    "file null": ("list-report", changed(SAMPLE_LIST, ["budgets", 0, "file"], None),
                  '/budgets/0/file must be string {"type":"string"}'),
}


@pytest.mark.parametrize("case", REFUSED)
def test_ajv_strict_refuses_a_document_that_breaks_the_schema(case, tmp_path):
    root, document, error = REFUSED[case]
    done = run_ajv(ajv_script(tmp_path), root, {"broken.json": as_json(document)})
    assert (done.returncode, done.stderr) == (1, "")
    assert f"broken.json: {error}" in done.stdout.splitlines(), done.stdout


def formats_in(schema) -> set:
    """Every `format` named in a schema, at any depth."""
    if isinstance(schema, dict):
        found = {schema["format"]} if isinstance(schema.get("format"), str) else set()
        return found.union(*(formats_in(value) for value in schema.values()))
    if isinstance(schema, list):
        return set().union(*(formats_in(value) for value in schema))
    return set()


EMPTY = {"budgets-file": '{"schema_version": 1, "budgets": []}',
         "check-report": '{"schema_version": 1, "results": []}',
         "list-report": '{"schema_version": 1, "budgets": []}'}


# Strict mode refuses a format it does not know, so a root compiles only with every
# format it names registered: each of the bundle's formats is needed by some root.
@pytest.mark.parametrize("dropped", [("double",), ("uint32",), ("uint64",), ("date-time",),
                                     ("double", "uint32", "uint64")], ids="+".join)
def test_ajv_strict_refuses_a_root_until_its_formats_are_registered(dropped, bundle, tmp_path):
    assert formats_in(bundle) == {"date-time", "double", "uint32", "uint64"}
    script = ajv_script(tmp_path, dropped)
    refused = []
    for root in ROOTS:
        missing = formats_in(bundle["roots"][root]) & set(dropped)
        done = run_ajv(script, root, {"empty.json": EMPTY[root]})
        if missing:
            unknown = re.search(r'^Error: unknown format "([^"]+)" ignored in schema', done.stderr, re.MULTILINE)
            assert done.returncode != 0 and done.stdout == "" and unknown and unknown[1] in missing, done
            refused.append(root)
        else:
            assert (done.returncode, done.stdout, done.stderr) == (0, f"empty.json: valid {root}\n", ""), done
    assert refused, "no root names the dropped formats"
