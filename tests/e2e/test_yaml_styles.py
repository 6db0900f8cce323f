"""Budgets files written by a second YAML emitter read as the data they were
written from. python3-yaml dumps a few rich documents in every style it has,
with its pure-Python emitter and with libyaml's, and `tallyrig list --json`
must give back every budget exactly as the Python data holds it, and
`tallyrig check` every condition's command (each condition prints the
arguments it was given).

python3-yaml writes YAML 1.1 and tallyrig reads YAML 1.2. Where the two mean
different things for what python3-yaml writes, the case says so and leaves
that value out of that style."""

import json
import string

import pytest
import yaml

from conftest import run_tallyrig

# A condition running this records, as its value, the argument vector
# tallyrig read from the file.
PRINT_ARGV = ["/usr/bin/python3", "-c", "import json, sys; print(json.dumps(sys.argv[1:]))"]

ODD_TEXTS = [
    'say "hi"', "it's", "both ' and \"", "back\\slash\\", "a # hash", "#start", "key: value",
    "key:", "- dash", "-", "? mark", "?", "&anchor", "*alias", "!tag", "!!str", "%percent",
    "@at", "`tick`", "{brace}", "[bracket]", "a, b", "|", ">", "<<", "=", "---", "...",
    string.punctuation, "  leading", "trailing  ", " ", "", "tab\tinside", "\t", "two  spaces",
    "café", "🚀 emoji", "中文字符", "עברית", "مرحبا بالعالم", "Ελληνικά ☃ €",
    "https://example.com/search?q=a+b&lang=en&path=%2Fx#top", "http://[::1]:8080/p?a=1,2&b",
]

# Texts that other readers take for booleans, nulls, numbers or dates.
LOOKALIKES = [
    "yes", "no", "on", "off", "y", "n", "Yes", "NO", "null", "Null", "NULL", "~", "", "true",
    "False", "1e3", "0x10", "0o7", "0b101", "1_000", ".inf", "-.inf", ".nan", "010", "1.0", "+1",
    "-1", "0.", ".5", "-", "12:30:00", "190:20:30", "2001-12-14", "2001-12-14t21:59:43.10-05:00",
]
# The lookalikes that are also valid ids, labels, units and condition names.
LOOKALIKE_NAMES = ["yes", "no", "on", "off", "y", "n", "null", "true", "false", "inf", "nan"]

DESCRIPTIONS = [
    "first line\nsecond line", "ends with a break\n", "ends with two breaks\n\n",
    "\nstarts with a break", "  indented first line\nsecond", "trailing spaces  \nnext",
    "a\n\nblank line between", "carriage\rreturn", "tab\tand\nbreak", " ".join(["word"] * 40),
    "「引用」と ‏עברית‏ mixed ⟨RTL⟩ 🚀\nsecond line",
]

# U+2028 and U+2029 break lines in YAML 1.1 but are ordinary characters in
# YAML 1.2. python3-yaml escapes them (\L, \P) in double quotes, but in any
# other style it writes them raw, followed by a line break's indentation,
# which YAML 1.2 reads as part of the text. So styles that write them raw
# leave them out, the `%YAML 1.1` one too: under that directive libfyaml
# takes them for line breaks, as python3-yaml means them, but the value it
# then gives ends in as many stray bytes as the indentation had.
SEPARATORS = ["line\u2028separator", "paragraph\u2029separator"]

THRESHOLDS = [
    0, 0.0, -0.0, 5e-324, 2.2250738585072014e-308, 0.1, 1 / 3, 12345, 1e16,
    1.7976931348623157e308, 2**53 + 1, 2**64, 123456789012345678901234567890, 10**308,
]
TIMEOUTS = [1, 2**64 - 1, None, 600]


def budget(id, command, *, measure="elapsed", unit="seconds", direction="max", threshold=5,
           **optional):
    # Keeps `command` itself, where conftest's budget() copies it: a list
    # used twice must stay one object for the emitter to alias it.
    return {"id": id, "measure": measure, "command": command, "unit": unit,
            "direction": direction, "threshold": threshold, **optional}


def documents(separators):
    """Three documents: odd text wherever text may go, texts that look like
    other values, and numbers at the edges of what the format takes. A list
    used in several places is one Python object, so the emitter writes an
    anchor where it is first used and aliases elsewhere."""
    texts = ODD_TEXTS + (SEPARATORS if separators else [])
    descriptions = texts + DESCRIPTIONS
    shared_command = PRINT_ARGV + ["shared", "  a b  ", "#x", "*y"]
    shared_labels = ["ci", "nightly", "yes"]
    probe = {"labels": ["probe"], "threshold": 60}

    text = {
        "schema_version": 1,
        "conditions": [{"name": "argv", "command": PRINT_ARGV + texts},
                       {"name": "shared", "command": shared_command}],
        "budgets": [budget("text-probe", ["true"], **probe)] + [
            budget(f"text-{n}", ["printf", "%s", value], description=value,
                   labels=shared_labels)
            for n, value in enumerate(descriptions)
        ] + [budget("text-shared", shared_command, labels=shared_labels)],
    }
    lookalikes = {
        "schema_version": 1,
        "conditions": [{"name": name, "command": PRINT_ARGV + LOOKALIKES[n::3]}
                       for n, name in enumerate(["null", "true", "yes"])],
        "budgets": [budget("look-probe", ["true"], **probe)] + [
            budget(name, ["echo", *LOOKALIKES], measure="reported", unit=name,
                   direction="min", description=LOOKALIKES[n],
                   labels=[other for other in LOOKALIKE_NAMES if other != name])
            for n, name in enumerate(LOOKALIKE_NAMES)
        ] + [budget(f"look-{n}", [value], description=value)
             for n, value in enumerate(LOOKALIKES)],
    }
    numbers = {
        "schema_version": 1,
        "budgets": [budget("number-probe", ["true"], **probe)] + [
            budget(f"number-{n}", shared_command, measure=("elapsed", "reported")[n % 2],
                   unit=("seconds", "kb/s")[n % 2], direction=("max", "min")[n % 3 % 2],
                   threshold=threshold, timeout_seconds=TIMEOUTS[n % len(TIMEOUTS)],
                   description=None)
            for n, threshold in enumerate(THRESHOLDS)
        ],
    }
    return {"text.yaml": text, "lookalikes.yaml": lookalikes, "numbers.yaml": numbers}


