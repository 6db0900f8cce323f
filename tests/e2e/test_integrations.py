"""The companions in integrations/ read real `check --json` reports and are held
to the real readers of what they write: python3-junitparser for tallyrig-junit,
cmark-gfm with GitHub's extensions for tallyrig-summary, promtool and
prometheus_client's OpenMetrics parser for tallyrig-metrics.

The reports come from the binary measuring budgets files whose paths, condition
values, details and error messages hold XML- and Markdown-special characters,
control characters, pipes, backticks and HTML; every verdict occurs."""

import calendar
import json
import re
import subprocess
import xml.etree.ElementTree as ET

import pytest
from junitparser import Error, Failure, JUnitXml, Properties
from prometheus_client.openmetrics.parser import text_string_to_metric_families

from conftest import SOURCE_ROOT, budgets_yaml, elapsed, reported, run_tallyrig, writes

INTEGRATIONS = SOURCE_ROOT / "integrations"
COMPANIONS = ["tallyrig-junit", "tallyrig-summary", "tallyrig-metrics"]

# A directory name no reader may trip on: XML and Markdown specials, a backtick
# run, a pipe, a control character, a backslash, Unicode.
ODD_DIR = "odd & <dir> \"q\" 'ü|`x` ``y``\\ \x01 🚀"
# A result-file key that is no key: tallyrig's message quotes it, control
# characters, a line break and a Markdown fence included.
BAD_KEY = "k\x01\x1b\x0b\x0c\x7f\r\n```\n<script>&'\"|`"


def result_file(value, detail=None, conditions=None):
    document = {"value": value}
    if detail is not None:
        document["detail"] = detail
    if conditions is not None:
        document["conditions"] = conditions
    return json.dumps(document)


ODD_BUDGETS = [
    # Over, and with a threshold of 0 its headroom percent is unknown.
    elapsed("x--y-", ["sleep", "0.05"], threshold=0),
    reported("a", writes(result_file(12, detail="a & <b> | `c`\x1b\r\n<script>x</script>",
                                     conditions={"extra": "`v|<w>\x01 ", "blank": ""})),
             threshold=10, unit="p99_%/op"),
    reported("bad-key", writes(json.dumps({"value": 1, BAD_KEY: 2}))),
    elapsed("exit-three", ["sh", "-c", "printf '%s' \"$1\" >&2; exit 3", "sh",
                           "**bold** <b>html</b> @someone | ``` & ünï 🚀"]),
    reported("m", writes(result_file(4)), direction="min", threshold=3, unit="budgets"),
    reported("l" + "-x" * 60, writes(result_file(0.5)), threshold=1, unit="ms"),
]
PLAIN_BUDGETS = [
    elapsed("quick", ["true"]),
    reported("negative", writes(result_file(-5)), threshold=0),
]


@pytest.fixture(scope="module")
def report(tmp_path_factory):
    """A real report of every verdict over two files, and its parsed form."""
    root = tmp_path_factory.mktemp("reports")
    (root / ODD_DIR).mkdir()
    (root / ODD_DIR / "budgets.yaml").write_text(budgets_yaml(
        ODD_BUDGETS, conditions=[("tool", ["printf", 'gcc "12" <x> & y|z `q`\n second'])]))
    (root / "b").mkdir()
    (root / "b" / "budgets.yaml").write_text(budgets_yaml(PLAIN_BUDGETS))
    (root / "tmp").mkdir()
    run = run_tallyrig("check", "--recursive", "--json", cwd=root,
                       env={"PATH": "/usr/bin:/bin", "TMPDIR": str(root / "tmp")})
    assert run.status == 3, run
    path = root / "report.json"
    path.write_bytes(run.stdout_bytes)
    document = json.loads(run.stdout)
    assert sorted(r["verdict"] for r in document["results"]) == ["error"] * 2 + ["over"] * 2 + ["within"] * 4
    return path, document["results"]


def companion(name, *args, stdin=b""):
    return subprocess.run([str(INTEGRATIONS / name), *map(str, args)], input=stdin, capture_output=True,
                          timeout=60)


