"""tallyrig-merge over the real reports of sharded runs: the merged report is the
unsharded run's, result by result, valid against the check-report schema, and the
merge exits as that run does. What is not a set of shards of one run is refused
whole, with status 2 and nothing on stdout."""

import json
import shutil
import subprocess

import jsonschema
import pytest

from conftest import EXAMPLES, SOURCE_ROOT, budgets_yaml, elapsed, reported, run_tallyrig, writes

MERGE = SOURCE_ROOT / "integrations" / "tallyrig-merge"

# What a result says about its budget and verdict whatever the machine; `actual`
# joins them for reported budgets, whose values are fixed.
STABLE = ("id", "file", "labels", "unit", "direction", "threshold", "verdict", "error", "detail")


def merge(*args, cwd=None, stdin=b"", stdout=subprocess.PIPE):
    return subprocess.run([str(MERGE), *map(str, args)], cwd=cwd, input=stdin, stdout=stdout,
                          stderr=subprocess.PIPE, timeout=60)


def valid(document, schema):
    jsonschema.Draft202012Validator(schema, format_checker=jsonschema.FormatChecker()).validate(document)
    return document


def value(number):
    return writes(json.dumps({"value": number}))


# Two files whose verdicts do not depend on the machine: every verdict, reported
# values and a budget with no label in each, the same label in both.
TREE = {
    "a/budgets.yaml": [reported("size-a", value(10), threshold=20, labels=["size"]),
                       reported("size-b", value(30), threshold=20, labels=["size"]),
                       elapsed("quick", ["true"], labels=["fast"])],
    "b/budgets.yaml": [reported("count", value(5), direction="min", threshold=3),
                       elapsed("broken", ["false"], labels=["fast", "slow"]),
                       reported("floor", value(1), direction="min", threshold=2, labels=["size"])],
}
# Three shares that take every budget of TREE once: by label, by id, by what is left.
TREE_SHARES = [["--label", "size"], ["--id", "quick", "--id", "broken"],
               ["--exclude-label", "size", "--exclude-label", "fast"]]


def stable(result, reported_ids):
    return {key: result[key] for key in STABLE + (("actual",) if result["id"] in reported_ids else ())}


def shard_and_merge(root, shares, tmp_path, reported_ids, order):
    """Runs `check --json` over `root` whole and once per share, merges the shards' reports
    in `order` (the last from stdin), and answers the unsharded run and the merge."""
    whole = run_tallyrig("check", "--recursive", "--json", cwd=root)
    reports = []
    for n, share in enumerate(shares):
        run = run_tallyrig("check", "--recursive", "--json", *share, cwd=root)
        assert run.status in (0, 1, 3) and run.stdout, run
        reports.append(tmp_path / f"shard-{n}.json")
        reports[-1].write_bytes(run.stdout_bytes)
    named = [reports[n] for n in order]
    merged = merge(*named[:-1], "-", stdin=named[-1].read_bytes())

    shard_results = [json.loads(path.read_text())["results"] for path in named]
    document = json.loads(merged.stdout)
    # The arguments' order, then each report's own.
    assert [r["id"] for r in document["results"]] == [r["id"] for results in shard_results for r in results]
    assert document["results"] == [r for results in shard_results for r in results]
    unsharded = {(r["file"], r["id"]): stable(r, reported_ids) for r in json.loads(whole.stdout)["results"]}
    assert {(r["file"], r["id"]): stable(r, reported_ids) for r in document["results"]} == unsharded
    assert len(document["results"]) == len(unsharded)
    assert merged.stderr == b"", merged
    return whole, merged, document


def test_shards_of_a_tree_merge_into_the_unsharded_report(tmp_path, check_report_schema):
    root = tmp_path / "tree"
    for name, budgets in TREE.items():
        (root / name).parent.mkdir(parents=True)
        (root / name).write_text(budgets_yaml(budgets))
    reported_ids = {b["id"] for budgets in TREE.values() for b in budgets if b["measure"] == "reported"}
    whole, merged, document = shard_and_merge(root, TREE_SHARES, tmp_path, reported_ids, order=[2, 0, 1])

    valid(document, check_report_schema)
    assert sorted(r["verdict"] for r in document["results"]) == ["error", "over", "over", "within", "within",
                                                                 "within"]
    assert merged.returncode == whole.status == 3


