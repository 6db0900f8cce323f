"""What keeps a gate from passing silently, end to end: the notice of a
selection that kept nothing, of a label value that can never match or that
no loaded budget carries, of an id --exclude-label drops, of a file a --recursive search passed over for its
name; and the "did you mean" of a mistyped subcommand or option. Each notice
is on standard error alone: standard output and the status are exactly what
they are without it, which every case checks against the run without the
noticed word, or against the known empty report."""

import re

import pytest

from conftest import budget, budgets_yaml, run_tallyrig, writes

PATTERN = "^[a-z][a-z0-9-]*$"
EMPTY_CHECK_JSON = '{\n  "schema_version": 1,\n  "results": []\n}\n'
EMPTY_LIST_JSON = '{\n  "schema_version": 1,\n  "budgets": []\n}\n'

# Reported budgets with fixed values, so that two checks print the same verdicts.
BUDGETS = budgets_yaml([
    budget("compile-time", writes('{"value": 10}'), "reported", labels=["build", "slow"]),
    budget("binary-size", writes('{"value": 20}'), "reported", labels=["size"]),
    budget("unit-tests", writes('{"value": 30}'), "reported", labels=["tests"]),
])


def never(option, value, advice):
    return f"{option} {value} can never match a label, as labels match {PATTERN}; {advice}"


SEVERAL = "to select several labels, repeat the option"
LOADED = "no budget selected: 3 budgets loaded from 1 file"

# args; what stdout must equal: the stdout of the run with these args instead
# (a list of words), or a literal text; the status; the notice lines.
SELECTION_CASES = [
    (["check", "--label", "size,tests"], "", 0,
     [f"{LOADED}, and " + never("--label", "size,tests",
                                f"{SEVERAL}: --label size --label tests")]),
    (["check", "--label", "Size"], "", 0,
     [f"{LOADED}, and " + never("--label", "Size", "write --label size, and to select several "
                                "labels, repeat the option, for example --label size "
                                "--label tests")]),
    (["check", "--label", "typo"], "", 0, [f"{LOADED}, and --label typo kept none of them"]),
    (["check", "--json", "--label", "typo"], EMPTY_CHECK_JSON, 0,
     [f"{LOADED}, and --label typo kept none of them"]),
    (["check", "--id", "compile-time", "--exclude-label", "slow"], "", 0,
     [f"{LOADED}, 1 named with --id, and --exclude-label slow dropped compile-time, which --id "
      "names"]),
    (["check", "--label", "build", "--exclude-label", "slow"], "", 0,
     [f"{LOADED}, 1 kept by --label build, and --exclude-label slow dropped it"]),
    (["list", "--label", "size,tests"], "", 0,
     [f"{LOADED}, and " + never("--label", "size,tests",
                                f"{SEVERAL}: --label size --label tests")]),
    (["list", "--json", "--label", "size, tests"], EMPTY_LIST_JSON, 0,
     [f"{LOADED}, and " + never("--label", '"size, tests"',
                                f"{SEVERAL}: --label size --label tests")]),
    (["list", "--label", "typo", "--label", "Size"], "", 0,
     [f"{LOADED}, and --label typo --label Size kept none of them; "
      + never("--label", "Size", "write --label size, and to select several labels, repeat the "
              "option, for example --label size --label tests")]),
    # The selection is not empty: a value that can never match is still named,
    # and a budget named with --id that --exclude-label drops.
    (["list", "--label", "size", "--label", "Tests"], ["list", "--label", "size"], 0,
     [never("--label", "Tests", "write --label tests, and to select several labels, repeat the "
            "option, for example --label size --label tests")]),
    (["list", "--json", "--exclude-label", "Slow"], ["list", "--json"], 0,
     [never("--exclude-label", "Slow", "write --exclude-label slow, and to drop several labels, "
            "repeat the option, for example --exclude-label slow --exclude-label flaky")]),
    (["list", "--id", "compile-time", "--id", "binary-size", "--exclude-label", "slow"],
     ["list", "--id", "binary-size"], 0, ["--exclude-label slow drops compile-time, which --id names"]),
    (["check", "--label", "size", "--label", "my_label"], ["check", "--label", "size"], 0,
     [never("--label", "my_label", f"{SEVERAL}, for example --label size --label tests")]),
    # A --label no loaded budget carries drops its share unseen: it is named,
    # with the nearest label the budgets carry. An --exclude-label is not.
    (["check", "--label", "tets"], "", 0,
     [f"{LOADED}, and --label tets kept none of them; did you mean --label tests?"]),
    (["list", "--label", "szie", "--label", "tets"], "", 0,
     [f"{LOADED}, and --label szie --label tets kept none of them; for --label szie, did you "
      "mean --label size?; for --label tets, did you mean --label tests?"]),
    (["list", "--label", "size", "--label", "tets"], ["list", "--label", "size"], 0,
     ["no loaded budget carries --label tets; did you mean --label tests?"]),
    (["list", "--json", "--label", "size", "--label", "gpu"], ["list", "--json", "--label", "size"], 0,
     ["no loaded budget carries --label gpu"]),
    (["list", "--exclude-label", "flaky"], ["list"], 0, []),
    # What selects as it should says nothing.
    (["list", "--label", "size", "--label", "tests"], ["list", "--exclude-label", "build"], 0, []),
    (["check", "--label", "size"], ["check", "--id", "binary-size"], 0, []),
]


