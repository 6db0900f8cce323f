"""The shell completion scripts, driven by the real bash, fish and zsh.

Each shell completes the same table of command lines in a scratch directory,
and each offers exactly the options and subcommands the binary's own --help
lists, so an option added to the binary without completing it fails here.
"""

import fcntl
import os
import pty
import re
import select
import shlex
import struct
import subprocess
import termios
import time
from dataclasses import dataclass, field

import pytest

from conftest import SOURCE_ROOT, run_tallyrig

COMPLETIONS = SOURCE_ROOT / "completions"
BASH_SCRIPT = COMPLETIONS / "tallyrig.bash"
FISH_SCRIPT = COMPLETIONS / "tallyrig.fish"
ZSH_SCRIPT = COMPLETIONS / "_tallyrig"
SHELLS = ["bash", "fish", "zsh"]

COMMANDS = {"check", "validate", "list", "schema", "help"}
TOPICS = COMMANDS - {"help"}
TOP_OPTIONS = {"--output", "--json", "--help", "--version"}
LIST_OPTIONS = {"--output", "--json", "--recursive", "--id", "--label", "--exclude-label", "--help"}
CHECK_OPTIONS = LIST_OPTIONS | {"--confirm"}
VALIDATE_OPTIONS = {"--output", "--json", "--recursive", "--help"}
# What the scratch directory holds; `--draft.yaml` is a path only after `--`.
ENTRIES = {"budgets.yaml", "sub", "--draft.yaml"}


@dataclass
class Case:
    line: str
    expected: set
    paths: bool = False  # the candidates are file names
    per_shell: dict = field(default_factory=dict)  # a shell's own rendering, where it differs

    def expected_in(self, shell):
        return self.per_shell.get(shell, self.expected)


CASES = [
    Case("tallyrig ", COMMANDS),
    Case("tallyrig --output json ", COMMANDS),  # the value of --output is no subcommand
    Case("tallyrig help ", TOPICS),
    Case("tallyrig --", TOP_OPTIONS),
    Case("tallyrig --json --", TOP_OPTIONS - {"--output", "--json"}),
    Case("tallyrig check --", CHECK_OPTIONS),
    Case("tallyrig validate --", VALIDATE_OPTIONS),
    Case("tallyrig schema --", {"--output", "--json", "--help"}),
    Case("tallyrig list --json --", LIST_OPTIONS - {"--output", "--json"}),
    Case("tallyrig --output=text list --", LIST_OPTIONS - {"--output", "--json"}),
    Case("tallyrig check --recursive --", CHECK_OPTIONS - {"--recursive"}),
    Case("tallyrig check --id a --label b --", CHECK_OPTIONS),
    Case("tallyrig --output ", {"text", "json"}),
    Case("tallyrig check --output ", {"text", "json"}),
    Case("tallyrig check --output=j", {"json"}, per_shell={"fish": {"--output=json"}}),
    Case("tallyrig check --id ", set()),
    Case("tallyrig check --confirm 2 --", CHECK_OPTIONS - {"--confirm"}),
    Case("tallyrig list --exclude-label ", set()),
    Case("tallyrig check ", ENTRIES, paths=True,
         per_shell={"fish": {"budgets.yaml", "sub/", "--draft.yaml"}}),
    Case("tallyrig check b", {"budgets.yaml"}, paths=True),
    Case("tallyrig validate s", {"sub"}, paths=True, per_shell={"fish": {"sub/"}}),
    Case("tallyrig list -- --", {"--draft.yaml"}, paths=True),
]


@pytest.fixture
def scratch(tmp_path):
    """A working directory with a budgets file, a directory and a file named like an option,
    and a home of its own outside it."""
    work = tmp_path / "work"
    (work / "sub").mkdir(parents=True)
    (work / "budgets.yaml").write_text("schema_version: 1\nbudgets: []\n")
    (work / "--draft.yaml").write_text("")
    home = tmp_path / "home"
    home.mkdir()
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(home), "TERM": "xterm",
           "LC_ALL": "C.UTF-8", "XDG_CONFIG_HOME": str(home / ".config"),
           "XDG_DATA_HOME": str(home / ".local/share"), "XDG_CACHE_HOME": str(home / ".cache")}
    return work, env


# Calls _tallyrig with the words as bash hands them over, then prints COMPREPLY and
# the options set through compopt (recorded by a stand-in: the builtin works only
# inside completion proper).
BASH_DRIVER = r'''
source "$1"; shift
recorded=()
compopt() { recorded+=("$*"); }
COMP_WORDS=("$@")
COMP_CWORD=$(( $# - 1 ))
_tallyrig
printf 'reply %s\n' "${COMPREPLY[@]}"
printf 'compopt %s\n' "${recorded[@]}"
'''