def listed(budget):
    """How `list --json` shows a budget of the Python data."""
    return {"description": budget.get("description"), "labels": budget.get("labels", []),
            "timeout_seconds": budget.get("timeout_seconds"), **budget,
            "threshold": float(budget["threshold"])}


STYLES = {
    "block": {},
    "flow": {"default_flow_style": True},
    "double-quoted": {"default_style": '"'},
    "single-quoted": {"default_style": "'"},
    "literal": {"default_style": "|"},
    "folded": {"default_style": ">"},
    "canonical": {"canonical": True},
    "canonical-own-tag-handle": {"canonical": True, "tags": {"!y!": "tag:yaml.org,2002:"}},
    "document-markers": {"explicit_start": True, "explicit_end": True},
    "directives": {"version": (1, 1), "tags": {"!e!": "tag:example.com,2000:"}},
    "narrow": {"width": 12},
    "narrow-flow": {"width": 12, "default_flow_style": True},
    "narrow-double-quoted": {"width": 12, "default_style": '"'},
    "indent-9": {"indent": 9},
    "crlf": {"line_break": "\r\n"},
    "cr": {"line_break": "\r"},
    "unsorted": {"sort_keys": False},
}

DUMPERS = {"python": yaml.Dumper}
if yaml.__with_libyaml__:
    DUMPERS["libyaml"] = yaml.CDumper

def cases():
    for dumper_name, dumper in DUMPERS.items():
        for style, options in STYLES.items():
            # libyaml's emitter tags a number it quotes with `!` only: a
            # string (see the test after this one).
            if dumper is yaml.CDumper and "default_style" in options:
                continue
            for allow_unicode in (False, True):
                yield pytest.param(dumper, {**options, "allow_unicode": allow_unicode},
                                   id=f"{dumper_name}-{style}-{'utf8' if allow_unicode else 'ascii'}")


def writes_separators_raw(options):
    return (options["allow_unicode"] and not options.get("canonical")
            and options.get("default_style") != '"')


@pytest.mark.parametrize("dumper, options", cases())
def test_every_style_reads_as_the_data(tmp_path, dumper, options):
    docs = documents(separators=not writes_separators_raw(options))
    for name, data in docs.items():
        text = yaml.dump(data, Dumper=dumper, **options)
        (tmp_path / name).write_bytes(text.encode("utf-8"))

    run = run_tallyrig("list", "--json", *docs, cwd=tmp_path)
    assert run.status == 0, run
    read = {name: [] for name in docs}
    for listed_budget in json.loads(run.stdout)["budgets"]:
        read[listed_budget.pop("file")].append(listed_budget)
    assert read == {name: [listed(b) for b in data["budgets"]] for name, data in docs.items()}

    run = run_tallyrig("check", "--json", "--label", "probe", *docs, cwd=tmp_path)
    assert run.status == 0, run
    recorded = {result["file"]: {name: json.loads(value)
                                 for name, value in result["host"]["conditions"].items()}
                for result in json.loads(run.stdout)["results"]}
    assert recorded == {name: {c["name"]: c["command"][len(PRINT_ARGV):]
                               for c in data.get("conditions", [])}
                        for name, data in docs.items()}


@pytest.mark.skipif(not yaml.__with_libyaml__, reason="python3-yaml is built without libyaml")
@pytest.mark.parametrize("style", ['"', "'", "|", ">"])
def test_a_number_tagged_only_with_the_non_specific_tag_is_a_string(tmp_path, style):
    # libyaml's emitter writes `! "1"` for a number in a quoted or block
    # style. YAML makes such a scalar a string; python3-yaml's own loader
    # reads it by its text instead, so the dump looks right there.
    data = documents(separators=True)["numbers.yaml"]
    text = yaml.dump(data, Dumper=yaml.CDumper, default_style=style)
    (tmp_path / "budgets.yaml").write_text(text)
    run = run_tallyrig("list", "--json", cwd=tmp_path)
    assert run.status == 2, run
    assert 'budgets.yaml: budgets[0].threshold: invalid type: string "60", expected f64' \
        in run.stderr, run
