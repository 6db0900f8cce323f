"""The pre-commit hook the project offers (.pre-commit-hooks.yaml) and the two
configurations docs/ci.md gives for it, run by Debian's pre-commit in a scratch
repository with the binary under test as `tallyrig` on PATH: an invalid
budgets file stops the commit with tallyrig's messages, a valid one passes.

pre-commit reads the hook file from a git repository: `try-repo` on a working
tree takes the committed and staged files (a new, never added hook file is not
seen), and a configuration names a revision."""

import os
import subprocess

import pytest
import yaml

from conftest import BINARY, SOURCE_ROOT
from test_docs import marked_blocks

VALID = """schema_version: 1
budgets:
  - id: quick
    measure: elapsed
    command: ["true"]
    unit: seconds
    direction: max
    threshold: 60
"""
# Two problems on two lines, both named in the output.
INVALID = VALID.replace("id: quick", "id: Quick").replace("threshold: 60", "threshold: -1")
PROBLEMS = ['budgets[0].id: "Quick" does not match', "budgets[0].threshold: must be a finite, non-negative number"]


def project_revision():
    """The commit of the source tree, when it is a git checkout whose commit holds the hook file."""
    done = subprocess.run(["git", "-C", str(SOURCE_ROOT), "rev-parse", "HEAD"], capture_output=True, text=True)
    if done.returncode != 0:
        pytest.skip("the source tree is not a git checkout, and pre-commit reads hooks from one")
    held = subprocess.run(["git", "-C", str(SOURCE_ROOT), "cat-file", "-e", "HEAD:.pre-commit-hooks.yaml"])
    assert held.returncode == 0, "the hook file is not committed"
    return done.stdout.strip()


@pytest.fixture
def repository(tmp_path):
    """A scratch git repository, and the environment of a person committing in it."""
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    (bin_dir / "tallyrig").symlink_to(BINARY)
    home = tmp_path / "home"
    home.mkdir()
    env = {**os.environ, "PATH": f"{bin_dir}{os.pathsep}/usr/bin:/bin", "HOME": str(home),
           "PRE_COMMIT_HOME": str(tmp_path / "cache"), "GIT_CONFIG_NOSYSTEM": "1",
           "GIT_AUTHOR_NAME": "t", "GIT_AUTHOR_EMAIL": "t@localhost",
           "GIT_COMMITTER_NAME": "t", "GIT_COMMITTER_EMAIL": "t@localhost"}
    repo = tmp_path / "repo"
    repo.mkdir()

    def run(*argv):
        return subprocess.run(argv, cwd=repo, env=env, capture_output=True, text=True, timeout=300)

    assert run("git", "init", "-q").returncode == 0
    return repo, run


def add(repo, run, files):
    for name, text in files.items():
        (repo / name).parent.mkdir(parents=True, exist_ok=True)
        (repo / name).write_text(text)
    assert run("git", "add", "-A").returncode == 0


def ci_page_config(name):
    """A configuration from ci.md; one that names the tallyrig repository names this checkout."""
    language, body = marked_blocks("ci.md", "file")[name]
    assert language == "yaml"
    config = yaml.safe_load(body)
    for repo in config["repos"]:
        if repo["repo"] != "local":
            repo["repo"], repo["rev"] = str(SOURCE_ROOT), project_revision()
    return yaml.safe_dump(config)


# Commits and whether pre-commit lets them through: (files staged, passes, problems shown).
COMMITS = [
    ({"sub/deeper/budgets.yaml": INVALID}, False, PROBLEMS),
    ({"sub/deeper/budgets.yaml": VALID}, True, []),
    # Ids are unique across the files one run loads.
    ({"a/budgets.yaml": VALID, "b/budgets.yaml": VALID}, False, ['"quick" is already registered by a/budgets.yaml']),
    # Only files named budgets.yaml are the hook's.
    ({"notes/other.yaml": INVALID}, True, []),
]


@pytest.mark.parametrize("config", [".pre-commit-config.yaml", "local/.pre-commit-config.yaml"])
def test_ci_page_hook_stops_a_commit_of_an_invalid_budgets_file(config, repository):
    repo, run = repository
    add(repo, run, {".pre-commit-config.yaml": ci_page_config(config)})
    installed = run("pre-commit", "install")
    assert installed.returncode == 0, installed
    assert run("git", "commit", "-q", "-m", "config").returncode == 0
    for files, passes, problems in COMMITS:
        add(repo, run, files)
        committed = run("git", "commit", "-m", "budgets")
        assert (committed.returncode == 0) == passes, (files, committed)
        for problem in problems:
            assert problem in committed.stdout + committed.stderr, committed
        if not passes:
            assert run("git", "reset", "-q", "--hard", "HEAD").returncode == 0
            assert run("git", "clean", "-qfd").returncode == 0


def test_try_repo_runs_the_hook_from_the_project(repository):
    project_revision()
    repo, run = repository
    add(repo, run, {"sub/budgets.yaml": INVALID})
    tried = run("pre-commit", "try-repo", str(SOURCE_ROOT), "tallyrig-validate")
    assert tried.returncode == 1, tried
    for problem in PROBLEMS:
        assert problem in tried.stdout, tried
    add(repo, run, {"sub/budgets.yaml": VALID})
    tried = run("pre-commit", "try-repo", str(SOURCE_ROOT), "tallyrig-validate")
    assert tried.returncode == 0 and "tallyrig validate" in tried.stdout and "Passed" in tried.stdout, tried
