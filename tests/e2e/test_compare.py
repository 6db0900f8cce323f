"""tallyrig-compare on reports of the binary: the change of each budget and its
percent worked out exactly, the gate of --fail-above over both directions,
bases of 0 and below, new, gone and errored budgets; its Markdown held to
cmark-gfm with GitHub's table extension (a row per budget that fits, the cut
line, no HTML from a report, under GitHub's limit on a comment at 10,000
budgets); bad input as status 2 and one line."""

import json
import re
import subprocess
import xml.etree.ElementTree as ET
from decimal import ROUND_CEILING, Decimal

import pytest

from conftest import SOURCE_ROOT, budgets_yaml, reported, run_tallyrig, writes

COMPARE = SOURCE_ROOT / "integrations" / "tallyrig-compare"
CMARK = ["cmark-gfm", "--to", "xml", "-e", "table"]
NS = "{http://commonmark.org/xml/1.0}"
COMMENT_LIMIT = 65_536


def compare(*args, cwd=None):
    return subprocess.run(["/usr/bin/python3", str(COMPARE), *map(str, args)], capture_output=True, cwd=cwd,
                          timeout=300)


@pytest.fixture(scope="module")
def template(tmp_path_factory):
    """A result as the binary writes it, to make results of any value from."""
    root = tmp_path_factory.mktemp("template")
    (root / "budgets.yaml").write_text(budgets_yaml([reported("t", writes('{"value": 1}'))]))
    run = run_tallyrig("check", "--json", cwd=root)
    assert run.status == 0, run
    [result] = json.loads(run.stdout)["results"]
    return result


def result(template, budget_id, actual, direction="max", threshold=1000, file="budgets.yaml", unit="count"):
    """A result of `actual` (None: an error), judged as tallyrig judges."""
    if actual is None:
        return {**template, "id": budget_id, "file": file, "unit": unit, "direction": direction,
                "threshold": threshold, "actual": None, "headroom": None, "headroom_percent": None,
                "verdict": "error", "error": "sh exited 1"}
    headroom = threshold - actual if direction == "max" else actual - threshold
    return {**template, "id": budget_id, "file": file, "unit": unit, "direction": direction, "threshold": threshold,
            "actual": actual, "headroom": headroom,
            "headroom_percent": headroom / threshold * 100 if threshold else None,
            "verdict": "over" if headroom < 0 else "within", "error": None}


def write_reports(tmp_path, base, head):
    for name, results in (("base", base), ("head", head)):
        (tmp_path / f"{name}.json").write_text(json.dumps({"schema_version": 1, "results": results}))
    return tmp_path / "base.json", tmp_path / "head.json"


# A budget's value in BASE and in HEAD (None: errored, "absent": not in that report),
# its direction and --fail-above: the exit status and the outcome.
GATE_CASES = {
    "max up by exactly P": ("max", 100, 105, "5", 0, "worse"),
    "max up by more than P": ("max", 100, 105.1, "5", 1, "worse"),
    "the decimals shown, not the doubles": ("max", 0.1, 0.3, "200", 0, "worse"),
    "the decimals shown, just above": ("max", 0.1, 0.3, "199.99", 1, "worse"),
    "max down": ("max", 100, 90, "0", 0, "better"),
    "min down by more than P": ("min", 100, 90, "5", 1, "worse"),
    "min up": ("min", 100, 110, "0", 0, "better"),
    "the smallest step a double takes, P 0": ("max", 1, 1.0000000000000002, "0", 1, "worse"),
    "unchanged, P 0": ("max", 5, 5, "0", 0, "same"),
    "max from a base of 0: infinitely worse": ("max", 0, 0.001, "1e9", 1, "worse"),
    "min from a base of 0: infinitely worse": ("min", 0, -1, "1000", 1, "worse"),
    "max from a base of 0 down": ("max", 0, -1, "0", 0, "better"),
    "0 to 0": ("max", 0, 0, "0", 0, "same"),
    "max from a negative base up by 50% of it": ("max", -10, -5, "49", 1, "worse"),
    "the same, P 50": ("max", -10, -5, "50", 0, "worse"),
    "min from a negative base down": ("min", -10, -15, "49.9", 1, "worse"),
    "min from a negative base up": ("min", -10, -5, "0", 0, "better"),
    "new": ("max", "absent", 5, "0", 0, "new"),
    "gone": ("max", 5, "absent", "0", 0, "gone"),
    "errored in head": ("max", 5, None, "0", 0, "error"),
    "errored in base": ("max", None, 5, "0", 0, "error"),
}


