"""Recursive discovery as a user meets it through `tallyrig validate --recursive`:
the default directory, displays of found files, .gitignore, and the errors of a
search. A found file's display shows in the problem line of an invalid file."""

import os

from conftest import unprivileged

INVALID = "schema_version: 2\nbudgets: []\n"
NEXT_FIX_ONE = "next: fix the problem above, then re-run; nothing was measured"


def budgets(budget_id: str) -> str:
    return (
        "schema_version: 1\n"
        "budgets:\n"
        f"  - id: {budget_id}\n"
        "    measure: elapsed\n"
        '    command: ["true"]\n'
        "    unit: seconds\n"
        "    direction: max\n"
        "    threshold: 5\n"
    )


def unsupported(display: str) -> str:
    return f"{display}: schema_version: unsupported version 2; this tallyrig reads version 1"


def test_no_path_searches_the_current_directory(tallyrig, write, tmp_path):
    write("budgets.yaml", budgets("top"))
    write("sub/budgets.yaml", budgets("sub"))
    write(".hidden/budgets.yaml", budgets("hidden"))
    write("sub/Budgets.yaml", INVALID)  # not collected: the name is case-sensitive
    write(".git/budgets.yaml", INVALID)  # entries named .git are skipped
    run = tallyrig("validate", "--recursive", cwd=tmp_path)
    assert (run.status, run.stdout) == (0, "valid: 3 budget(s) in 3 file(s)\n")
    # Passed over, but named (test_notices has the near misses in full).
    assert run.stderr == ("tallyrig: sub/Budgets.yaml is not read: --recursive reads only files "
                          "named budgets.yaml; move its budgets into sub/budgets.yaml\n")


def test_displays_are_relative_to_the_searched_directory_as_named(tallyrig, write, tmp_path):
    write("budgets.yaml", INVALID)
    write("dir/sub/budgets.yaml", INVALID)
    write("dir/budgets.yaml", budgets("b1"))
    run = tallyrig("validate", "--recursive", cwd=tmp_path)
    assert run.status == 2
    assert run.stderr == (
        f"tallyrig: {unsupported('budgets.yaml')}\n{unsupported('dir/sub/budgets.yaml')}\n"
        "next: fix the problems above, then re-run; nothing was measured\n"
    )
    run = tallyrig("validate", "--recursive", "dir/", cwd=tmp_path)
    assert run.stderr == f"tallyrig: {unsupported('dir/sub/budgets.yaml')}\n{NEXT_FIX_ONE}\n"


def test_gitignored_files_and_directories_are_not_found(tallyrig, write, tmp_path):
    write(".gitignore", "build/\n/generated/**\n!/generated/budgets.yaml\n")
    write("build/budgets.yaml", INVALID)
    write("generated/deeper/budgets.yaml", INVALID)
    write("generated/budgets.yaml", budgets("gen"))
    write("app/.gitignore", "budgets.yaml\n")
    write("app/budgets.yaml", INVALID)
    write("app/keep/.gitignore", "!budgets.yaml\n")
    write("app/keep/budgets.yaml", budgets("keep"))
    run = tallyrig("validate", "--recursive", cwd=tmp_path)
    assert (run.status, run.stdout, run.stderr) == (0, "valid: 2 budget(s) in 2 file(s)\n", "")


def test_a_missing_second_path_fails_with_its_own_message_alone(tallyrig, write, tmp_path):
    write("dir/budgets.yaml", INVALID)
    run = tallyrig("validate", "--recursive", "dir", "missing", cwd=tmp_path)
    assert run.status == 2
    assert run.stderr == (
        "tallyrig: missing: no such file or directory\n"
        "next: name an existing budgets.yaml, or a directory together with --recursive\n"
    )


def test_a_directory_name_that_is_not_utf8_displays_with_replacement(tallyrig, tmp_path):
    directory = os.path.join(os.fsencode(tmp_path), b"d\xff")
    os.mkdir(directory)
    with open(os.path.join(directory, b"budgets.yaml"), "w") as file:
        file.write(INVALID)
    for args, display in [((), "d\ufffd/budgets.yaml"), ((b"d\xff",), "d\ufffd/budgets.yaml"),
                          ((b"./d\xff/",), "./d\ufffd/budgets.yaml")]:
        run = tallyrig("validate", "--recursive", *args, cwd=tmp_path)
        assert (run.status, run.stderr) == (2, f"tallyrig: {unsupported(display)}\n{NEXT_FIX_ONE}\n")


def test_an_unreadable_directory_gives_a_cannot_search_line_and_others_are_searched(tallyrig, shared_dir):
    # As root, opening the locked directory would succeed: the search runs as
    # an unprivileged user so that the permission really stops it.
    def write(relative, text):
        path = shared_dir / relative
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
        path.chmod(0o644)

    write("work/a/sub/locked/budgets.yaml", budgets("locked"))
    write("work/a/budgets.yaml", budgets("a"))
    write("work/b/budgets.yaml", INVALID)
    for directory, _, _ in os.walk(shared_dir / "work"):
        os.chmod(directory, 0o755)
    (shared_dir / "work/a/sub/locked").chmod(0)
    run = tallyrig("validate", "--recursive", "a", "b", cwd=shared_dir / "work", user=unprivileged())
    assert run.status == 2
    assert run.stderr == (
        "tallyrig: a: cannot search: cannot open a/sub/locked: Permission denied (os error 13)\n"
        + NEXT_FIX_ONE + "\n"
    )
