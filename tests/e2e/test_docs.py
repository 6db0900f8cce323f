"""The user documentation in docs/, held to the binary it describes.

The pages mark the snippets that these tests run with an HTML comment (invisible
when the page is rendered) on the line right before a fenced block:

- `<!-- file: DIR/NAME -->`: the block is the whole content of the file DIR/NAME.
  A block fenced as ```sh is a script and is made executable.
- `<!-- transcript: NAME -->`: a console block. Lines beginning "$ " are commands,
  run in order by one bash process; the other lines are what they print on standard
  output. A text-report line ("budget ID: ...; host: ...") is matched by its shape
  where values vary from run to run (see `report_line_pattern`); every other line
  must match exactly.
- `<!-- command: NAME -->`: a shell block the page tells the reader to run.
- `<!-- shown: NAME -->`: output the page shows for a file block, checked by
  its own test where it depends on the machine.

Every command runs with a `tallyrig` that is the binary under test first on PATH,
and with TMPDIR inside the test's own directory.
"""

import json
import os
import re
import shutil
import subprocess

import jsonschema
import pytest
import yaml

from conftest import BINARY, EXAMPLES, MEASURE_BINARY, SOURCE_ROOT, budgets_yaml, reported, run_tallyrig, writes
from schema_clients import node_env

DOCS = SOURCE_ROOT / "docs"
PAGES = ["budgets-file.md", "ci.md", "commands.md", "development.md", "editor.md"]

MARKED_BLOCK = re.compile(r"^<!-- (file|transcript|command|shown): (\S+) -->\n```(\w*)\n(.*?)^```$",
                          re.MULTILINE | re.DOTALL)


def marked_blocks(page: str, kind: str) -> dict:
    """The blocks of one kind on a page, by name: {name: (fence language, body)}."""
    blocks = {}
    for found_kind, name, language, body in MARKED_BLOCK.findall((DOCS / page).read_text()):
        if found_kind == kind:
            assert name not in blocks, f"{page}: {kind} {name} is marked twice"
            blocks[name] = (language, body)
    return blocks


def schema_bundle() -> dict:
    run = run_tallyrig("schema")
    assert run.status == 0, run
    return json.loads(run.stdout)


@pytest.fixture
def shell_env(tmp_path):
    """The environment of a reader's shell: the binary under test is `tallyrig` on PATH."""
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    (bin_dir / "tallyrig").symlink_to(BINARY)
    (bin_dir / "tallyrig-measure").symlink_to(MEASURE_BINARY)
    (tmp_path / "tmp").mkdir()
    return {**os.environ, "PATH": f"{bin_dir}{os.pathsep}{os.environ['PATH']}", "TMPDIR": str(tmp_path / "tmp")}


def run_shell(argv, cwd, env) -> subprocess.CompletedProcess:
    return subprocess.run(argv, cwd=cwd, env=env, capture_output=True, text=True, timeout=120)


def redirect_target(command: str) -> str:
    """The file a one-line shell command redirects its standard output into."""
    return re.fullmatch(r"[^>]*>\s*(\S+).*", command.strip())[1]


# --- transcripts ---------------------------------------------------------------------

NUMBER = r"-?\d+(?:\.\d+)?"
REPORT_LINE = re.compile(r"budget (?P<id>\S+): (?P<outcome>.*); host: load=\S+/\d+ mem_available=\S+MiB"
                         r"(?P<conditions>(?: [a-z][a-z0-9_]*=\S*)*)")


def report_line_pattern(shown_line: str, stable: bool) -> re.Pattern:
    """The lines of a text report shaped like `shown_line`. The load, the memory and the
    condition values depend on the machine and match anything of their form; so do the
    numbers of the outcome unless `stable`. Ids, units, verdict words, condition names
    and the punctuation must be as shown."""
    shown = REPORT_LINE.fullmatch(shown_line)
    assert shown, f"the page shows a report line of an unknown shape: {shown_line}"
    if stable:
        outcome = re.escape(shown["outcome"])
    else:
        parts = re.split(f"({NUMBER})", shown["outcome"])
        outcome = "".join(NUMBER if index % 2 else re.escape(part) for index, part in enumerate(parts))
    conditions = "".join(rf" {name}=\S*" for name in re.findall(r" ([a-z][a-z0-9_]*)=", shown["conditions"]))
    return re.compile(rf"budget {re.escape(shown['id'])}: {outcome}; host: "
                      rf"load=(?:{NUMBER}|unknown)/\d+ mem_available=(?:\d+|unknown)MiB{conditions}")


def check_transcript(body: str, cwd, env, stable_ids=frozenset()):
    """Runs a transcript's commands and compares standard output with the lines shown.
    Report lines of budgets in `stable_ids` must show their outcome exactly."""
    lines = body.splitlines()
    commands = [line[2:] for line in lines if line.startswith("$ ")]
    shown = [line for line in lines if not line.startswith("$ ")]
    done = run_shell(["bash", "-c", "\n".join(commands)], cwd, env)
    printed = done.stdout.splitlines()
    assert len(printed) == len(shown), f"printed:\n{done.stdout}\nshown:\n{chr(10).join(shown)}\nstderr:\n{done.stderr}"
    for want, got in zip(shown, printed):
        report = REPORT_LINE.fullmatch(want)
        if report:
            assert report_line_pattern(want, report["id"] in stable_ids).fullmatch(got), f"shown: {want}\nprinted: {got}"
        else:
            assert got == want, f"stderr:\n{done.stderr}"


# --- budgets-file.md -------------------------------------------------------------------

# The examples on budgets-file.md: the directory the page puts them in, the measure
# their budgets use, and whether a transcript shows them running.
BUDGETS_FILE_EXAMPLES = [
    ("complete", "elapsed", False),
    ("elapsed", "elapsed", True),
    ("reported", "reported", True),
    ("measured", "reported", True),
]


@pytest.mark.parametrize("example, measure, has_transcript", BUDGETS_FILE_EXAMPLES,
                         ids=[row[0] for row in BUDGETS_FILE_EXAMPLES])
