"""The README's 30-second example runs as shown: the script gives the output
the README prints, and lowering the threshold turns the verdict and the exit
status as the README says."""

import os
import re
import subprocess
from pathlib import Path

from conftest import BINARY, SOURCE_ROOT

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