def test_shards_of_the_examples_merge_into_the_unsharded_report(tmp_path, check_report_schema):
    root = tmp_path / "examples"
    shutil.copytree(EXAMPLES, root)
    shares = [["--label", "build"], ["--id", "hello-source-size", "--id", "example-budget-count"],
              ["--exclude-label", "build", "--exclude-label", "size", "--exclude-label", "docs"]]
    # The elapsed budgets' verdicts depend on the machine, so only the reported ones
    # are compared; the status is compared with what the merged verdicts call for.
    _, merged, document = shard_and_merge(root, shares, tmp_path, {"hello-source-size", "example-budget-count"},
                                          order=[0, 1, 2])
    valid(document, check_report_schema)
    verdicts = {r["verdict"] for r in document["results"]}
    assert merged.returncode == (3 if "error" in verdicts else 1 if "over" in verdicts else 0)


@pytest.fixture(scope="module")
def tree_results(tmp_path_factory):
    """The results of one run over TREE, by verdict."""
    root = tmp_path_factory.mktemp("tree")
    for name, budgets in TREE.items():
        (root / name).parent.mkdir(parents=True)
        (root / name).write_text(budgets_yaml(budgets))
    run = run_tallyrig("check", "--recursive", "--json", cwd=root)
    by_verdict = {}
    for result in json.loads(run.stdout)["results"]:
        by_verdict.setdefault(result["verdict"], []).append(result)
    return by_verdict


# Reports as lists of verdicts, and the status of their merge. A report named twice
# when it holds no result is no conflict.
STATUS_CASES = {
    "all within": ([["within"], ["within", "within"]], 0),
    "an over": ([["within"], ["over"]], 1),
    "an error": ([["error"], ["within"]], 3),
    "over and error": ([["over", "within"], ["error"]], 3),
    "no result": ([[], []], 0),
}


@pytest.mark.parametrize("case", STATUS_CASES)
def test_merge_exits_as_check_would(case, tree_results, tmp_path, check_report_schema):
    reports, status = STATUS_CASES[case]
    taken = {verdict: iter(results) for verdict, results in tree_results.items()}
    paths = []
    for n, verdicts in enumerate(reports):
        results = [next(taken[verdict]) for verdict in verdicts]
        path = tmp_path / ("none.json" if not results else f"report-{n}.json")
        path.write_text(json.dumps({"schema_version": 1, "results": results}))
        paths.append(path)
    merged = merge(*paths)
    assert merged.returncode == status and merged.stderr == b"", merged
    document = valid(json.loads(merged.stdout), check_report_schema)
    assert [r["verdict"] for r in document["results"]] == [v for verdicts in reports for v in verdicts]


def test_same_id_in_two_files_is_kept(tree_results, tmp_path):
    first = tree_results["over"][0]
    second = {**tree_results["within"][0], "id": first["id"], "file": "elsewhere/budgets.yaml"}
    for n, result in enumerate((first, second)):
        (tmp_path / f"{n}.json").write_text(json.dumps({"schema_version": 1, "results": [result]}))
    merged = merge("0.json", "1.json", cwd=tmp_path)
    assert merged.returncode == 1, merged
    assert json.loads(merged.stdout)["results"] == [first, second]


def test_text_utf8_cannot_hold_is_kept_escaped(tree_results, tmp_path):
    # A report edited by hand may hold a lone surrogate, which has no UTF-8 form.
    result = {**tree_results["within"][0], "detail": "x\ud800 ü"}
    (tmp_path / "r.json").write_text(json.dumps({"schema_version": 1, "results": [result]}))
    merged = merge("r.json", cwd=tmp_path)
    assert merged.returncode == 0 and merged.stderr == b"", merged
    assert json.loads(merged.stdout)["results"] == [result]