def host_masked(text):
    """A check report with the host part of each line cut, which differs between runs."""
    return re.sub(r"; host: .*", "; host: ...", text)


@pytest.mark.parametrize("args, stdout, status, notices", SELECTION_CASES,
                         ids=[" ".join(case[0]) for case in SELECTION_CASES])
def test_a_selection_that_drops_what_was_asked_for_says_so_on_stderr_alone(
        args, stdout, status, notices, write, tmp_path):
    write("budgets.yaml", BUDGETS)
    run = run_tallyrig(*args, cwd=tmp_path)
    if isinstance(stdout, list):
        without = run_tallyrig(*stdout, cwd=tmp_path)
        assert without.stderr == "", without
        assert without.stdout != "", without
        stdout = without.stdout
    assert host_masked(run.stdout) == host_masked(stdout), run
    assert run.status == status, run
    assert run.stderr == "".join(f"tallyrig: {line}\n" for line in notices), run


NEAR_MISS = "is not read: --recursive reads only files named budgets.yaml"
ONE = budgets_yaml([budget("one", writes('{"value": 1}'), "reported")])
TWO = budgets_yaml([budget("two", writes('{"value": 2}'), "reported")])

# files to write; the directory to run in; args; what stdout must equal (as
# above); the status; the notice lines.
NEAR_MISS_CASES = [
    ({"a/budgets.yml": ONE, "b/Budgets.yaml": TWO}, ".", ["check", "--recursive"], "", 0,
     [f"a/budgets.yml {NEAR_MISS}; rename it to budgets.yaml",
      f"b/Budgets.yaml {NEAR_MISS}; rename it to budgets.yaml",
      "no budget selected: no file named budgets.yaml was found"]),
    ({"a/budgets.yml": ONE, "b/Budgets.yaml": TWO}, ".", ["check", "--recursive", "--json"],
     EMPTY_CHECK_JSON, 0,
     [f"a/budgets.yml {NEAR_MISS}; rename it to budgets.yaml",
      f"b/Budgets.yaml {NEAR_MISS}; rename it to budgets.yaml",
      "no budget selected: no file named budgets.yaml was found"]),
    # Shown as the tool shows paths: the searched directory as named, then the file.
    ({"repo/perf/BUDGETS.YML": ONE}, "repo/perf", ["list", "--recursive", "../perf"], "", 0,
     [f"../perf/BUDGETS.YML {NEAR_MISS}; rename it to budgets.yaml",
      "no budget selected: no file named budgets.yaml was found"]),
    ({"budgets.YAML": ONE}, ".", ["validate", "--recursive"], "valid: 0 budget(s) in 0 file(s)\n",
     0, [f"budgets.YAML {NEAR_MISS}; rename it to budgets.yaml"]),
    # Beside a budgets.yaml that is read, and under .gitignore (not named).
    ({"budgets.yaml": TWO, "sub/budgets.yaml": ONE, "sub/budgets.yml": TWO,
      "skipped/budgets.yml": ONE, ".gitignore": "skipped/\n"}, ".",
     ["list", "--recursive"], ["list", "budgets.yaml", "sub/budgets.yaml"], 0,
     [f"sub/budgets.yml {NEAR_MISS}; move its budgets into sub/budgets.yaml"]),
    # An unknown id may live in the file passed over: the notice comes first.
    ({"budgets.yaml": TWO, "sub/budgets.yml": ONE}, ".", ["check", "--recursive", "--id", "one"],
     "", 2,
     [f"sub/budgets.yml {NEAR_MISS}; rename it to budgets.yaml", "no budget has the id one",
      "next: run `tallyrig list` to see the registered ids, then re-run with one of them"]),
    # A file named on the command line is read whatever its name.
    ({"budgets.yml": ONE}, ".", ["list", "budgets.yml"],
     "one (budgets.yml): reported max 60 count\n", 0, []),
]