@pytest.mark.parametrize("case", GATE_CASES)
def test_fail_above_gates_on_the_change_in_percent_of_the_base(case, template, tmp_path):
    direction, base_value, head_value, limit, status, outcome = GATE_CASES[case]
    # A budget that does not move beside it: the gate is about the one that did.
    steady = result(template, "steady", 7, direction)
    base = [steady] + ([] if base_value == "absent" else [result(template, "b", base_value, direction, 50)])
    head = [steady] + ([] if head_value == "absent" else [result(template, "b", head_value, direction, 50)])
    base_path, head_path = write_reports(tmp_path, base, head)

    done = compare("--format", "json", "--fail-above", limit, base_path, head_path)
    assert done.returncode == status, done
    document = json.loads(done.stdout)
    budgets = {b["id"]: b for b in document["budgets"]}
    assert (budgets["b"]["outcome"], budgets["b"]["over_limit"]) == (outcome, bool(status))
    assert budgets["steady"]["outcome"] == "same" and not budgets["steady"]["over_limit"]
    if status:
        [line] = done.stderr.decode().splitlines()
        assert line.startswith("tallyrig-compare: budget b (budgets.yaml) got worse ") and \
            line.endswith(f"more than --fail-above {Decimal(limit):f}%"), line
    else:
        assert done.stderr == b"", done


def test_change_is_exact_and_listed_worst_first(template, tmp_path):
    base = [result(template, "a", 0.1, threshold=10), result(template, "b", 2000),
            result(template, "c", 4, "min", 3), result(template, "x", 1, file="one/budgets.yaml"),
            result(template, "x", 1, file="two/budgets.yaml"), result(template, "gone", 3),
            result(template, "unit", 3), result(template, "err", 3)]
    head = [result(template, "b", 1900), result(template, "a", 0.3, threshold=10),
            result(template, "c", 4, "min", 3), result(template, "x", 1, file="one/budgets.yaml"),
            result(template, "x", 2, file="two/budgets.yaml"), result(template, "new", 3),
            result(template, "unit", 3, unit="bytes"), result(template, "err", None)]
    base_path, head_path = write_reports(tmp_path, base, head)
    document = json.loads(compare("--format", "json", base_path, head_path).stdout)
    listed = [(b["id"], b["file"], b["outcome"], b["change"], b["change_percent"]) for b in document["budgets"]]
    assert listed == [
        ("a", "budgets.yaml", "worse", 0.2, 200.0),
        ("x", "two/budgets.yaml", "worse", 1.0, 100.0),
        ("err", "budgets.yaml", "error", None, None),
        ("unit", "budgets.yaml", "redefined", None, None),
        ("new", "budgets.yaml", "new", None, None),
        ("gone", "budgets.yaml", "gone", None, None),
        ("b", "budgets.yaml", "better", -100.0, -5.0),
        ("c", "budgets.yaml", "same", 0.0, 0.0),
        ("x", "one/budgets.yaml", "same", 0.0, 0.0),
    ]
    assert document["counts"] == {"worse": 2, "error": 1, "redefined": 1, "new": 1, "gone": 1, "better": 1,
                                  "same": 2}
    first = document["budgets"][0]
    assert (first["base"], first["head"]["actual"], first["head"]["verdict"]) == (
        {"actual": 0.1, "threshold": 10, "verdict": "within", "error": None}, 0.3, "within")

    text = compare(base_path, head_path).stdout.decode().splitlines()
    assert text[0] == ("tallyrig-compare: " + str(base_path) + " → " + str(head_path)
                       + ": 2 worse, 1 errored, 1 redefined, 1 new, 1 gone, 1 better, 2 unchanged")
    assert text[1] == "worse     budget a (budgets.yaml): 0.1 → 0.3 count, +0.2 count (+200%), max; within → within"
    assert text[3] == "error     budget err (budgets.yaml): head errored: sh exited 1; within → error"
    assert text[7] == "better    budget b (budgets.yaml): 2000 → 1900 count, -100 count (-5%), max; over → over"


def markdown_tree(markdown: bytes):
    done = subprocess.run(CMARK, input=markdown, capture_output=True, timeout=120)
    assert done.returncode == 0, done
    return ET.fromstring(done.stdout)


def cell_text(node):
    return "".join(n.text or "" for n in node.iter() if n.tag in (f"{NS}text", f"{NS}code"))


def table_rows(tree):
    """The body rows of the one table (its header is a table_header), as lists of cell texts."""
    [table] = tree.iter(f"{NS}table")
    return [[cell_text(cell) for cell in row] for row in table.iter(f"{NS}table_row")]


HOSTILE = ["<script>alert(1)</script>", "a|b", "``tick`` `x`", "line\nbreak\r\n", "<!-- x", "@team", "*em* _u_",
           "[l](http://x)", "&amp;"]


def test_markdown_keeps_hostile_text_as_text(template, tmp_path):
    base = [result(template, f"{text}-{n}", 10, file=f"{text}/budgets.yaml", unit="count") for n, text in
            enumerate(HOSTILE)]
    head = [{**result(template, f"{text}-{n}", None if n % 2 else 12, file=f"{text}/budgets.yaml"),
             "error": None if n % 2 == 0 else f"failed: {text}\n</td><img src=x>"} for n, text in enumerate(HOSTILE)]
    base_path, head_path = write_reports(tmp_path, base, head)
    done = compare("--format", "markdown", base_path, head_path)
    assert done.returncode == 0, done
    tree = markdown_tree(done.stdout)
    assert not [node.tag for node in tree.iter() if "html" in node.tag]
    assert not [node for node in tree.iter() if node.tag in (f"{NS}link", f"{NS}emph")]
    rows = table_rows(tree)
    pictured = {b["id"]: b["id"].replace("\n", "\u240a").replace("\r", "\u240d") for b in head}
    assert sorted(row[1] for row in rows) == sorted(pictured.values())
    assert {row[2] for row in rows} == {f"{text.replace(chr(10), '␊').replace(chr(13), '␍')}/budgets.yaml"
                                        for text in HOSTILE}
    errored = [row for row in rows if row[0] == "⚠️ error"]
    assert len(errored) == len(HOSTILE) // 2 and all("</td><img src=x>" in row[5] for row in errored), errored


