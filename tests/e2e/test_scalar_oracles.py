"""Scalar values against two other YAML readers. A few thousand random
scalars in every style (yaml_scalars.py), each the description of a budget,
are read by `tallyrig list --json`, by PyYAML and by the npm package `yaml`
(pinned in tests/schema-clients). Where the two agree, tallyrig must give
their value. Each of them has slips of its own: where they disagree, or one
refuses what the other reads, the case must be of a kind listed in SLIPS,
which names the reader that is right by YAML 1.2's productions, and tallyrig
must give that reader's value; a disagreement of no listed kind fails, to be
looked up and listed. A case both refuse is left out, and tallyrig must read
every other. The seeds are fixed, so a run checks the same cases each time;
TALLYRIG_SCALAR_SEEDS (e.g. "7,8") runs others."""

import json
import os
import re
import subprocess
from dataclasses import dataclass
from typing import Callable

import pytest
import yaml

from conftest import run_tallyrig
from schema_clients import node_env
from yaml_scalars import cases

SEEDS = tuple(int(s) for s in os.environ.get("TALLYRIG_SCALAR_SEEDS", "1,2,3,4").split(","))
CASES_PER_SEED = 600

# The npm reader over a JSON list of texts: for each, the first budget's
# description or the reader's first error.
NODE_READER = r"""
const YAML = require('yaml');
const texts = JSON.parse(require('fs').readFileSync(0, 'utf8'));
process.stdout.write(JSON.stringify(texts.map(text => {
  const doc = YAML.parseDocument(text, {version: '1.2', uniqueKeys: false});
  if (doc.errors.length) return {error: doc.errors[0].message};
  return {value: doc.toJS().budgets[0].description};
})));
"""


def read_by_node(texts):
    done = subprocess.run(["node", "-e", NODE_READER], input=json.dumps(texts), capture_output=True,
                          text=True, env=node_env(), timeout=300)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


def read_by_pyyaml(text):
    try:
        return {"value": yaml.safe_load(text)["budgets"][0]["description"]}
    except yaml.YAMLError as error:
        return {"error": str(error)}


@dataclass
class Slip:
    reader: str  # "pyyaml" or "node": the one that is wrong
    refuses: bool  # whether it refuses the text, rather than reading a wrong value
    what: str
    style: str  # the style of its example
    # Whether a case is of this kind, from its style and its scalar's text.
    applies: Callable[[str, str], bool]
    # A budget's description showing it, and its value by the productions.
    example: str
    value: str


ESCAPED_BREAK_THEN_EMPTY_LINE = re.compile(r"(?<!\\)(?:\\\\)*\\\r?\n[ \t]*\r?\n")
SLIPS = [
    # s-double-escaped(n) ::= s-white* "\" b-non-content l-empty(n,flow-in)* s-flow-line-prefix(n):
    # every empty line after an escaped break is a line feed (l-empty ends in b-as-line-feed).
    Slip("node", False, "drops the first empty line after an escaped line break in double quotes",
         "double-quoted",
         lambda style, source: style == "double-quoted"
         and ESCAPED_BREAK_THEN_EMPTY_LINE.search(source) is not None,
         '"a\\\n\n      b"', "a\nb"),
    # l-empty(n,c) ::= ( s-line-prefix(n,c) | s-indent(<n) ) b-as-line-feed, and a block
    # scalar's line prefix is s-indent(n) alone: a line of more spaces than the content
    # indentation is not empty but text (l-nb-literal-text), even after the last other line.
    Slip("node", False, "takes a line of spaces past a block scalar's indentation, after its "
                        "text, for a trailing empty line when its first line is more indented",
         "block", lambda style, source: style == "block"
         and re.search(r"\n {3,}\n", source + "\n") is not None,
         ">2-\n        m\n      a\n        \n", "  m\na\n  "),
    # s-separate-in-line ::= s-white+ | start-of-line, and s-white is a space or a tab: a tab
    # separates the words of a plain scalar (nb-ns-plain-in-line(c) ::= ( s-white* ns-plain-char(c) )*)
    # and the line prefix of its next line.
    Slip("pyyaml", True, "refuses a tab between the words of a plain scalar", "plain-lines",
         lambda style, source: style.startswith("plain") and "\t" in source,
         "a \tb\n        \tc", "a \tb c"),
    # s-b-comment ::= ( s-separate-in-line c-nb-comment-text? )? b-comment: a tab may separate a
    # block scalar's header from its comment.
    Slip("pyyaml", True, "refuses a tab before the comment after a block scalar's header", "block",
         lambda style, source: style == "block" and re.match(r"[^\n]*[|>][-+1-9]*\t", source)
         is not None,
         "|\t# note\n      a", "a\n"),
]