def test_budgets_file_examples_run_as_shown(example, measure, has_transcript, tmp_path, shell_env):
    files = {name: block for name, block in marked_blocks("budgets-file.md", "file").items()
             if name.startswith(f"{example}/")}
    assert f"{example}/budgets.yaml" in files
    for name, (language, body) in files.items():
        path = tmp_path / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(body)
        if language == "sh":
            path.chmod(0o755)

    budgets_file = tmp_path / example / "budgets.yaml"
    measures = {budget["id"]: budget["measure"] for budget in yaml.safe_load(budgets_file.read_text())["budgets"]}
    assert set(measures.values()) == {measure}
    validated = run_tallyrig("validate", budgets_file)
    assert validated.status == 0, validated

    transcripts = marked_blocks("budgets-file.md", "transcript")
    assert (example in transcripts) == has_transcript
    if has_transcript:
        # A reported value is the same on every run: its line must be shown exactly.
        stable = {budget_id for budget_id, kind in measures.items() if kind == "reported"}
        check_transcript(transcripts[example][1], tmp_path, shell_env, stable)
        assert not list((tmp_path / "tmp").glob("tallyrig-result-*")), "a result file was left behind"


def write_example(prefix: str, directory):
    """Writes the page's file blocks under `prefix` into `directory`."""
    for name, (language, body) in marked_blocks("budgets-file.md", "file").items():
        if name.startswith(prefix):
            path = directory / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(body)


def test_a_condition_of_several_lines_makes_the_report_line_several_lines(tmp_path, shell_env):
    write_example("multiline/", tmp_path)
    version = run_shell(["c++", "--version"], tmp_path, shell_env).stdout.strip().splitlines()
    done = run_shell(["tallyrig", "check"], tmp_path / "multiline", shell_env)
    printed = done.stdout.splitlines()
    assert done.returncode == 0, done
    assert printed[0].endswith(f"compiler={version[0]}") and printed[1:] == version[1:]
    shown = marked_blocks("budgets-file.md", "shown")["multiline"][1].splitlines()
    assert len(shown) == len(printed) == 4
    assert REPORT_LINE.fullmatch(shown[0].split(" compiler=")[0])
    # The page's advice: the short form is one line.
    advised = run_shell(["c++", "-dumpfullversion"], tmp_path, shell_env).stdout.strip()
    assert "\n" not in advised and f"prints `{advised}`" in (DOCS / "budgets-file.md").read_text()


def test_budgets_that_need_a_build_run_after_it_as_the_page_says(tmp_path, shell_env):
    write_example("trust/", tmp_path)
    check_transcript(marked_blocks("budgets-file.md", "transcript")["trust"][1], tmp_path, shell_env,
                     stable_ids={"app-size"})
    # Swapped, the size is measured before anything built it: an error, status 3.
    swapped = tmp_path / "swapped"
    swapped.mkdir()
    document = yaml.safe_load((tmp_path / "trust" / "budgets.yaml").read_text())
    document["budgets"].reverse()
    (swapped / "budgets.yaml").write_text(yaml.safe_dump(document))
    done = run_shell(["tallyrig", "check"], swapped, shell_env)
    assert done.returncode == 3 and done.stdout.startswith("budget app-size: error — sh exited"), done
    # Across files, a search orders them by path, name by name as bytes.
    for directory in ["build", "app", ".", "Zeta", "app-web"]:
        (tmp_path / "tree" / directory).mkdir(parents=True, exist_ok=True)
        (tmp_path / "tree" / directory / "budgets.yaml").write_text(
            "schema_version: 1\nbudgets:\n" + budget(f"in-{directory.strip('.').lower() or 'top'}",
                                                      '["true"]', 60))
    listed = run_shell(["tallyrig", "list", "--recursive"], tmp_path / "tree", shell_env).stdout
    assert [line.split(" ")[1] for line in listed.splitlines()] == [
        "(Zeta/budgets.yaml):", "(app/budgets.yaml):", "(app-web/budgets.yaml):", "(budgets.yaml):",
        "(build/budgets.yaml):"]
    assert ("`app/budgets.yaml`, then the top `budgets.yaml`, then\n  `build/budgets.yaml`; upper case "
            "before lower case" in (DOCS / "budgets-file.md").read_text())


def test_budgets_file_page_documents_every_key_and_value():
    root = schema_bundle()["roots"]["budgets-file"]
    defs = root["$defs"]
    keys = set(root["properties"]) | set(defs["Budget"]["properties"]) | set(defs["Condition"]["properties"])
    values = {choice["const"] for name in ("Measure", "Direction") for choice in defs[name]["oneOf"]}
    page = (DOCS / "budgets-file.md").read_text()
    assert sorted(name for name in keys | values if f"`{name}`" not in page) == []


# --- ci.md ----------------------------------------------------------------------------

def github_check(block: str):
    """The argv that runs the step calling `tallyrig check`, and the artifact path it keeps,
    also when the step fails."""
    steps = [step for job in yaml.safe_load(block)["jobs"].values() for step in job["steps"]]
    [check] = [step for step in steps if "tallyrig check" in step.get("run", "")]
    [upload] = [step for step in steps if step.get("uses", "").startswith("actions/upload-artifact@")]
    assert "shell" not in check, "the step runs in GitHub's default shell, bash -e"
    assert upload.get("if") == "always()", "the report must be kept when the job fails"
    return ["bash", "-e", "-c", check["run"]], upload["with"]["path"]


def gitlab_check(block: str):
    [job] = [job for job in yaml.safe_load(block).values()
             if isinstance(job, dict) and any("tallyrig check" in line for line in job.get("script", []))]
    assert job["artifacts"].get("when") == "always", "the report must be kept when the job fails"
    [path] = job["artifacts"]["paths"]
    return ["sh", "-e", "-c", "\n".join(job["script"])], path


def shell_command(block: str):
    """A shell step that redirects the report into a file."""
    return ["bash", "-e", "-c", block], redirect_target(block)