def bash_words(line, split_at_equals=True):
    """The COMP_WORDS bash makes of `line`: words split at blanks and, with the default
    COMP_WORDBREAKS, at `=`, which becomes a word of its own."""
    words = re.findall(r"[^\s=]+|=" if split_at_equals else r"\S+", line)
    if line[-1].isspace():
        words.append("")
    return words


def bash_complete(line, cwd, env, split_at_equals=True):
    words = bash_words(line, split_at_equals)
    env = {**env, "COMP_LINE": line, "COMP_POINT": str(len(line))}
    run = subprocess.run(["bash", "--norc", "--noprofile", "-c", BASH_DRIVER, "bash", str(BASH_SCRIPT), *words],
                         cwd=cwd, env=env, capture_output=True, text=True, timeout=30)
    assert (run.returncode, run.stderr) == (0, ""), run
    out = run.stdout.splitlines()
    replies = {entry[len("reply "):] for entry in out if entry.startswith("reply ")} - {""}
    compopts = {entry[len("compopt "):] for entry in out if entry.startswith("compopt ")} - {""}
    return replies, compopts


def fish_complete(line, cwd, env):
    run = subprocess.run(["fish", "--no-config", "-c", 'source $argv[1]; complete -C $argv[2]',
                          str(FISH_SCRIPT), line],
                         cwd=cwd, env=env, capture_output=True, text=True, timeout=30)
    assert (run.returncode, run.stderr) == (0, ""), run
    # Each candidate is printed as "candidate<TAB>description".
    return {entry.split("\t")[0] for entry in run.stdout.splitlines()}


# Typed into an interactive `zsh -f`: loads the completion system with our script
# first on fpath and wraps compadd so that every candidate that matches the word
# on the line is appended to a file. compadd calls that only query (-O, -A, -D)
# are passed through untouched. After each completion a marker goes to the terminal;
# the marker's text is built at run time, so the echo of this setup never shows it.
ZSH_SETUP = r'''
PS1='%% '
unsetopt beep
fpath=({completions} $fpath)
autoload -U compinit && compinit -u -D
compadd() {{
  local arg
  for arg in "$@"; do
    case $arg in
      -|--) break ;;
      -[OAD]) builtin compadd "$@"; return ;;
    esac
  done
  local -a captured
  builtin compadd -O captured "$@"
  (( $#captured )) && print -rl -- $captured >> {capture}
  builtin compadd "$@"
}}
# The completion system empties comppostfuncs after each run, so the hook re-arms itself.
completion_done() {{ comppostfuncs+=(completion_done); print -r -- "${{(U):-completion-done}}" }}
comppostfuncs=(completion_done)
print -r -- "${{(U):-setup-done}}"
'''


class Terminal:
    """The controlling side of a pseudo-terminal running one program."""

    def __init__(self, argv, cwd, env):
        self.master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 50, 200, 0, 0))
        self.process = subprocess.Popen(argv, stdin=slave, stdout=slave, stderr=slave, cwd=cwd, env=env,
                                        start_new_session=True)
        os.close(slave)
        self.pending = b""

    def type(self, text):
        os.write(self.master, text.encode())

    def wait_for(self, marker, patience=60):
        """Reads until `marker` arrives; the limit only keeps a broken shell from hanging the suite."""
        give_up = time.monotonic() + patience
        while marker not in self.pending:
            if time.monotonic() > give_up:
                pytest.fail(f"no {marker!r} from the terminal; last output: {self.pending[-2000:]!r}")
            ready, _, _ = select.select([self.master], [], [], 0.5)
            if ready:
                try:
                    chunk = os.read(self.master, 65536)
                except OSError:
                    chunk = b""
                if not chunk:
                    pytest.fail(f"the shell exited; last output: {self.pending[-2000:]!r}")
                self.pending += chunk
        self.pending = self.pending[self.pending.index(marker) + len(marker):]

    def close(self):
        self.process.kill()
        self.process.wait()
        os.close(self.master)


def zsh_complete_all(lines, cwd, env, capture):
    """Completes each line (TAB at its end) in one interactive zsh; returns line -> candidates."""
    terminal = Terminal(["zsh", "-f", "-i"], cwd, env)
    try:
        terminal.type(ZSH_SETUP.format(completions=shlex.quote(str(COMPLETIONS)), capture=shlex.quote(str(capture))))
        terminal.wait_for(b"SETUP-DONE")
        results = {}
        for line in lines:
            capture.write_text("")
            terminal.type(line + "\t")
            terminal.wait_for(b"COMPLETION-DONE")
            results[line] = set(capture.read_text().splitlines()) - {""}
            terminal.type("\x15")  # kill-whole-line, ready for the next
        return results
    finally:
        terminal.close()