def pictured(text, keep=""):
    """Text with every control character but those in `keep` shown as its control picture."""
    return "".join(c if c in keep else "\u2421" if c == "\x7f" else chr(0x2400 + ord(c)) if ord(c) < 0x20 else c
                   for c in text)


# The control characters XML 1.0 holds.
XML_KEEPS = "\t\n\r\x7f"


def nanoseconds(timestamp):
    seconds, fraction = re.fullmatch(r"(.{19})\.(\d{9})Z", timestamp).groups()
    return calendar.timegm(tuple(int(x) for x in re.findall(r"\d+", seconds))) * 10**9 + int(fraction)


# --- tallyrig-junit ---------------------------------------------------------------------

def test_junit_has_a_suite_per_file_and_a_case_per_budget(report):
    path, results = report
    written = companion("tallyrig-junit", path)
    assert written.returncode == 0 and written.stderr == b"", written
    assert companion("tallyrig-junit", stdin=path.read_bytes()).stdout == written.stdout
    parsed = JUnitXml.fromstring(written.stdout)

    files = list(dict.fromkeys(r["file"] for r in results))
    suites = list(parsed)
    assert [s.name for s in suites] == [pictured(f, XML_KEEPS) for f in files]
    for suite, file in zip(suites, files):
        members = [r for r in results if r["file"] == file]
        assert (suite.tests, suite.failures, suite.errors) == (
            len(members), sum(r["verdict"] == "over" for r in members), sum(r["verdict"] == "error" for r in members))
        for case, result in zip(suite, members, strict=True):
            assert (case.name, case.classname) == (result["id"], pictured(file, XML_KEEPS))
            span = nanoseconds(result["ended_at"]) - nanoseconds(result["started_at"])
            assert abs(case.time - span / 1e9) < 1e-9

            outcome = case.result
            if result["verdict"] == "within":
                assert case.is_passed and outcome == []
            elif result["verdict"] == "over":
                [failure] = outcome
                assert isinstance(failure, Failure) and failure.type == "over"
                # The words of tallyrig's text report.
                shown = re.fullmatch(r"actual (\S+) (\S+), budget (\S+) (\S+), headroom (\S+) (\S+) \((\S+)%\)",
                                     failure.message)
                assert shown, failure.message
                actual, unit, threshold, unit_again, headroom, unit_third, percent = shown.groups()
                assert unit == unit_again == unit_third == result["unit"]
                assert (float(actual), float(threshold)) == (result["actual"], result["threshold"])
                assert float(headroom) == pytest.approx(result["headroom"], abs=1e-12)
                assert percent == "unknown" if result["headroom_percent"] is None else \
                    float(percent) == pytest.approx(result["headroom_percent"], abs=0.05)
                assert failure.text == failure.message
            else:
                [error] = outcome
                assert isinstance(error, Error)
                # Each character as the report has it, but those XML 1.0 cannot hold.
                assert error.message == error.text == pictured(result["error"], XML_KEEPS)

            properties = {p.name: p.value for p in case.child(Properties)}
            host = result["host"]
            assert properties == {
                "host.load1": "unknown" if host["load1"] is None else properties["host.load1"],
                "host.cpus": str(host["cpus"]), "host.mem_available_mib": str(host["mem_available_mib"]),
                **{f"condition.{name}": pictured(value, XML_KEEPS) for name, value in host["conditions"].items()}}
            if host["load1"] is not None:
                assert float(properties["host.load1"]) == host["load1"]
            assert case.system_out == (None if result["detail"] is None else pictured(result["detail"], XML_KEEPS))

    # The messages did hold what XML cannot.
    assert any("\x1b" in (r["error"] or "") for r in results)
    assert any("\r" in (r["detail"] or "") for r in results)


# --- tallyrig-summary -------------------------------------------------------------------

CMARK = ["cmark-gfm", "--to", "xml", "--unsafe",
         *[arg for extension in ("table", "strikethrough", "autolink", "tagfilter", "tasklist")
           for arg in ("-e", extension)]]