# Each way of gating on ci.md: the marked block that defines it (kind, name, fence
# language), how to get the commands and the artifact from it, and the verdicts it lets
# pass.
GATES = {
    "github": (("file", ".github/workflows/budgets.yml", "yaml"), github_check, {"within"}),
    "gitlab": (("file", ".gitlab-ci.yml", "yaml"), gitlab_check, {"within"}),
    "warn-on-over": (("command", "warn-on-over", "sh"), shell_command, {"within", "over"}),
}


def budget(budget_id, command, threshold):
    return (f"  - id: {budget_id}\n    measure: elapsed\n    command: {command}\n    unit: seconds\n"
            f"    direction: max\n    threshold: {threshold}\n")


# Budgets files for each outcome of a run, and the verdicts the report holds (None: the
# file is invalid and no report is written). A threshold of 0 is always over.
RUN_CASES = {
    "within": ("schema_version: 1\nbudgets:\n" + budget("quick", '["true"]', 60), ["within"]),
    "over": ("schema_version: 1\nbudgets:\n" + budget("quick", '["true"]', 60)
             + budget("slow", '["sleep", "0.05"]', 0), ["within", "over"]),
    "error": ("schema_version: 1\nbudgets:\n" + budget("broken", '["false"]', 60), ["error"]),
    "invalid": ("schema_version: 2\nbudgets: []\n", None),
}


@pytest.mark.parametrize("case", RUN_CASES)
@pytest.mark.parametrize("gate", GATES)
def test_ci_jobs_gate_and_keep_the_report(gate, case, tmp_path, shell_env):
    (kind, name, fence), extract, passing_verdicts = GATES[gate]
    language, body = marked_blocks("ci.md", kind)[name]
    assert language == fence
    argv, artifact = extract(body)

    budgets_text, verdicts = RUN_CASES[case]
    work = tmp_path / "checkout"
    work.mkdir()
    (work / "budgets.yaml").write_text(budgets_text)
    done = run_shell(argv, work, shell_env)

    passes = verdicts is not None and set(verdicts) <= passing_verdicts
    assert (done.returncode == 0) == passes, done
    report = (work / artifact).read_text()
    if verdicts is None:
        assert report == ""
        return
    document = json.loads(report)
    jsonschema.Draft202012Validator(schema_bundle()["roots"]["check-report"]).validate(document)
    assert [result["verdict"] for result in document["results"]] == verdicts


def installed_companions(script: str) -> str:
    """A job's script with the companions run from the source tree, not from where the
    install step unpacked them."""
    return script.replace("$HOME/tallyrig/share/tallyrig/", f"{SOURCE_ROOT / 'integrations'}/")


def gitlab_reports(block: str, work, env):
    """Runs the job's script, then its after_script whatever the script did; answers
    whether the job passed and the files of its reports."""
    [job] = yaml.safe_load(block).values()
    passed = run_shell(["sh", "-e", "-c", "\n".join(job["script"])], work, env).returncode == 0
    for line in job["after_script"]:
        run_shell(["sh", "-c", installed_companions(line)], work, env)
    assert job["artifacts"]["when"] == "always"
    return passed, job["artifacts"]["reports"]


def github_reports(block: str, work, env):
    """Runs the job's steps after the install as GitHub would (later ones under
    always()); answers whether the job passed and the files written."""
    [job] = yaml.safe_load(block)["jobs"].values()
    steps = [step for step in job["steps"] if "run" in step and step.get("name") != "Install tallyrig"]
    env = {**env, "GITHUB_STEP_SUMMARY": str(work / "step-summary.md")}
    passed = True
    for step in steps:
        if passed or step.get("if") == "always()":
            passed &= run_shell(["bash", "-e", "-c", installed_companions(step["run"])], work, env).returncode == 0
    return passed, {"summary": "step-summary.md", "junit": "tallyrig-junit.xml"}


@pytest.mark.parametrize("case", RUN_CASES)
@pytest.mark.parametrize("system", ["gitlab", "github"])
def test_ci_report_jobs_feed_the_readers(system, case, tmp_path, shell_env):
    from junitparser import JUnitXml

    name, run_job = {"gitlab": ("gitlab-reports/.gitlab-ci.yml", gitlab_reports),
                     "github": ("github-reports/.github/workflows/budgets.yml", github_reports)}[system]
    budgets_text, verdicts = RUN_CASES[case]
    work = tmp_path / "checkout"
    work.mkdir()
    (work / "budgets.yaml").write_text(budgets_text)
    passed, reports = run_job(marked_blocks("ci.md", "file")[name][1], work, shell_env)

    assert passed == (verdicts == ["within"])
    written = {kind: (work / path).read_bytes() for kind, path in reports.items()}
    if verdicts is None:
        # No report: the companions refuse the empty file and write nothing.
        assert set(written.values()) == {b""}
        return
    junit = JUnitXml.fromstring(written["junit"])
    assert [case.is_passed for suite in junit for case in suite] == [v == "within" for v in verdicts]
    if "metrics" in written:
        linted = subprocess.run(["promtool", "check", "metrics"], input=written["metrics"], capture_output=True,
                                timeout=60)
        assert linted.returncode == 0 and b"tallyrig_budget_threshold{" in written["metrics"], linted
    if "summary" in written:
        html = subprocess.run(["cmark-gfm", "-e", "table"], input=written["summary"], capture_output=True,
                              timeout=60).stdout.decode()
        assert html.count("<tr>") == 1 + len(verdicts), html


def test_ci_page_reads_the_report_with_jq(tmp_path, shell_env):
    shutil.copytree(EXAMPLES, tmp_path / "examples")
    check_transcript(marked_blocks("ci.md", "transcript")["jq"][1], tmp_path, shell_env)


