"""Every companion against every report that once made one of them crash, or
write what no reader accepts: a report that is not a check report ends with
status 2 and one line on stderr, never a traceback; an unusual report that is
one (tallyrig's own, where a headroom beyond a double's range is an error; an
older tallyrig's, which wrote such a headroom as null beside its verdict; the
same id in two files) is read, and what the companion writes is accepted by an
independent reader: junitparser, cmark-gfm, prometheus_client's OpenMetrics
parser, the check-report schema for tallyrig-merge, cmark-gfm for
tallyrig-compare's Markdown (the report compared with itself) and Python's HTML
parser for tallyrig-trend's page."""

import html.parser
import json
import re
import subprocess

import jsonschema
import pytest
from junitparser import Failure, JUnitXml
from prometheus_client.openmetrics.parser import text_string_to_metric_families

from conftest import SOURCE_ROOT, budgets_yaml, reported, run_tallyrig, writes

INTEGRATIONS = SOURCE_ROOT / "integrations"
COMPANIONS = ["tallyrig-junit", "tallyrig-summary", "tallyrig-metrics", "tallyrig-merge", "tallyrig-compare",
              "tallyrig-trend"]
# What each companion is given besides the report: compare reads it as base and head.
ARGUMENTS = {"tallyrig-compare": lambda report: ["--format", "markdown", report, report]}
CMARK = ["cmark-gfm", "--to", "xml", "-e", "table"]
# A text that a case replaces with JSON that json.dumps does not write.
PLACEHOLDER = "PLACEHOLDER"


def value(number):
    return writes(json.dumps({"value": number}))


# Budgets whose reports are tallyrig's own: a min budget whose headroom is -inf as
# a double, a threshold so small that the percent is -inf (both errors), and a
# plain one. The other file measures an id of the first again.
BUDGETS = {
    "a": [reported("floor", value(-1.7e308), direction="min", threshold=1.7e308),
          reported("tiny", value(1), threshold=1e-310),
          reported("plain", value(1), threshold=10)],
    "b": [reported("plain", value(2), threshold=10)],
}


@pytest.fixture(scope="module")
def runs(tmp_path_factory):
    """Each file's `check --json` and `check` text, by file."""
    root = tmp_path_factory.mktemp("hostile")
    runs = {}
    for name, budgets in BUDGETS.items():
        (root / name).mkdir()
        (root / name / "budgets.yaml").write_text(budgets_yaml(budgets))
        json_run = run_tallyrig("check", "--json", f"{name}/budgets.yaml", cwd=root)
        text_run = run_tallyrig("check", f"{name}/budgets.yaml", cwd=root)
        assert json_run.status == text_run.status, (json_run, text_run)
        runs[name] = (json.loads(json_run.stdout)["results"], text_run.stdout)
    return runs


def by_id(results, budget_id):
    [result] = [r for r in results if r["id"] == budget_id]
    return result


def report(results, **top):
    return json.dumps({"schema_version": 1, "results": results, **top}).encode()


def raw(results, json_text):
    """A report of `results` with the JSON text given where they hold PLACEHOLDER."""
    return report(results).replace(f'"{PLACEHOLDER}"'.encode(), json_text)


def plain(results):
    return by_id(results, "plain")


def with_host(result, **host):
    return {**result, "host": {**result["host"], **host}}


def judged_beyond_a_double(results):
    """The results as a tallyrig that judged figures beyond a double's range
    wrote them: the verdict kept, the headroom or its percent null."""
    floor = {**by_id(results, "floor"), "verdict": "over", "actual": -1.7e308, "headroom": None,
             "headroom_percent": None, "error": None}
    tiny = {**by_id(results, "tiny"), "verdict": "over", "actual": 1.0, "headroom": -1.0,
            "headroom_percent": None, "error": None}
    return [floor, tiny, plain(results)]