# Every kind of node the page may become; raw HTML, links and emphasis are not among them.
PAGE_NODES = {"document", "heading", "text", "table", "table_header", "table_row", "table_cell", "code",
              "paragraph", "code_block", "emph"}
NS = "{http://commonmark.org/xml/1.0}"


def rendered(markdown: bytes):
    done = subprocess.run(CMARK, input=markdown, capture_output=True, timeout=60)
    assert done.returncode == 0, done
    return ET.fromstring(done.stdout)


def amount(cell):
    """A cell's number and unit."""
    number, unit = cell.split(" ", 1)
    return float(number), unit


def cell_text(node):
    """The text of a node of the page: its text and code, without the XML's indentation."""
    return "".join(n.text or "" for n in node.iter() if n.tag in (NS + "text", NS + "code"))


def test_summary_renders_one_row_per_budget_worst_first(report):
    path, results = report
    written = companion("tallyrig-summary", path)
    assert written.returncode == 0 and written.stderr == b"", written
    page = rendered(written.stdout)

    kinds = {node.tag.removeprefix(NS) for node in page.iter()}
    assert kinds <= PAGE_NODES, kinds - PAGE_NODES
    assert [cell_text(n) for n in page.iter(NS + "emph")] == ["empty"]  # the blank condition
    [heading] = page.iter(NS + "heading")
    assert cell_text(heading) == "tallyrig: 2 error, 2 over, 4 within"

    [table] = page.iter(NS + "table")
    rows = [[cell_text(cell) for cell in row] for row in table]
    assert rows[0] == ["Verdict", "Budget", "File", "Actual", "Threshold", "Headroom", "Use of the budget"]
    by_id = {r["id"]: r for r in results}
    assert sorted(row[1] for row in rows[1:]) == sorted(by_id)
    assert all(len(row) == 7 for row in rows)

    rank = {"error": 0, "over": 1, "within": 2}
    shown = []
    for verdict, budget_id, file, actual, threshold, headroom, use in rows[1:]:
        result = by_id[budget_id]
        assert verdict.split()[-1] == result["verdict"]
        assert file == pictured(result["file"])
        unit = result["unit"]
        direction, threshold = threshold.split(" ", 1)
        assert (direction, amount(threshold)) == (result["direction"], (result["threshold"], unit))
        if result["actual"] is None:
            assert (actual, headroom, use) == ("—", "—", "—")
            shown.append((rank["error"], 0))
            continue
        assert amount(actual) == (result["actual"], unit)
        headroom_value, headroom_unit, *_ = headroom.split()
        assert float(headroom_value) == pytest.approx(result["headroom"], abs=1e-12) and headroom_unit == unit
        bar, percent = re.fullmatch(r"([█▉▊▋▌▍▎▏░]{10}) (\d+%|∞)", use).groups()
        assert (percent == "∞") == (result["threshold"] == 0 and result["actual"] > 0)
        used = float("inf") if percent == "∞" else int(percent[:-1])
        assert (bar == "█" * 10) == (used >= 100)
        shown.append((rank[result["verdict"]], -used))
    assert shown == sorted(shown), "worst first: errors, then over, then within, nearest the line first"

    paragraphs = [cell_text(p) for p in page.iter(NS + "paragraph")]
    [host] = [p for p in paragraphs if p.startswith("Host: ")]
    assert pictured('gcc "12" <x> & y|z `q`\n second') in host
    assert pictured("`v|<w>\x01 ") in host

    # Each error's message, whole, in a code block of its own after a line naming it.
    assert sorted(p for p in paragraphs if p.endswith(" errored:")) == sorted(
        f"{r['id']} in {pictured(r['file'])} errored:" for r in results if r["verdict"] == "error")
    blocks = [node.text for node in page.iter(NS + "code_block")]
    errors = [r["error"] for r in sorted(results, key=lambda r: r["id"]) if r["verdict"] == "error"]
    assert sorted(blocks) == sorted(pictured(e.replace("\r\n", "\n"), "\n") + "\n" for e in errors)
    assert any("```" in e for e in errors) and any("<b>" in e for e in errors)