def shard_budgets(size=10, latency=("true",)):
    """A budgets file with a budget for each share of ci.md's sharded jobs (the labels
    of examples/budgets.yaml), whose verdicts do not depend on the machine."""
    def reported_value(budget_id, labels, value, direction, threshold):
        return (f"  - id: {budget_id}\n    labels: {json.dumps(labels)}\n    measure: reported\n"
                f"    command: [sh, -c, 'echo ''{{\"value\": {value}}}'' > \"$TALLYRIG_RESULT\"']\n"
                f"    unit: count\n    direction: {direction}\n    threshold: {threshold}\n")
    return ("schema_version: 1\nbudgets:\n" + reported_value("compile", ["build", "slow"], 1, "max", 2)
            + reported_value("size", ["size"], size, "max", 20) + reported_value("count", ["docs"], 4, "min", 3)
            + budget("latency", json.dumps(list(latency)), 60))


# Trees for ci.md's sharded jobs, and the report a shard loses before the gate.
SHARD_CASES = {
    "within": (shard_budgets(), None),
    "over": (shard_budgets(size=30), None),
    "error and over": (shard_budgets(size=30, latency=["false"]), None),
    "invalid": ("schema_version: 2\nbudgets: []\n", None),
    "a report lost": (shard_budgets(), "size.json"),
}


def github_matrix(value: str, entry: dict) -> str:
    return re.sub(r"\$\{\{ matrix\.(\w+) \}\}", lambda m: entry[m[1]], value)


def github_sharded(block: str):
    """The shard step of each matrix entry as (argv, env), the gate job's steps after the
    install as (argv, condition), and the folder the reports travel in."""
    jobs = yaml.safe_load(block)["jobs"]
    shard, gate = jobs["shard"], jobs["gate"]
    assert shard["strategy"]["fail-fast"] is False
    assert (gate["needs"], gate["if"]) == ("shard", "${{ !cancelled() }}")
    [check] = [step for step in shard["steps"] if "tallyrig check" in step.get("run", "")]
    [upload] = [step for step in shard["steps"] if step.get("uses", "").startswith("actions/upload-artifact@")]
    [download] = [step for step in gate["steps"] if step.get("uses", "").startswith("actions/download-artifact@")]
    assert upload["if"] == "always()" and "${{ matrix.share }}" in upload["with"]["name"]
    assert download["with"]["pattern"] == "tallyrig-report-*" and download["with"]["merge-multiple"] is True
    assert upload["with"]["path"] == download["with"]["path"]
    shards = [(["bash", "-e", "-c", check["run"]], {name: github_matrix(value, entry)
                                                    for name, value in check["env"].items()})
              for entry in shard["strategy"]["matrix"]["include"]]
    steps = [(["bash", "-e", "-c", installed_companions(step["run"])], step.get("if"))
             for step in gate["steps"] if "run" in step and step.get("name") != "Install tallyrig"]
    return shards, steps, upload["with"]["path"]


def gitlab_sharded(block: str):
    jobs = yaml.safe_load(block)
    shard, gate = jobs["budgets"], jobs["budgets-gate"]
    assert shard["artifacts"]["when"] == "always" and gate["artifacts"]["when"] == "always"
    assert (gate["needs"], gate["when"]) == (["budgets"], "always")
    [folder] = shard["artifacts"]["paths"]
    shards = [(["sh", "-e", "-c", "\n".join(shard["script"])], entry) for entry in shard["parallel"]["matrix"]]
    steps = [(["sh", "-e", "-c", installed_companions("\n".join(gate["script"]))], None),
             *((["sh", "-c", installed_companions(line)], "always()") for line in gate["after_script"])]
    return shards, steps, folder


@pytest.mark.parametrize("case", SHARD_CASES)
@pytest.mark.parametrize("system", ["github", "gitlab"])
def test_ci_sharded_jobs_gate_as_one_check_would(system, case, tmp_path, shell_env):
    name, extract = {"github": ("sharded-github/.github/workflows/budgets.yml", github_sharded),
                     "gitlab": ("sharded-gitlab/.gitlab-ci.yml", gitlab_sharded)}[system]
    shards, gate_steps, folder = extract(marked_blocks("ci.md", "file")[name][1])
    budgets_text, lost = SHARD_CASES[case]
    work = tmp_path / "checkout"
    work.mkdir()
    (work / "budgets.yaml").write_text(budgets_text)
    env = {**shell_env, "GITHUB_STEP_SUMMARY": str(work / "step-summary.md")}

    # Every job runs in the one checkout: what the artifacts bring back to the gate.
    shards_passed = [run_shell(argv, work, {**env, **entry}).returncode == 0 for argv, entry in shards]
    reports = sorted(path.name for path in (work / folder).iterdir())
    if lost:
        (work / folder / lost).unlink()
    passed, gate = True, None
    for argv, condition in gate_steps:
        if passed or condition == "always()":
            done = run_shell(argv, work, env)
            passed &= done.returncode == 0
            gate = gate or done

    whole = run_tallyrig("check", "--recursive", "--json", cwd=work)
    # The unsharded run ends as each tree was made to: the gate is held to something real.
    assert whole.status == {"within": 0, "over": 1, "error and over": 3, "invalid": 2,
                            "a report lost": 0}[case], whole
    assert len(reports) == len(shards) and all(shards_passed) == (case != "invalid"), shards_passed
    if whole.status == 2 or lost:
        assert gate.returncode == 2 and not passed, gate
        assert ("is empty: tallyrig wrote no report" if whole.status == 2 else f"cannot read {folder}{lost}") \
            in gate.stderr, gate
        return
    assert (gate.returncode, passed) == (whole.status, whole.status == 0), gate
    merged = json.loads((work / "tallyrig-report.json").read_text())
    jsonschema.Draft202012Validator(schema_bundle()["roots"]["check-report"]).validate(merged)

    def stable(results):
        return sorted((r["file"], r["id"], r["verdict"], r["actual"] if r["id"] != "latency" else None, r["error"])
                      for r in results)
    assert stable(merged["results"]) == stable(json.loads(whole.stdout)["results"])


def test_ci_page_merges_shards_by_hand(tmp_path, shell_env):
    home = tmp_path / "home"
    (home / "tallyrig/share").mkdir(parents=True)
    (home / "tallyrig/share/tallyrig").symlink_to(SOURCE_ROOT / "integrations")
    shutil.copytree(EXAMPLES, tmp_path / "examples")
    check_transcript(marked_blocks("ci.md", "transcript")["merge"][1], tmp_path, {**shell_env, "HOME": str(home)})