# Each case: the report it makes of the results of file a, and the companions that
# refuse it.
ALL = set(COMPANIONS)
CASES = {
    "JSON nested 100,000 deep": (lambda a: raw([PLACEHOLDER], b"[" * 100_000 + b"]" * 100_000), ALL),
    "objects nested 100,000 deep": (
        lambda a: raw([with_host(plain(a), conditions={"x": PLACEHOLDER})],
                      b'{"x": ' * 100_000 + b"1" + b"}" * 100_000), ALL),
    "an actual beyond a double": (lambda a: raw([{**plain(a), "actual": PLACEHOLDER}], b"1e400"), ALL),
    "a threshold beyond a double": (lambda a: raw([{**plain(a), "threshold": PLACEHOLDER}], b"1" + b"0" * 400),
                                    ALL),
    "NaN for a value": (lambda a: raw([{**plain(a), "actual": PLACEHOLDER}], b"NaN"), ALL),
    "true for a value": (lambda a: report([{**plain(a), "actual": True}]), ALL),
    "a text for load1": (lambda a: report([with_host(plain(a), load1="0.5")]), ALL),
    "true for cpus": (lambda a: report([with_host(plain(a), cpus=True)]), ALL),
    "a list for the host": (lambda a: report([{**plain(a), "host": []}]), ALL),
    "a list for the conditions": (lambda a: report([with_host(plain(a), conditions=[])]), ALL),
    "a number for a label": (lambda a: report([{**plain(a), "labels": [1]}]), ALL),
    "an unknown verdict": (lambda a: report([{**plain(a), "verdict": "fine\nreally"}]), ALL),
    "an unknown direction": (lambda a: report([{**plain(a), "direction": "up"}]), ALL),
    "a time that is no time": (lambda a: report([{**plain(a), "started_at": "2024-02-30T00:00:00Z"}]), ALL),
    "a key no result has": (lambda a: report([{**plain(a), "extra": 1}]), ALL),
    "a result that is a list": (lambda a: report([[]]), ALL),
    "schema_version true": (lambda a: report(a).replace(b'"schema_version": 1', b'"schema_version": true'), ALL),
    "a key no report has": (lambda a: report(a, budgets=[]), ALL),
    # Read, every character kept or shown, but by the metrics: a label must be
    # UTF-8, and a stand-in could make two series one.
    "a lone surrogate in the id and detail": (
        lambda a: report([{**plain(a), "id": "x\ud800", "detail": "\udfff y\n"}]), {"tallyrig-metrics"}),
    "a line break in the id": (lambda a: report([{**plain(a), "id": "x\ny", "unit": "a\"b\\"}]), set()),
    # tallyrig's own report, where a headroom or a percent beyond a double's range is
    # an error, and an older one's, where it was null beside the verdict.
    "tallyrig's headroom beyond a double": (lambda a: report(a), set()),
    "an older tallyrig's null headroom": (lambda a: report(judged_beyond_a_double(a)), set()),
}


def companion(name, *args, stdin=b"", stdout=subprocess.PIPE, cwd=None):
    return subprocess.run(["/usr/bin/python3", str(INTEGRATIONS / name), *map(str, args)], input=stdin,
                          stdout=stdout, stderr=subprocess.PIPE, cwd=cwd, timeout=120)


def on_report(name, report, **kwargs):
    """Companion `name` run on the one report named."""
    return companion(name, *ARGUMENTS.get(name, lambda r: [r])(report), **kwargs)


class PageText(html.parser.HTMLParser):
    """The elements of a page and the text of its table's header cells (report names)
    and row headers (budget ids)."""

    def __init__(self):
        super().__init__()
        self.tags, self.row_heads, self.open = set(), [], False

    def handle_starttag(self, tag, attrs):
        self.tags.add(tag)
        if tag == "th" and ("scope", "row") in attrs:
            self.row_heads.append("")
            self.open = True

    def handle_endtag(self, tag):
        self.open = self.open and tag != "th"

    def handle_data(self, data):
        if self.open:
            self.row_heads[-1] += data


def accepted(name, output, results, schema):
    """The output of companion `name` for `results`, read back by an independent reader."""
    if name == "tallyrig-junit":
        cases = [case for suite in JUnitXml.fromstring(output) for case in suite]
        assert [case.name for case in cases] == [r["id"].replace("\ud800", "\ufffd") for r in results]
    elif name == "tallyrig-summary":
        done = subprocess.run(CMARK, input=output, capture_output=True, timeout=60)
        assert done.returncode == 0, done
        assert output.decode("utf-8").count("\n| ") == len(results) + 1  # a row a budget, and the header
    elif name == "tallyrig-metrics":
        samples = [(s.name, tuple(sorted(s.labels.items()))) for family in
                   text_string_to_metric_families(output.decode("utf-8")) for s in family.samples]
        # Value, threshold and headroom a measured budget; the threshold alone an errored one.
        assert len(samples) == len(set(samples)) == sum(1 if r["verdict"] == "error" else 3 for r in results)
    elif name == "tallyrig-compare":
        done = subprocess.run(CMARK, input=output, capture_output=True, timeout=60)
        assert done.returncode == 0 and b"<html" not in done.stdout, done
        # The report compared with itself: a row a budget, the same or errored.
        rows = [line for line in output.decode("utf-8").splitlines()[3:] if line.startswith("| ")]
        assert [row.split(" | ")[0] for row in rows] == sorted(
            ("| ⚠️ error" if r["verdict"] == "error" else "| same" for r in results), key=lambda m: "same" in m)
    elif name == "tallyrig-trend":
        page = PageText()
        page.feed(output.decode("utf-8"))
        assert "script" not in page.tags and page.tags >= {"svg", "table"}
        pictured = [re.sub("[\x00-\x1f]", lambda m: chr(0x2400 + ord(m[0])), r["id"]).replace("\ud800", "\ufffd")
                    for r in results]
        assert page.row_heads == pictured
    else:
        document = json.loads(output)
        jsonschema.Draft202012Validator(schema).validate(document)
        assert document["results"] == results