@pytest.mark.parametrize("files, where, args, stdout, status, notices", NEAR_MISS_CASES,
                         ids=[" ".join(case[2]) + " in " + ",".join(case[0])
                              for case in NEAR_MISS_CASES])
def test_a_recursive_search_names_the_files_it_passed_over_for_their_name(
        files, where, args, stdout, status, notices, write, tmp_path):
    for relative, text in files.items():
        write(relative, text)
    run = run_tallyrig(*args, cwd=tmp_path / where)
    if isinstance(stdout, list):
        without = run_tallyrig(*stdout, cwd=tmp_path / where)
        assert (without.status, without.stderr) == (0, ""), without
        stdout = without.stdout
    assert run.stdout == stdout, run
    assert run.status == status, run
    assert run.stderr.splitlines() == [
        line if line.startswith("next: ") else f"tallyrig: {line}" for line in notices], run


TOOL_USAGE = "Usage: tallyrig [OPTIONS] <COMMAND>\nnext: run `tallyrig --help` to see what it accepts\n"


def command_usage(name):
    return (f"Usage: tallyrig {name} [OPTIONS] [PATH]...\n"
            f"next: run `tallyrig {name} --help` to see what it accepts\n")


UNEXPECTED = "tallyrig: The following argument was not expected: "

# args; the whole of stderr. Stdout stays empty and the status is 2, as for
# any usage error; a word with nothing near it gets no suggestion.
SUGGESTION_CASES = [
    (["chek"], "tallyrig: unrecognized subcommand 'chek'; did you mean 'check'?\n" + TOOL_USAGE),
    (["valdiate", "--recursive"],
     "tallyrig: unrecognized subcommand 'valdiate'; did you mean 'validate'?\n" + TOOL_USAGE),
    (["help", "lsit"], "tallyrig: unrecognized subcommand 'lsit'; did you mean 'list'?\n" + TOOL_USAGE),
    (["deploy"], "tallyrig: unrecognized subcommand 'deploy'\n" + TOOL_USAGE),
    (["check", "--lable", "x"], f"{UNEXPECTED}--lable; did you mean '--label'?\n"
     + command_usage("check")),
    (["check", "--lable=x"], f"{UNEXPECTED}--lable=x; did you mean '--label'?\n"
     + command_usage("check")),
    (["list", "--exclude-labels", "slow"],
     f"{UNEXPECTED}--exclude-labels; did you mean '--exclude-label'?\n" + command_usage("list")),
    (["validate", "--recursiv"], f"{UNEXPECTED}--recursiv; did you mean '--recursive'?\n"
     + command_usage("validate")),
    # Only what the subcommand accepts is offered.
    (["validate", "--label", "x"], f"{UNEXPECTED}--label\n" + command_usage("validate")),
    (["list", "--j"], f"{UNEXPECTED}--j\n" + command_usage("list")),
]


@pytest.mark.parametrize("args, stderr", SUGGESTION_CASES,
                         ids=[" ".join(case[0]) for case in SUGGESTION_CASES])
def test_a_mistyped_word_is_answered_with_the_nearest_known_one(args, stderr, write, tmp_path):
    write("budgets.yaml", BUDGETS)
    run = run_tallyrig(*args, cwd=tmp_path)
    assert (run.status, run.stdout, run.stderr) == (2, "", stderr)