# The comparison with the base branch: GitHub's gh and GitLab's API (through curl) are
# stand-ins on PATH that record what they are asked and keep the comments, the notes
# and the kept artifacts in the directory FAKE_CI.

FAKE_GH = r"""#!/usr/bin/python3
import json, os, shutil, sys
state, args = os.environ["FAKE_CI"], sys.argv[1:]
with open(f"{state}/gh.log", "a") as log:
    log.write(json.dumps(args) + "\n")
comments = json.load(open(f"{state}/comments.json")) if os.path.exists(f"{state}/comments.json") else []
if args[:2] == ["run", "list"]:
    print(4242)
elif args[:3] == ["run", "download", "4242"]:
    folder = args[args.index("--dir") + 1]
    os.makedirs(folder, exist_ok=True)
    shutil.copy(f"{state}/artifacts/{args[args.index('--name') + 1]}/tallyrig-report.json", folder)
elif args[:2] == ["pr", "comment"]:
    body = open(args[args.index("--body-file") + 1]).read()
    if "--edit-last" in args and not comments:
        sys.exit("no comments found for current user")
    if "--edit-last" in args:
        comments[-1] = body
    else:
        comments.append(body)
    json.dump(comments, open(f"{state}/comments.json", "w"))
else:
    sys.exit(f"gh stand-in: unknown command {args}")
"""

GITLAB_API = "https://gitlab.example.com/api/v4"
FAKE_CURL = r"""#!/usr/bin/python3
import json, os, shutil, sys
state, args = os.environ["FAKE_CI"], sys.argv[1:]
with open(f"{state}/curl.log", "a") as log:
    log.write(json.dumps(args) + "\n")
method, headers, output, data, url = "GET", [], None, None, None
words = iter(args)
for word in words:
    if word == "-o":
        output = next(words)
    elif word == "--header":
        headers.append(next(words))
    elif word == "-X":
        method = next(words)
    elif word == "--data-urlencode":
        data = next(words)
    elif word.startswith("https://"):
        url = word
    elif word != "-sSf":
        sys.exit(f"curl stand-in: unknown argument {word}")
project = "https://gitlab.example.com/api/v4/projects/42"
notes = json.load(open(f"{state}/notes.json"))
if url == f"{project}/jobs/artifacts/main/raw/tallyrig-report.json?job=budgets":
    assert headers == ["JOB-TOKEN: job-token"], headers
    shutil.copy(f"{state}/artifacts/main/tallyrig-report.json", output)
elif url.split("?")[0].startswith(f"{project}/merge_requests/7/notes"):
    assert headers == ["PRIVATE-TOKEN: notes-token"], headers
    if method == "GET":
        assert url.endswith("?per_page=100")
        print(json.dumps([{"id": n, "body": body} for n, body in reversed(list(enumerate(notes, 1)))]))
    else:
        name, _, path = data.partition("@")
        assert name == "body", data
        if method == "POST" and url.endswith("/notes"):
            notes.append(open(path).read())
        elif method == "PUT":
            notes[int(url.rsplit("/", 1)[1]) - 1] = open(path).read()
        else:
            sys.exit(f"curl stand-in: {method} {url}")
        json.dump(notes, open(f"{state}/notes.json", "w"))
        print("{}")
else:
    sys.exit("curl: (22) The requested URL returned error: 404")
"""


def fake_ci(tmp_path, env):
    """The stand-ins on PATH and the directory they keep their state in."""
    state = tmp_path / "fake-ci"
    (state / "bin").mkdir(parents=True)
    for name, script in (("gh", FAKE_GH), ("curl", FAKE_CURL)):
        (state / "bin" / name).write_text(script)
        (state / "bin" / name).chmod(0o755)
    # Someone else's note first: the job must find its own.
    (state / "notes.json").write_text(json.dumps(["Looks good to me"]))
    return state, {**env, "FAKE_CI": str(state), "PATH": f"{state / 'bin'}{os.pathsep}{env['PATH']}"}


GITHUB_CONTEXT = {"github.token": "github-token", "github.base_ref": "main",
                  "github.event.pull_request.number": "7"}
GITHUB_CONDITIONS = {
    None: lambda passed, event: passed,
    "always()": lambda passed, event: True,
    "always() && github.event_name == 'pull_request'": lambda passed, event: event == "pull_request",
}


def github_compare_job(block: str, work, env, event, state):
    """Runs the workflow's job for a push to main or a pull request as GitHub would,
    the artifact kept into the stand-in store on main; answers whether it passed."""
    workflow = yaml.safe_load(block)
    assert workflow[True]["push"]["branches"] == ["main"] and "pull_request" in workflow[True]
    assert workflow["permissions"]["pull-requests"] == "write"
    [job] = workflow["jobs"].values()
    passed = True
    for step in job["steps"]:
        if step.get("name") == "Install tallyrig" or not GITHUB_CONDITIONS[step.get("if")](passed, event):
            continue
        if step.get("uses", "").startswith("actions/checkout@"):
            continue
        if step.get("uses", "").startswith("actions/upload-artifact@"):
            if event == "push":
                kept = state / "artifacts" / step["with"]["name"]
                kept.mkdir(parents=True, exist_ok=True)
                shutil.copy(work / step["with"]["path"], kept)
            continue
        step_env = {name: re.sub(r"\$\{\{ ([\w.]+) \}\}", lambda m: GITHUB_CONTEXT[m[1]], value)
                    for name, value in step.get("env", {}).items()}
        done = run_shell(["bash", "-e", "-c", installed_companions(step["run"])], work, {**env, **step_env})
        passed &= done.returncode == 0
    return passed


def gitlab_rule(expression: str, variables: dict) -> bool:
    """A rule's `$A == "x"` or `$A == $B`."""
    def side(text):
        text = text.strip()
        return variables.get(text[1:], "") if text.startswith("$") else json.loads(text)
    left, right = expression.split("==")
    return side(left) == side(right)