@pytest.mark.parametrize("case", CASES)
@pytest.mark.parametrize("name", COMPANIONS)
def test_every_companion_on_every_hostile_report(name, case, runs, tmp_path, check_report_schema):
    make, refused_by = CASES[case]
    text = make(runs["a"][0])
    (tmp_path / "report.json").write_bytes(text)
    done = on_report(name, "report.json", cwd=tmp_path)
    if name in refused_by:
        assert (done.returncode, done.stdout) == (2, b""), done
        lines = done.stderr.decode("utf-8").splitlines()
        assert len(lines) == 1 and lines[0].startswith(f"{name}: report.json ") and "Traceback" not in lines[0], done
        return
    verdicts = {r["verdict"] for r in json.loads(text)["results"]}
    merged = 3 if "error" in verdicts else 1 if "over" in verdicts else 0
    assert (done.returncode, done.stderr) == ((merged if name == "tallyrig-merge" else 0), b""), done
    accepted(name, done.stdout, json.loads(text)["results"], check_report_schema)


@pytest.mark.parametrize("name", COMPANIONS)
def test_the_same_id_in_two_files_stays_two(name, runs, tmp_path, check_report_schema):
    first, second = by_id(runs["a"][0], "plain"), by_id(runs["b"][0], "plain")
    for n, result in enumerate((first, second)):
        (tmp_path / f"{n}.json").write_bytes(report([result]))
    merged = companion("tallyrig-merge", tmp_path / "0.json", tmp_path / "1.json")
    assert merged.returncode == 0, merged
    (tmp_path / "merged.json").write_bytes(merged.stdout)
    done = on_report(name, tmp_path / "merged.json")
    assert (done.returncode, done.stderr) == (0, b""), done
    accepted(name, done.stdout, [first, second], check_report_schema)


def test_tallyrig_reports_a_headroom_beyond_a_double_as_an_error(runs):
    results, text = runs["a"]
    for budget_id in ("floor", "tiny"):
        result = by_id(results, budget_id)
        assert (result["verdict"], result["actual"], result["headroom"]) == ("error", None, None), result
        assert "beyond the range of a double" in result["error"]
        assert f"budget {budget_id}: error — {result['error']};" in text


def test_junit_words_an_older_null_headroom_as_the_text_report_did(runs):
    done = companion("tallyrig-junit", stdin=report(judged_beyond_a_double(runs["a"][0])))
    failures = {case.name: case.result[0].message for suite in JUnitXml.fromstring(done.stdout) for case in suite
                if case.result and isinstance(case.result[0], Failure)}
    # Numbers in display form: every digit, never an exponent.
    assert set(failures) == {"floor", "tiny"}
    assert re.fullmatch(r"actual -170*00 count, budget 170*00 count, headroom -inf count \(-inf%\)",
                        failures["floor"]), failures
    assert re.fullmatch(r"actual 1 count, budget 0\.0{309}1 count, headroom -1 count \(-inf%\)",
                        failures["tiny"]), failures


def test_metrics_write_an_older_null_headroom_as_minus_infinity(runs):
    done = companion("tallyrig-metrics", stdin=report(judged_beyond_a_double(runs["a"][0])))
    headroom = {s.labels["id"]: s.value for family in text_string_to_metric_families(done.stdout.decode())
                for s in family.samples if s.name == "tallyrig_budget_headroom"}
    assert headroom == {"floor": float("-inf"), "tiny": -1.0, "plain": 9.0}


@pytest.mark.parametrize("name", COMPANIONS)
def test_an_output_that_cannot_be_written_is_status_3(name, runs, tmp_path):
    (tmp_path / "r.json").write_bytes(report(runs["b"][0]))
    with open("/dev/full", "wb") as full:
        done = on_report(name, tmp_path / "r.json", stdout=full)
    assert done.returncode == 3, done
    assert done.stderr.decode().startswith(f"{name}: cannot write ") and done.stderr.count(b"\n") == 1, done
