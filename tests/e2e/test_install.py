"""`make install`'s rules: the binaries (tallyrig and tallyrig-measure), their
compressed manual pages, the completion scripts of each in the three shells
and the report companions with the module they share land under the prefix
given, or under DESTDIR and the prefix, and the installed binaries and pages
work from there."""

import gzip
import os
import subprocess
from pathlib import Path

import pytest

from conftest import BINARY, SOURCE_ROOT

BUILD_DIR = Path(BINARY).parent
COMPLETIONS = SOURCE_ROOT / "completions"
# Each installed file, beside the source file it is a copy of.
COPIES = {
    "share/bash-completion/completions/tallyrig": COMPLETIONS / "tallyrig.bash",
    "share/zsh/vendor-completions/_tallyrig": COMPLETIONS / "_tallyrig",
    "share/fish/vendor_completions.d/tallyrig.fish": COMPLETIONS / "tallyrig.fish",
    "share/bash-completion/completions/tallyrig-measure": COMPLETIONS / "tallyrig-measure.bash",
    "share/zsh/vendor-completions/_tallyrig-measure": COMPLETIONS / "_tallyrig-measure",
    "share/fish/vendor_completions.d/tallyrig-measure.fish": COMPLETIONS / "tallyrig-measure.fish",
    **{f"share/tallyrig/{name}": SOURCE_ROOT / "integrations" / name
       for name in ("tallyrig-junit", "tallyrig-summary", "tallyrig-metrics", "tallyrig-merge",
                    "tallyrig-compare", "tallyrig-trend", "tallyrig_report.py")},
}
INSTALLED = ["bin/tallyrig", "share/man/man1/tallyrig.1.gz", "bin/tallyrig-measure",
             "share/man/man1/tallyrig-measure.1.gz", *COPIES]

needs_cmake_build = pytest.mark.skipif(
    not (BUILD_DIR / "cmake_install.cmake").exists(),
    reason="the binary was not built by this project's CMake build")


def install(prefix: str, destdir: str | None = None) -> None:
    env = dict(os.environ)
    env.pop("DESTDIR", None)
    if destdir:
        env["DESTDIR"] = destdir
    done = subprocess.run(["cmake", "--install", str(BUILD_DIR), "--prefix", prefix], env=env,
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stdout + done.stderr


@needs_cmake_build
def test_installs_under_the_prefix_and_runs_from_there(tmp_path):
    prefix = tmp_path / "prefix"
    install(str(prefix))
    files = sorted(str(p.relative_to(prefix)) for p in prefix.rglob("*") if p.is_file())
    assert files == sorted(INSTALLED)

    version = subprocess.run([prefix / "bin/tallyrig", "--version"], capture_output=True,
                             text=True, timeout=30)
    assert version.returncode == 0 and version.stdout.startswith("tallyrig ")

    page = prefix / "share/man/man1/tallyrig.1.gz"
    assert gzip.decompress(page.read_bytes()) == (SOURCE_ROOT / "docs/tallyrig.1").read_bytes()
    found = subprocess.run(["man", "-w", "tallyrig"],
                           env=dict(os.environ, MANPATH=str(prefix / "share/man")),
                           capture_output=True, text=True, timeout=30)
    assert found.stdout.strip() == str(page)

    # tallyrig-measure runs from the prefix, and its page is the source's.
    measured = subprocess.run([prefix / "bin/tallyrig-measure", "size", str(page)],
                              capture_output=True, text=True, timeout=30)
    assert (measured.returncode, measured.stdout) == (0, f"{page.stat().st_size}\n"), measured
    measure_page = prefix / "share/man/man1/tallyrig-measure.1.gz"
    assert (gzip.decompress(measure_page.read_bytes()) ==
            (SOURCE_ROOT / "docs/tallyrig-measure.1").read_bytes())

    # Python as it is by default, writing a bytecode cache beside what it imports.
    python_env = {name: value for name, value in os.environ.items() if name != "PYTHONDONTWRITEBYTECODE"}
    for installed, source in COPIES.items():
        assert (prefix / installed).read_bytes() == source.read_bytes(), installed
        if installed.startswith("share/tallyrig/tallyrig-"):
            assert os.access(prefix / installed, os.X_OK), installed
            # Run where it lies, and through a link from elsewhere: each finds the module it shares.
            link = tmp_path / "bin" / Path(installed).name
            link.parent.mkdir(exist_ok=True)
            link.symlink_to(prefix / installed)
            for program in (prefix / installed, link):
                helped = subprocess.run([program, "--help"], capture_output=True, text=True, env=python_env,
                                        timeout=30)
                assert helped.returncode == 0 and Path(installed).name in helped.stdout, helped
    # Running them wrote nothing beside them, no bytecode cache of that module either.
    assert sorted(p.name for p in (prefix / "share/tallyrig").iterdir()) == sorted(
        Path(name).name for name in COPIES if name.startswith("share/tallyrig/"))


@needs_cmake_build
def test_destdir_stages_the_tree_under_another_root(tmp_path):
    install("/opt/tallyrig", destdir=str(tmp_path / "stage"))
    for path in INSTALLED:
        assert (tmp_path / "stage/opt/tallyrig" / path).is_file(), path