def test_ten_thousand_budgets_fit_one_comment_with_a_cut_line(template, tmp_path):
    # Ids long enough that not every row fits: the worse ones by 0.01% to 100%, then unchanged.
    ids = [f"budget-{n:05d}-{'|`<b>' * 8}" for n in range(10_000)]
    base = [result(template, i, 10_000, threshold=1e9) for i in ids]
    head = [result(template, i, 10_000 + (n % 10_000 if n < 6_000 else 0), threshold=1e9)
            for n, i in enumerate(ids)]
    base_path, head_path = write_reports(tmp_path, base, head)
    done = compare("--format", "markdown", base_path, head_path)
    assert done.returncode == 0, done
    markdown = done.stdout.decode()
    assert len(markdown) < COMMENT_LIMIT and len(done.stdout) < COMMENT_LIMIT
    assert markdown.splitlines()[0] == ("### tallyrig-compare: 5,999 worse, 4,001 unchanged; largest change "
                                        "+5999 count (+60%) on ``budget-05999-" + "|`<b>" * 8 + "``")

    tree = markdown_tree(done.stdout)
    rows = table_rows(tree)
    assert 100 < len(rows) < 10_000
    shown = [float(row[5].split(" ")[0]) for row in rows]
    assert shown == sorted(shown, reverse=True) and shown[0] == 5999
    last = list(tree.iter(f"{NS}paragraph"))[-1]
    cut = 10_000 - len(rows)
    worst_cut = 5999 - len(rows)
    # The bound is rounded up: no budget cut got worse by more than it says.
    bound = (Decimal(worst_cut) / 100).quantize(Decimal("0.1"), rounding=ROUND_CEILING)
    assert cell_text(last) == (f"… and {cut:,} more budgets ({worst_cut:,} worse, 4,001 unchanged), "
                               f"none worse than {bound}%")


def test_markdown_cuts_a_row_too_long_for_any_comment(template, tmp_path):
    base_path, head_path = write_reports(tmp_path, [result(template, "x" * 70_000, 1)],
                                         [result(template, "x" * 70_000, 2)])
    markdown = compare("--format", "markdown", base_path, head_path).stdout.decode()
    assert len(markdown) < COMMENT_LIMIT and table_rows(markdown_tree(markdown.encode())) == []
    assert markdown.rstrip().endswith("… and 1 more budget (1 worse), none worse than 100%")


# Bad input: one line on stderr naming what is wrong, status 2, nothing on stdout.
BAD_INPUT = {
    "a missing file": (["missing.json", "head.json"], "cannot read missing.json"),
    "an empty file": (["empty.json", "head.json"], "empty.json is empty"),
    "a list report": (["head.json", "list.json"], "list.json is not the report of `tallyrig check --json`"),
    "one report": (["head.json"], "give two reports, BASE and HEAD"),
    "three reports": (["head.json"] * 3, "give two reports, BASE and HEAD"),
    "a negative percent": (["--fail-above", "-1", "head.json", "head.json"], "not \"-1\""),
    "a word for the percent": (["--fail-above", "five", "head.json", "head.json"], "not \"five\""),
    "a percent sign": (["--fail-above=5%", "head.json", "head.json"], "not \"5%\""),
    "NaN": (["--fail-above", "nan", "head.json", "head.json"], "not \"nan\""),
    "infinity": (["--fail-above", "inf", "head.json", "head.json"], "not \"inf\""),
    "no percent": (["head.json", "head.json", "--fail-above"], "--fail-above needs a value"),
    "an unknown format": (["--format", "html", "head.json", "head.json"], "not \"html\""),
    "an unknown option": (["--limit", "5", "head.json", "head.json"], "unknown option --limit"),
    "stdin twice": (["-", "-"], "is given twice"),
}


@pytest.mark.parametrize("case", BAD_INPUT)
def test_bad_input_is_status_2_and_one_line(case, template, tmp_path):
    args, message = BAD_INPUT[case]
    write_reports(tmp_path, [], [result(template, "a", 1)])
    (tmp_path / "empty.json").write_text("")
    (tmp_path / "list.json").write_text('{"schema_version": 1, "budgets": []}')
    done = compare(*args, cwd=tmp_path)
    assert (done.returncode, done.stdout) == (2, b""), done
    lines = done.stderr.decode().splitlines()
    assert len(lines) == 1 and lines[0].startswith("tallyrig-compare: ") and message in lines[0], done