def gitlab_compare_job(block: str, work, env, event, state):
    """Runs the pipeline of a push to main or of a merge request as GitLab would, the
    artifact of main kept into the stand-in store; answers whether it passed."""
    pipeline = yaml.safe_load(block)
    variables = {"CI_DEFAULT_BRANCH": "main", "CI_API_V4_URL": GITLAB_API, "CI_PROJECT_ID": "42",
                 "CI_JOB_TOKEN": "job-token", "TALLYRIG_NOTES_TOKEN": "notes-token"}
    if event == "push":
        variables.update(CI_PIPELINE_SOURCE="push", CI_COMMIT_BRANCH="main")
    else:
        variables.update(CI_PIPELINE_SOURCE="merge_request_event", CI_MERGE_REQUEST_IID="7",
                         CI_MERGE_REQUEST_TARGET_BRANCH_NAME="main")
    assert any(gitlab_rule(rule["if"], variables) for rule in pipeline["workflow"]["rules"])
    env = {**env, **variables}
    budgets, compare = pipeline["budgets"], pipeline["budgets-compare"]
    assert budgets["artifacts"]["when"] == "always" and compare["needs"] == ["budgets"]
    passed = run_shell(["sh", "-e", "-c", "\n".join(budgets["script"])], work, env).returncode == 0
    if event == "push":
        [path] = budgets["artifacts"]["paths"]
        (state / "artifacts" / "main").mkdir(parents=True, exist_ok=True)
        shutil.copy(work / path, state / "artifacts" / "main")
    rules = [rule for rule in compare["rules"] if gitlab_rule(rule["if"], variables)]
    if rules:
        assert rules[0]["when"] == "always"
        script = installed_companions("\n".join(compare["script"]))
        passed &= run_shell(["sh", "-e", "-c", script], work, env).returncode == 0
    return passed


def compare_budgets(size):
    """Two budgets whose values do not depend on the machine: size moves, count not."""
    return budgets_yaml([reported("size", writes(json.dumps({"value": size})), threshold=100, unit="count"),
                         reported("count", writes('{"value": 4}'), direction="min", threshold=3, unit="count")])


# The change's size against main's 20, and whether the job passes: --fail-above 5
# fails it on more than 5% worse; a budgets file that is invalid leaves no report,
# and nothing is posted.
COMPARE_CASES = {
    "unchanged": (20, True, "same"),
    "5% worse": (21, True, "worse"),
    "10% worse": (22, False, "worse"),
    "better": (10, True, "better"),
    "an invalid budgets file": (None, False, None),
}


@pytest.mark.parametrize("case", COMPARE_CASES)
@pytest.mark.parametrize("system", ["github", "gitlab"])
def test_ci_compare_jobs_comment_and_gate_on_the_change(system, case, tmp_path, shell_env):
    name, run_job = {"github": ("compare-github/.github/workflows/budgets.yml", github_compare_job),
                     "gitlab": ("compare-gitlab/.gitlab-ci.yml", gitlab_compare_job)}[system]
    block = marked_blocks("ci.md", "file")[name][1]
    size, passes, outcome = COMPARE_CASES[case]
    state, env = fake_ci(tmp_path, shell_env)

    main = tmp_path / "main"
    main.mkdir()
    (main / "budgets.yaml").write_text(compare_budgets(20))
    assert run_job(block, main, env, "push", state)
    assert not (state / "comments.json").exists() and json.loads((state / "notes.json").read_text()) == [
        "Looks good to me"], "a push to main posts nothing"

    change = tmp_path / "change"
    change.mkdir()
    # An invalid budgets file: status 2, no report, nothing to compare.
    (change / "budgets.yaml").write_text(compare_budgets(size) if size else "schema_version: 2\nbudgets: []\n")
    # Twice, as a pull request's job runs again on each push: one comment, updated.
    for _ in range(2):
        assert run_job(block, change, env, "pull_request", state) == passes
    comments = state / "comments.json"
    posted = ((json.loads(comments.read_text()) if comments.exists() else []) if system == "github" else
              json.loads((state / "notes.json").read_text())[1:])
    if size is None:
        assert posted == []
        return
    assert posted == [(change / "comparison.md").read_text()]
    html = subprocess.run(["cmark-gfm", "-e", "table"], input=posted[0].encode(), capture_output=True,
                          timeout=60).stdout.decode()
    mark = {"same": "same", "worse": "🔴 worse", "better": "🟢 better"}[outcome]
    assert html.count("<tr>") == 3 and f"<td>{mark}</td>" in html, html
    if system == "github":
        calls = [json.loads(line) for line in (state / "gh.log").read_text().splitlines()]
        [listing] = {tuple(call) for call in calls if call[:2] == ["run", "list"]}
        assert listing[listing.index("--branch") + 1] == "main" and "push" in listing


# --- editor.md ------------------------------------------------------------------------

@pytest.fixture
def editor_schema(tmp_path, shell_env):
    """Runs the page's command in tmp_path; answers the name of the file it writes and
    the schema in it."""
    language, command = marked_blocks("editor.md", "command")["save-schema"]
    assert language == "sh"
    done = run_shell(["bash", "-e", "-c", command], tmp_path, shell_env)
    assert done.returncode == 0, done
    saved = redirect_target(command)
    return saved, json.loads((tmp_path / saved).read_text())


def test_editor_page_points_budgets_files_at_the_saved_schema(editor_schema, tmp_path):
    saved, _ = editor_schema
    page = (DOCS / "editor.md").read_text()
    modeline = re.search(r"^```yaml\n(# yaml-language-server: \$schema=(\S+))\n", page, re.MULTILINE)
    assert modeline and modeline[2] == f"./{saved}"
    [settings] = [json.loads(block) for block in re.findall(r"^```json\n(.*?)^```$", page, re.MULTILINE | re.DOTALL)]
    assert f"./{saved}" in settings["yaml.schemas"]

    # The comment line leaves the file valid for tallyrig itself.
    marked = tmp_path / "budgets.yaml"
    marked.write_text(modeline[1] + "\n" + (EXAMPLES / "budgets.yaml").read_text())
    validated = run_tallyrig("validate", marked)
    assert validated.status == 0, validated