def test_a_merged_report_that_cannot_be_written_is_status_3(tree_results, tmp_path):
    (tmp_path / "r.json").write_text(json.dumps({"schema_version": 1, "results": tree_results["within"]}))
    with open("/dev/full", "wb") as full:
        merged = merge("r.json", cwd=tmp_path, stdout=full)
    assert merged.returncode == 3, merged
    assert merged.stderr == b"tallyrig-merge: cannot write the merged report: No space left on device\n"


def report_bytes(results, version=1):
    return json.dumps({"schema_version": version, "results": results}).encode()


# What is not a set of shards of one run: the files written, the arguments, and the
# one line on stderr.
REFUSALS = {
    "other schema_version": (
        {"good.json": "within", "v2.json": ("over", 2)}, ["good.json", "v2.json"],
        "v2.json is a check report of schema_version 2, but tallyrig-merge reads schema_version 1 only"),
    "not JSON": ({"good.json": "within", "text.json": b"budget quick: actual"}, ["good.json", "text.json"],
                 "text.json is not a JSON document: Expecting value: line 1 column 1 (char 0)"),
    "a list report": ({"list.json": "list"}, ["list.json"],
                      "list.json is not the report of `tallyrig check --json` (schema_version 1 with results)"),
    "a result without fields": ({"bare.json": b'{"schema_version": 1, "results": [{"id": "a"}]}'}, ["bare.json"],
                                "bare.json does not hold a check report's results: results[0] has no `actual`, "
                                "`detail`, `direction`, `ended_at`, `error`, `file`, `headroom`, "
                                "`headroom_percent`, `host`, `labels`, `started_at`, `threshold`, `unit`, "
                                "`verdict`"),
    "an empty file": ({"good.json": "within", "shard.json": b""}, ["good.json", "shard.json"],
                      "shard.json is empty: tallyrig wrote no report, so the command line or a budgets file was "
                      "invalid (its messages are in the log) and nothing was measured"),
    "a missing file": ({"good.json": "within"}, ["good.json", "missing.json"],
                       "cannot read missing.json: No such file or directory"),
    "no arguments": ({}, [], "no report given; usage: tallyrig-merge REPORT... (- reads stdin)"),
    "a budget in two reports": (
        {"one.json": "over", "two.json": "over"}, ["one.json", "two.json"],
        "budget size-b of a/budgets.yaml is measured in both one.json and two.json; "
        "each budget belongs to one shard"),
    "a report named twice": (
        {"one.json": "over"}, ["one.json", "one.json"],
        "budget size-b of a/budgets.yaml is measured in one.json, which is named twice; "
        "each budget belongs to one shard"),
    "a budget twice in one report": (
        {"one.json": ["over", "over"]}, ["one.json"],
        "budget size-b of a/budgets.yaml is measured in one.json twice; each budget belongs to one shard"),
    "an option": ({"good.json": "within"}, ["--strict", "good.json"],
                  "unknown option --strict; usage: tallyrig-merge REPORT... (name a file that starts with - as "
                  "./NAME)"),
}


@pytest.mark.parametrize("case", REFUSALS)
def test_merge_refuses_what_is_not_one_run(case, tree_results, tmp_path):
    files, args, message = REFUSALS[case]
    for name, content in files.items():
        if content == "list":
            content = run_tallyrig("list", "--json", EXAMPLES / "budgets.yaml").stdout_bytes
        elif not isinstance(content, bytes):
            # A verdict, a list of them (the same result again for a repeated one), or
            # a verdict and a schema_version.
            verdicts, version = content if isinstance(content, tuple) else (content, 1)
            verdicts = [verdicts] if isinstance(verdicts, str) else verdicts
            content = report_bytes([tree_results[verdict][0] for verdict in verdicts], version)
        (tmp_path / name).write_bytes(content)
    refused = merge(*args, cwd=tmp_path)
    assert (refused.returncode, refused.stdout, refused.stderr.decode()) == (2, b"", f"tallyrig-merge: {message}\n")