def complete_all(shell, lines, cwd, env):
    if shell == "bash":
        return {line: bash_complete(line, cwd, env)[0] for line in lines}
    if shell == "fish":
        return {line: fish_complete(line, cwd, env) for line in lines}
    return zsh_complete_all(lines, cwd, env, cwd.parent / "zsh-candidates")


@pytest.mark.parametrize("shell", SHELLS)
def test_completes_the_table_of_command_lines(shell, scratch):
    work, env = scratch
    got = complete_all(shell, [case.line for case in CASES], work, env)
    assert got == {case.line: case.expected_in(shell) for case in CASES}


def test_bash_names_paths_as_files_and_takes_an_unsplit_option_value(scratch):
    work, env = scratch
    # `filenames` is what makes readline add the slash to `sub` and quote odd names;
    # it is set for paths only.
    assert {case.line: "-o filenames" in bash_complete(case.line, work, env)[1] for case in CASES} == \
        {case.line: case.paths for case in CASES}
    # Without `=` in COMP_WORDBREAKS the option and its value arrive as one word,
    # which every candidate must then repeat.
    assert bash_complete("tallyrig check --output=j", work, env, split_at_equals=False)[0] == {"--output=json"}
    assert bash_complete("tallyrig check --output=", work, env, split_at_equals=False)[0] == \
        {"--output=text", "--output=json"}


def test_zsh_script_parses():
    run = subprocess.run(["zsh", "-n", str(ZSH_SCRIPT)], capture_output=True, text=True, timeout=30)
    assert (run.returncode, run.stderr) == (0, "")


def help_of(*subcommand):
    run = run_tallyrig(*subcommand, "--help")
    assert run.status == 0, run
    return run.stdout


def long_options_in(help_text):
    """The long options of the help's Options section."""
    options = help_text.split("\nOptions:\n", 1)[1]
    return set(re.findall(r"^\s+(?:-\w, )?(--[a-z][a-z-]*)", options, re.MULTILINE))


def commands_in(help_text):
    commands = help_text.split("\nCommands:\n", 1)[1].split("\n\n", 1)[0]
    return set(re.findall(r"^\s+([a-z]+)\s", commands, re.MULTILINE))


@pytest.mark.parametrize("shell", SHELLS)
def test_offers_exactly_what_the_binarys_help_lists(shell, scratch):
    work, env = scratch
    top = help_of()
    subcommands = sorted(commands_in(top) - {"help"})
    assert subcommands, top
    expected = {"tallyrig ": commands_in(top), "tallyrig --": long_options_in(top)}
    for subcommand in subcommands:
        expected[f"tallyrig {subcommand} --"] = long_options_in(help_of(subcommand))
    assert complete_all(shell, list(expected), work, env) == expected


MEASURE_FORMS = {"size", "gzip-size", "count", "cpu-time", "max-rss"}
MEASURE_CASES = [
    ("tallyrig-measure ", MEASURE_FORMS),
    ("tallyrig-measure --", {"--help", "--version"}),
    ("tallyrig-measure c", {"count", "cpu-time"}),
    ("tallyrig-measure count -", {"--lines", "--"}),
    ("tallyrig-measure max-rss -", {"--"}),
    ("tallyrig-measure size b", {"budgets.yaml"}),
    ("tallyrig-measure cpu-time -- ls bud", {"budgets.yaml"}),
]


@pytest.mark.parametrize("line, expected", MEASURE_CASES)
def test_completes_tallyrig_measure(scratch, line, expected):
    """bash and fish alike; zsh's script is held to parse."""
    work, env = scratch
    driver = BASH_DRIVER.replace("_tallyrig\n", "_tallyrig_measure\n")
    words = bash_words(line, split_at_equals=False)
    bash = subprocess.run(["bash", "--norc", "--noprofile", "-c", driver, "bash",
                           str(COMPLETIONS / "tallyrig-measure.bash"), *words],
                          cwd=work, env=env, capture_output=True, text=True, timeout=30)
    assert bash.returncode == 0 and bash.stderr == "", bash
    replies = {entry[len("reply "):] for entry in bash.stdout.splitlines()
               if entry.startswith("reply ")} - {""}
    assert replies == expected
    fish = subprocess.run(["fish", "--no-config", "-c", "source $argv[1]; complete -C $argv[2]",
                           str(COMPLETIONS / "tallyrig-measure.fish"), line],
                          cwd=work, env=env, capture_output=True, text=True, timeout=30)
    assert fish.returncode == 0 and fish.stderr == "", fish
    assert {entry.split("\t")[0] for entry in fish.stdout.splitlines()} == expected
    assert subprocess.run(["zsh", "-n", str(COMPLETIONS / "_tallyrig-measure")]).returncode == 0