def set_in(path, value):
    """A change to a budgets document: sets the value at a path of keys and positions."""
    def change(document):
        *parents, last = path
        for step in parents:
            document = document[step]
        document[last] = value
    return change


def drop(path):
    def change(document):
        *parents, last = path
        for step in parents:
            document = document[step]
        del document[last]
    return change


# Changes to examples/budgets.yaml, as editor.md lists them: whether the saved schema
# rejects the result, and whether `tallyrig validate` does.
EDITOR_CASES = {
    "unchanged": (lambda document: None, False, False),
    "unknown key in a budget": (set_in(["budgets", 0, "timeout"], 30), True, True),
    "unknown key in a condition": (set_in(["conditions", 0, "timeout"], 30), True, True),
    "missing unit": (drop(["budgets", 0, "unit"]), True, True),
    "threshold as text": (set_in(["budgets", 0, "threshold"], "30"), True, True),
    "command as text": (set_in(["budgets", 0, "command"], "make"), True, True),
    "measure wall": (set_in(["budgets", 0, "measure"], "wall"), True, True),
    "direction maximum": (set_in(["budgets", 0, "direction"], "maximum"), True, True),
    "id pattern": (set_in(["budgets", 0, "id"], "Build"), True, True),
    "unit pattern": (set_in(["budgets", 1, "unit"], "MB"), True, True),
    "condition name pattern": (set_in(["conditions", 0, "name"], "Compiler"), True, True),
    "negative threshold": (set_in(["budgets", 0, "threshold"], -1), True, True),
    "zero timeout": (set_in(["budgets", 0, "timeout_seconds"], 0), True, True),
    "version 2": (set_in(["schema_version"], 2), True, True),
    "empty command": (set_in(["budgets", 0, "command"], []), True, True),
    "repeated label": (set_in(["budgets", 0, "labels"], ["ci", "ci"]), True, True),
    "elapsed unit ms": (set_in(["budgets", 0, "unit"], "ms"), False, True),
    "repeated id": (set_in(["budgets", 1, "id"], "compile-hello"), False, True),
    "repeated condition name": (set_in(["conditions", 1, "name"], "compiler"), False, True),
    "condition named cpus": (set_in(["conditions", 0, "name"], "cpus"), False, True),
    "infinite threshold": (set_in(["budgets", 0, "threshold"], float("inf")), False, True),
}


@pytest.mark.parametrize("case", EDITOR_CASES)
def test_saved_schema_and_validate_judge_as_editor_page_says(case, editor_schema, tmp_path):
    change, schema_rejects, validate_rejects = EDITOR_CASES[case]
    _, schema = editor_schema
    document = yaml.safe_load((EXAMPLES / "budgets.yaml").read_text())
    change(document)

    # The page promises the same judgement from draft 7 servers as from draft 2020-12 ones.
    for validator in (jsonschema.Draft202012Validator, jsonschema.Draft7Validator):
        errors = [error.message for error in validator(schema).iter_errors(document)]
        assert bool(errors) == schema_rejects, (validator.__name__, errors)

    changed = tmp_path / "changed" / "budgets.yaml"
    changed.parent.mkdir()
    changed.write_text(yaml.safe_dump(document))
    validated = run_tallyrig("validate", changed)
    assert validated.status == (2 if validate_rejects else 0), validated


def test_editor_page_checks_a_report_with_its_ajv_script(tmp_path, shell_env):
    [(name, (language, script))] = marked_blocks("editor.md", "file").items()
    assert (name, language) == ("validate-with-ajv.js", "js")
    (tmp_path / name).write_text(script)
    shutil.copytree(EXAMPLES, tmp_path / "examples")
    check_transcript(marked_blocks("editor.md", "transcript")["ajv"][1], tmp_path, node_env(shell_env))


# --- all pages ------------------------------------------------------------------------

def heading_anchor(heading: str) -> str:
    """The anchor a Markdown renderer gives a heading: lower case, punctuation dropped,
    spaces made hyphens."""
    return re.sub(r"[^\w\- ]", "", heading.strip().lower()).replace(" ", "-")


def test_links_between_pages_resolve():
    anchors = {page: {heading_anchor(heading) for heading in
                      re.findall(r"^#+ (.*)$", (DOCS / page).read_text(), re.MULTILINE)} for page in PAGES}
    broken = []
    for page in PAGES:
        for target, anchor in re.findall(r"\]\(([^)#:\s]*)(?:#([^)\s]*))?\)", (DOCS / page).read_text()):
            linked = target or page
            if not (DOCS / linked).exists() or (anchor and anchor not in anchors.get(linked, set())):
                broken.append(f"{page}: {target}#{anchor}")
    assert broken == []


# --- what the pages show of notices, files and logs --------------------------------------

def test_ci_jobs_print_the_verdicts_into_the_log(tmp_path, shell_env):
    """The plain jobs print a summary after the check, pass or fail, in the log."""
    page = (DOCS / "ci.md").read_text()
    files = marked_blocks("ci.md", "file")
    [github_job] = yaml.safe_load(files[".github/workflows/budgets.yml"][1])["jobs"].values()
    [show] = [step["run"] for step in github_job["steps"] if step.get("name") == "Show the verdicts"]
    assert [step for step in github_job["steps"] if step.get("name") == "Show the verdicts"][0]["if"] == "always()"
    [gitlab_job] = yaml.safe_load(files[".gitlab-ci.yml"][1]).values()
    for number, line in enumerate([show, *gitlab_job["after_script"]]):
        work = tmp_path / f"job-{number}"
        shutil.copytree(EXAMPLES, work / "examples")
        checked = run_shell(["bash", "-c", "tallyrig check --json examples/budgets.yaml > tallyrig-report.json"],
                            work, shell_env)
        assert checked.returncode == 1, checked
        log = run_shell(["bash", "-e", "-c", installed_companions(line)], work, shell_env).stdout
        printed = log.splitlines()
        # What the page shows of that log: the heading, the columns, rows of the same budgets.
        shown = re.search(r"^### tallyrig: .*?\n\n(.*?)```", page, re.S | re.M)
        assert printed[0] == "### tallyrig: 1 over, 3 within" and shown[0].startswith(printed[0])
        assert printed[2:4] == shown[1].splitlines()[:2]
        for row in shown[1].splitlines()[2:]:
            assert any(got.split(" | ")[:3] == row.split(" | ")[:3] for got in printed), row
    # Without Python: the jq line the page gives.
    [jq_line] = re.findall(r"`(jq -r '\.results\[\] \| \"\\\(\.verdict\).*?' tallyrig-report\.json)`", page)
    work = tmp_path / "job-0"
    plain = run_shell(["bash", "-c", jq_line], work, shell_env).stdout.splitlines()
    assert [line.split(":")[0] for line in plain] == [
        "within compile-hello", "within hello-source-size", "within example-budget-count", "over startup-latency"]