# --- tallyrig-metrics -------------------------------------------------------------------

def samples(text):
    return {(sample.name, sample.labels["id"], sample.labels["file"], sample.labels["unit"]): sample.value
            for family in text_string_to_metric_families(text) for sample in family.samples}


def test_metrics_pass_promtool_and_read_back_as_the_report(report):
    path, results = report
    written = companion("tallyrig-metrics", path)
    assert written.returncode == 0 and written.stderr == b"", written
    linted = subprocess.run(["promtool", "check", "metrics"], input=written.stdout, capture_output=True,
                            timeout=60)
    assert (linted.returncode, linted.stdout, linted.stderr) == (0, b"", b""), linted

    expected = {(f"tallyrig_budget_{name}", r["id"], r["file"], r["unit"]): r[field]
                for r in results for name, field in (("value", "actual"), ("threshold", "threshold"),
                                                     ("headroom", "headroom"))
                if r[field] is not None}
    assert samples(written.stdout.decode()) == expected


def test_metrics_escape_label_values(report):
    # The binary's own ids and units never need escaping; a report from elsewhere might.
    _, results = report
    result = {**results[0], "id": 'a"b\\c\nd', "file": 'f\\"\n', "unit": "x\\n", "verdict": "within",
              "actual": 1.5, "threshold": 2, "headroom": 0.5, "headroom_percent": 25.0, "error": None}
    written = companion("tallyrig-metrics", stdin=json.dumps({"schema_version": 1, "results": [result]}).encode())
    assert written.returncode == 0, written
    assert samples(written.stdout.decode()) == {
        (f"tallyrig_budget_{name}", result["id"], result["file"], result["unit"]): value
        for name, value in (("value", 1.5), ("threshold", 2), ("headroom", 0.5))}


# --- every companion ---------------------------------------------------------------------

def test_every_companion_takes_an_empty_selection(tmp_path):
    (tmp_path / "budgets.yaml").write_text(budgets_yaml([elapsed("quick", ["true"])]))
    run = run_tallyrig("check", "--json", "--label", "nothing", cwd=tmp_path)
    assert run.status == 0, run
    junit = companion("tallyrig-junit", stdin=run.stdout_bytes)
    assert junit.returncode == 0 and JUnitXml.fromstring(junit.stdout).tests == 0
    summary = companion("tallyrig-summary", stdin=run.stdout_bytes)
    assert [cell_text(h) for h in rendered(summary.stdout)] == ["tallyrig: no budget measured"]
    metrics = companion("tallyrig-metrics", stdin=run.stdout_bytes)
    assert metrics.returncode == 0 and samples(metrics.stdout.decode()) == {}


# What a companion may be handed instead of a report: status 2, a message, no output.
NOT_REPORTS = {
    # `check --json > file` with status 2 leaves the file empty.
    "empty": (b"", "is empty: tallyrig wrote no report"),
    "not JSON": (b"budget quick: actual", "is not a JSON document"),
    "a list report": (b'{"schema_version": 1, "budgets": []}', "is not the report of `tallyrig check --json`"),
    "a result without fields": (b'{"schema_version": 1, "results": [{"id": "a"}]}', "does not hold a check report"),
}


@pytest.mark.parametrize("name", COMPANIONS)
@pytest.mark.parametrize("case", NOT_REPORTS)
def test_companions_refuse_what_is_not_a_report(name, case, tmp_path):
    text, message = NOT_REPORTS[case]
    path = tmp_path / "report.json"
    path.write_bytes(text)
    for done in (companion(name, path), companion(name, stdin=text)):
        assert done.returncode == 2 and done.stdout == b"", done
        assert done.stderr.decode().startswith(f"{name}: ") and message in done.stderr.decode(), done
    missing = companion(name, tmp_path / "missing.json")
    assert missing.returncode == 2 and b"cannot read" in missing.stderr
