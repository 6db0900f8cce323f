"""The README's 30-second example runs as shown: the script gives the output
the README prints, and lowering the threshold turns the verdict and the exit
status as the README says; the shown load is one the kernel can give; and the
demo prints what the README says it does."""

import os
import re
import shutil
import subprocess
from decimal import Decimal
from pathlib import Path

from conftest import BINARY, EXAMPLES, SOURCE_ROOT

README = (SOURCE_ROOT / "README.md").read_text()


def block_after(marker: str) -> str:
    after = README.split(f"<!-- {marker} -->\n", 1)[1]
    return re.match(r"```[a-z]*\n(.*?)```\n", after, re.S).group(1)


def shape_of(expected_output: str) -> list[re.Pattern]:
    """Each line of the shown output, with the measured figures of a result
    line (which vary from run to run) matching any number."""
    shapes = []
    for line in expected_output.splitlines():
        if line.startswith("budget "):
            parts = re.split(r"-?\d+(?:\.\d+)?", line)
            shapes.append(re.compile(r"-?\d+(?:\.\d+)?".join(map(re.escape, parts))))
        else:
            shapes.append(re.compile(re.escape(line)))
    return shapes


def run_script(script: str, cwd: Path) -> list[str]:
    env = dict(os.environ, PATH=f"{Path(BINARY).parent}{os.pathsep}{os.environ['PATH']}")
    done = subprocess.run(["bash", "-c", script], cwd=cwd, env=env, capture_output=True,
                          text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    return done.stdout.splitlines()


def test_example_prints_what_the_readme_shows(tmp_path):
    lines = run_script(block_after("readme-example"), tmp_path)
    shapes = shape_of(block_after("readme-example-output"))
    assert len(lines) == len(shapes), lines
    for line, shape in zip(lines, shapes):
        assert shape.fullmatch(line), (line, shape.pattern)


def test_lowering_the_threshold_makes_it_over_with_status_1(tmp_path):
    script = block_after("readme-example").replace("threshold: 0.5", "threshold: 0.1")
    assert "threshold: 0.1" in script
    lines = run_script(script, tmp_path)
    assert lines[0].startswith("budget nap: actual ") and " — over; host: " in lines[0]
    assert lines[-1] == "exit status 1"


def test_the_shown_load_is_one_the_kernel_can_give():
    """The kernel's load average is a count of 2048ths, printed exactly: a
    rounded figure such as 0.24 is no line the tool prints."""
    [load] = re.findall(r"load=([0-9.]+)/", block_after("readme-example-output"))
    assert (Decimal(load) * 2048) % 1 == 0, load
    assert f"`{load}` is exactly {int(Decimal(load) * 2048)}/2048" in README


def test_the_demo_shows_what_the_readme_says(tmp_path):
    """`make demo` runs `tallyrig check` in examples/: the conditions' output
    bare on stderr first, one budget over, status 1, shown and not failing make."""
    demo = re.search(r"^demo:.*?\n\n", (SOURCE_ROOT / "Makefile").read_text(), re.S | re.M)[0]
    assert "cd examples && ../$(BUILD_DIR)/tallyrig check; echo \"(tallyrig check exited with status $$?)\"" in demo
    shutil.copytree(EXAMPLES, tmp_path / "examples")
    done = subprocess.run([BINARY, "check"], cwd=tmp_path / "examples", capture_output=True, text=True,
                          timeout=120)
    compiler = subprocess.run(["c++", "-dumpfullversion"], capture_output=True, text=True).stdout.strip()
    kernel = subprocess.run(["uname", "-r"], capture_output=True, text=True).stdout.strip()
    assert done.stderr.splitlines()[:2] == [compiler, kernel]
    assert done.returncode == 1
    lines = [line for line in done.stdout.splitlines() if line.startswith("budget ")]
    assert len(lines) == 4 and all(line.endswith(f" compiler={compiler} kernel={kernel}") for line in lines)
    assert [line.split(":")[0] for line in lines if " — over; " in line] == ["budget startup-latency"]
    assert "(tallyrig check exited with status 1)" in README and "`12.2.0`" in README