def test_a_results_file_is_the_search_path_joined_with_the_file(tmp_path, shell_env):
    page = " ".join((DOCS / "ci.md").read_text().split())
    work = tmp_path / "builds" / "app"
    (work / "perf" / "api").mkdir(parents=True)
    (work / "perf" / "api" / "budgets.yaml").write_text("schema_version: 1\nbudgets:\n" + budget("x", '["true"]', 60))
    (work / "ci").mkdir()
    for where, args, file in [
            (work, ["--recursive", "perf"], "perf/api/budgets.yaml"),
            (work / "ci", ["--recursive", "../perf"], "../perf/api/budgets.yaml"),
            (work / "ci", ["--recursive", str(work / "perf")], f"{work}/perf/api/budgets.yaml"),
            (work / "ci", ["../perf/api/budgets.yaml"], "../perf/api/budgets.yaml")]:
        done = run_shell(["tallyrig", "check", "--json", *args], where, shell_env)
        assert [result["file"] for result in json.loads(done.stdout)["results"]] == [file], done
    assert ("`perf/api/budgets.yaml` for `--recursive perf`, `../perf/api/budgets.yaml` for "
            "`--recursive ../perf`, and an absolute path") in page


# Each notice line commands.md and ci.md show, and the run that prints it (in
# a copy of examples/, or in a tree of the files given).
SHOWN_NOTICES = [
    ("commands.md", ["list", "--label", "typo"], {}),
    ("commands.md", ["list", "--id", "compile-hello", "--exclude-label", "slow"], {}),
    ("commands.md", ["list", "--label", "size,tests"], {}),
    ("commands.md", ["list", "--label", "size", "--label", "Size"], {}),
    ("commands.md", ["list", "--id", "compile-hello", "--id", "startup-latency", "--exclude-label", "slow"], {}),
    ("commands.md", ["list", "--label", "size", "--label", "slwo"], {}),
    ("commands.md", ["list", "--recursive"], {"perf/budgets.yml": "schema_version: 1\nbudgets: []\n"}),
    ("ci.md", ["check", "--recursive"], {"perf/budgets.yml": "schema_version: 1\nbudgets: []\n"}),
    ("ci.md", ["list", "--label", "typo"], {}),
]


@pytest.mark.parametrize("page, args, files", SHOWN_NOTICES, ids=[f"{row[0]}: {' '.join(row[1])}" for row in SHOWN_NOTICES])
def test_the_notices_the_pages_show_are_what_the_tool_prints(page, args, files, tmp_path):
    if files:
        for name, text in files.items():
            (tmp_path / name).parent.mkdir(parents=True, exist_ok=True)
            (tmp_path / name).write_text(text)
    else:
        shutil.copy(EXAMPLES / "budgets.yaml", tmp_path / "budgets.yaml")
    run = run_tallyrig(*args, cwd=tmp_path)
    assert run.status == 0 and run.stderr, run
    text = (DOCS / page).read_text()
    assert all(line in text for line in run.stderr.splitlines() if "no file named" not in line), run.stderr


def test_the_usage_error_commands_shows_is_what_the_tool_prints(tmp_path):
    run = run_tallyrig("check", "--lable", "x", cwd=tmp_path)
    assert run.status == 2
    assert f"```\n{run.stderr}```" in (DOCS / "commands.md").read_text()


def test_every_report_line_shown_has_a_load_the_kernel_can_give():
    """Linux's load average is a count of 2048ths, printed exactly (never 0.24)."""
    for page in [*(DOCS / page for page in PAGES), SOURCE_ROOT / "README.md", DOCS / "tallyrig.1"]:
        for load in re.findall(r"load=([0-9.]+)/", page.read_text()):
            assert (float(load) * 2048).is_integer(), f"{page.name}: load={load}"


def test_confirming_only_the_repeatable_budgets_as_commands_md_shows(tmp_path, shell_env):
    """The page's two checks: the labelled budget, over on its first run only, is
    measured again and passes; the incremental one, measured once, is not re-run."""
    language, body = marked_blocks("commands.md", "command")["confirm-safe"]
    first, second = body.strip().splitlines()
    over_once = ("n=$(($(cat runs 2>/dev/null || echo 0) + 1)); echo $n > runs; "
                 "[ $n -eq 1 ] && v=12 || v=3; echo \"{\\\"value\\\": $v}\" > \"$TALLYRIG_RESULT\"")
    (tmp_path / "budgets.yaml").write_text(budgets_yaml([
        reported("steady", ["sh", "-c", over_once], threshold=10, labels=["repeatable"]),
        reported("incremental", writes('{"value": 1}'), threshold=10),
    ]))
    confirmed = run_shell(["sh", "-c", first], tmp_path, shell_env)
    assert confirmed.returncode == 0, confirmed
    assert "tallyrig: steady was over at 12; measuring again (1 of 2)" in confirmed.stderr
    assert (tmp_path / "runs").read_text() == "2\n"
    once = run_shell(["sh", "-c", second], tmp_path, shell_env)
    assert once.returncode == 0 and "measuring again" not in once.stderr, once
    assert "budget incremental:" in once.stdout and "steady" not in once.stdout