HEADER_TAB = re.compile(r"(description: [^\n]*[|>][-+1-9]*)\t")


def budget(id_, description):
    return (f"  - id: {id_}\n    command: [x]\n    measure: elapsed\n    unit: seconds\n"
            f"    direction: max\n    threshold: 1\n    description: {description}\n")


def listed_descriptions(tmp_path, files):
    """tallyrig's descriptions of every budget in `files` (name: text), by id."""
    for name, text in files.items():
        (tmp_path / name).write_bytes(text.encode("utf-8"))
    run = run_tallyrig("list", "--json", *files, cwd=tmp_path)
    assert run.status == 0, run.stderr
    return {b["id"]: b.get("description") for b in json.loads(run.stdout)["budgets"]}


def test_each_listed_slip_is_one_and_tallyrig_reads_its_example_right(tmp_path):
    texts = ["budgets:\n" + budget(f"slip{i}", slip.example) for i, slip in enumerate(SLIPS)]
    by_node = read_by_node(texts)
    for i, slip in enumerate(SLIPS):
        assert slip.applies(slip.style, slip.example), slip.what
        slipped = by_node[i] if slip.reader == "node" else read_by_pyyaml(texts[i])
        other = read_by_pyyaml(texts[i]) if slip.reader == "node" else by_node[i]
        assert slipped != {"value": slip.value}, f"{slip.reader} no longer {slip.what}"
        assert other == {"value": slip.value}, slip.what
    read = listed_descriptions(tmp_path, {"budgets.yaml": "schema_version: 1\nbudgets:\n" + "".join(
        budget(f"slip{i}", slip.example) for i, slip in enumerate(SLIPS))})
    assert read == {f"slip{i}": slip.value for i, slip in enumerate(SLIPS)}


@pytest.mark.parametrize("seed", SEEDS)
def test_random_scalars_read_as_the_other_readers_read_them(tmp_path, seed):
    groups = cases(seed, CASES_PER_SEED)
    every_case = [case for group in groups.values() for case in group]
    # The last case of each file ends it without a line break. The suite reads a
    # block scalar the text ends as if the text ended in a line break (JEF9/02,
    # L24T/01); PyYAML never does, and yaml not always ("|+", an empty line, then
    # two spaces at the end: one line feed, where JEF9/02 gives one for the
    # spaces alone). So the others read such a case with its line break.
    texts = {case.name: "budgets:\n" + case.item + ("" if case.item.endswith("\n") else "\n")
             for case in every_case}
    by_node = dict(zip(texts, read_by_node(list(texts.values()))))
    expected, unexplained = {}, []
    for case in every_case:
        # PyYAML reads the header with a space for its tab (the last slip listed),
        # so that its value still counts where yaml slips.
        node, pyyaml = by_node[case.name], read_by_pyyaml(HEADER_TAB.sub(r"\1 ", texts[case.name]))
        if "error" in node and "error" in pyyaml:
            continue
        if node == pyyaml:
            expected[case.name] = node["value"]
            continue
        refused_by = {"node"} if "error" in node else {"pyyaml"} if "error" in pyyaml else set()
        slips = [slip for slip in SLIPS if slip.applies(case.style, case.source)
                 and ({slip.reader} == refused_by if slip.refuses else not refused_by)]
        right = {slip.reader for slip in slips}
        if len(right) == 1:
            expected[case.name] = (pyyaml if right == {"node"} else node).get("value")
        if len(right) != 1 or expected[case.name] is None:
            unexplained.append(f"{case.name} ({case.style}) {case.source!r}: PyYAML {pyyaml}, "
                               f"yaml {node}")
    assert not unexplained, ("the two readers disagree in a way SLIPS does not list:\n"
                             + "\n".join(unexplained[:10]))
    # Left out when both refuse it, a case must not be left out often.
    assert len(expected) >= 0.9 * len(every_case)

    files = {f"dash-{column}.yaml": "schema_version: 1\nbudgets:\n" + "".join(
        case.item for case in group if case.name in expected) for column, group in groups.items()}
    read = listed_descriptions(tmp_path, files)
    sources = {case.name: case.source for case in every_case}
    wrong = [f"{name}: {sources[name]!r} read as {read.get(name)!r}, not {value!r}"
             for name, value in expected.items() if read.get(name) != value]
    assert not wrong, f"{len(wrong)} of {len(expected)} values differ:\n" + "\n".join(wrong[:10])
