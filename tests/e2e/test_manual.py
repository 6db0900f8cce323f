"""The manual page: it renders without a warning, and it carries every option
and every help text the binary prints, word for word, so the two cannot drift
apart unnoticed."""

import os
import re
import subprocess

import pytest

from conftest import SOURCE_ROOT, run_tallyrig

MANUAL = SOURCE_ROOT / "docs" / "tallyrig.1"
SUBCOMMANDS = ["check", "validate", "list", "schema"]


def render(width: int) -> subprocess.CompletedProcess:
    env = dict(os.environ, LC_ALL="C", MANWIDTH=str(width))
    env.pop("MAN_KEEP_FORMATTING", None)
    return subprocess.run(["man", "--warnings", "-E", "ascii", "-l", str(MANUAL)], env=env,
                          capture_output=True, text=True, timeout=60)


@pytest.fixture(scope="module")
def manual_text() -> str:
    """The page rendered so wide that no sentence wraps, spaces collapsed."""
    rendered = render(4000)
    assert rendered.returncode == 0, rendered.stderr
    return " ".join(rendered.stdout.split())


@pytest.fixture(scope="module")
def help_screens() -> dict[str, str]:
    screens = {"-h": run_tallyrig("-h").stdout, "--help": run_tallyrig("--help").stdout}
    for name in SUBCOMMANDS:
        screens[name] = run_tallyrig(name, "--help").stdout
    assert all(screens.values()), screens
    return screens


def own_help_texts(screen: str) -> list[str]:
    """The texts the tool declares: the about line, command and option helps
    and value helps; the parser's own help and version lines are left out."""
    head, body = screen.split("\nUsage: ", 1)
    texts = [paragraph for paragraph in head.split("\n\n") if paragraph.strip()]
    for line in body.splitlines():
        value_help = re.fullmatch(r"\s+- (text|json): (.+)", line)
        command_help = re.fullmatch(r"  [a-z]+ {2,}(.+)", line)
        option_help = re.fullmatch(r" {10}(\S.*)", line)
        if value_help:
            texts.append(value_help.group(2))
        elif command_help:
            texts.append(command_help.group(1))
        elif option_help:
            texts.append(option_help.group(1))
    parser_words = ("Print help (see", "Print version", "Possible values:", "[default: ")
    return [t for t in texts if not t.startswith(parser_words)]


def test_renders_without_warnings_at_terminal_width():
    for width in (80, 60):
        rendered = render(width)
        assert rendered.returncode == 0
        assert rendered.stderr == "", rendered.stderr
        assert "NAME" in rendered.stdout and "EXIT STATUS" in rendered.stdout


def test_has_the_sections_a_reader_looks_for(manual_text):
    for section in ["NAME", "SYNOPSIS", "DESCRIPTION", "COMMANDS", "OPTIONS", "BUDGETS FILE",
                    "RESULT FILE", "ENVIRONMENT", "EXIT STATUS", "FILES", "EXAMPLES"]:
        assert f" {section} " in manual_text, section
    for variable in ["TALLYRIG_RESULT", "TALLYRIG_BUDGET_ID", "TMPDIR", "PATH"]:
        assert re.search(rf"ENVIRONMENT .* {variable} ", manual_text), variable


def test_names_the_version_the_binary_prints():
    version = run_tallyrig("--version").stdout.strip()
    assert re.fullmatch(r"tallyrig \d+\.\d+\.\d+", version)
    header = MANUAL.read_text().split("\n.TH ", 1)[1].splitlines()[0]
    assert f'"{version}"' in header


def test_lists_every_option_of_every_help_screen(manual_text, help_screens):
    for name, screen in help_screens.items():
        options = set(re.findall(r"(?<![\w-])(--?[a-zA-Z][a-z-]*)", screen))
        assert options, name
        for option in options:
            assert re.search(rf"(?<![\w-]){re.escape(option)}(?![\w-])", manual_text), (name, option)


def test_carries_every_help_text_word_for_word(manual_text, help_screens):
    checked = 0
    for name, screen in help_screens.items():
        for text in own_help_texts(screen):
            assert " ".join(text.split()) in manual_text, (name, text)
            checked += 1
    # The about, the long about, four command abouts, seven option helps and
    # two value helps at the least.
    assert checked >= 15


def test_every_subcommand_has_its_own_entry(manual_text):
    commands = manual_text.split(" COMMANDS ", 1)[1].split(" OPTIONS ", 1)[0]
    for name in SUBCOMMANDS + ["help"]:
        assert re.search(rf"(^| ){name} ", commands), name
