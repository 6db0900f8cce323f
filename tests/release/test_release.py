"""The release files `make dist` writes, tried as a user would: the checksums,
what each archive holds, each archive's tool run in an empty root that holds
nothing but it and a static busybox, each package installed into an empty
root whose package database knows no other package, and lintian on the
packages. The aarch64 files run under qemu's user-mode emulator."""

import json
import os
import shutil
import stat
import subprocess
import tarfile
import zlib
from pathlib import Path

import pytest

DIST = Path(os.environ["TALLYRIG_DIST"])
VERSION = next(DIST.glob("tallyrig-*-x86_64-linux.tar.gz")).name.split("-")[1]
ARCHES = {"x86_64": "amd64", "aarch64": "arm64"}
BUSYBOX = "/bin/busybox"  # busybox-static
QEMU = "/usr/bin/qemu-aarch64-static"
CHROOT = shutil.which("chroot") or "/usr/sbin/chroot"

# One elapsed and one reported budget, run by busybox's sh and true.
BUDGETS = """schema_version: 1
budgets:
  - id: quick
    measure: elapsed
    command: [true]
    unit: seconds
    direction: max
    threshold: 60
  - id: written
    measure: reported
    command: [sh, -c, 'echo "{\\"value\\": 3}" > "$TALLYRIG_RESULT"']
    unit: count
    direction: max
    threshold: 5
"""

# tallyrig-measure as the command of reported budgets: a size, a gzipped size
# that is at most a little over the file's own, a count.
MEASURED_BUDGETS = """schema_version: 1
budgets:
  - id: size
    measure: reported
    command: [{tool}, size, budgets.yaml]
    unit: bytes
    direction: max
    threshold: 100000
  - id: gzip-size
    measure: reported
    command: [{tool}, gzip-size, budgets.yaml]
    unit: bytes
    direction: max
    threshold: 100000
  - id: count
    measure: reported
    command: [{tool}, count, --, echo, "3"]
    unit: count
    direction: max
    threshold: 5
"""


def run(argv, **kwargs):
    return subprocess.run(argv, capture_output=True, text=True, timeout=120, **kwargs)


def empty_root(path: Path, arch: str) -> Path:
    """A root holding a static busybox as /bin (sh, true, echo), /dev/null (the
    measured commands' standard input), an empty /tmp, a budgets file in /work
    and, for aarch64, the static emulator."""
    (path / "bin").mkdir(parents=True)
    (path / "dev").mkdir()
    os.mknod(path / "dev" / "null", 0o666 | stat.S_IFCHR, os.makedev(1, 3))
    shutil.copy(BUSYBOX, path / "bin" / "busybox")
    for applet in ("sh", "true", "echo", "cat"):
        (path / "bin" / applet).symlink_to("busybox")
    (path / "tmp").mkdir(mode=0o1777)
    (path / "work").mkdir()
    (path / "work" / "budgets.yaml").write_text(BUDGETS)
    if arch == "aarch64":
        shutil.copy(QEMU, path / "qemu")
    return path


def in_root(root: Path, arch: str, tool: str, *args):
    """Runs the tool at `tool` (a path inside `root`) in /work of the root."""
    emulator = "/qemu " if arch == "aarch64" else ""
    script = f"cd /work && exec {emulator}{tool} {' '.join(args)}"
    return run([CHROOT, str(root), "/bin/sh", "-c", script],
               env={"PATH": "/bin", "TMPDIR": "/tmp"})


def drive(root: Path, arch: str, tool: str):
    """validate, list --json and check --json all work in the root, and so does
    tallyrig-measure beside the tool: alone, and as a reported budget's command."""
    validated = in_root(root, arch, tool, "validate")
    assert validated.returncode == 0, validated
    listed = in_root(root, arch, tool, "list", "--json")
    assert listed.returncode == 0, listed
    assert [b["id"] for b in json.loads(listed.stdout)["budgets"]] == ["quick", "written"]
    checked = in_root(root, arch, tool, "check", "--json")
    assert checked.returncode == 0, checked
    results = json.loads(checked.stdout)["results"]
    assert [(r["id"], r["verdict"]) for r in results] == [("quick", "within"), ("written", "within")]
    assert results[1]["actual"] == 3
    assert list((root / "tmp").iterdir()) == []
    measure_tool = str(Path(tool).parent / "tallyrig-measure")
    sized = in_root(root, arch, measure_tool, "size", "budgets.yaml")
    assert (sized.returncode, sized.stdout) == (0, f"{len(BUDGETS)}\n"), sized
    counted = in_root(root, arch, measure_tool, "count", "--lines", "--", "cat", "budgets.yaml")
    assert (counted.returncode, counted.stdout) == (0, f"{BUDGETS.count(chr(10))}\n"), counted
    if arch == "aarch64":
        # Under the user-mode emulator, check starts its commands as this
        # machine's programs: an aarch64 tallyrig-measure can be one only
        # where binfmt_misc hands it to the emulator, which a CI machine may
        # not have. Each form was driven above; the budgets run on x86_64.
        return
    (root / "work" / "measured.yaml").write_text(MEASURED_BUDGETS.format(tool=measure_tool))
    checked = in_root(root, arch, tool, "check", "--json", "measured.yaml")
    assert checked.returncode == 0, checked
    results = json.loads(checked.stdout)["results"]
    gzip = zlib.compressobj(9, zlib.DEFLATED, 31)
    gzipped = len(gzip.compress(BUDGETS.encode()) + gzip.flush())
    assert [r["actual"] for r in results] == [len(BUDGETS), gzipped, 3]
    assert results[0]["detail"] == f"budgets.yaml {len(BUDGETS)} bytes"


def test_checksums_cover_every_file():
    done = run(["sha256sum", "-c", "SHA256SUMS"], cwd=DIST)
    assert done.returncode == 0, done
    listed = sorted(line.split()[1] for line in (DIST / "SHA256SUMS").read_text().splitlines())
    assert listed == sorted(p.name for p in DIST.iterdir() if p.name != "SHA256SUMS")
    assert len(listed) == 4


@pytest.mark.parametrize("arch", ARCHES)
def test_archive_holds_the_static_tool_and_its_pages(arch):
    name = f"tallyrig-{VERSION}-{arch}-linux"
    with tarfile.open(DIST / f"{name}.tar.gz") as archive:
        members = {m.name: m for m in archive.getmembers()}
    for path in ("bin/tallyrig", "share/man/man1/tallyrig.1.gz", "README.md", "LICENSE",
                 "bin/tallyrig-measure", "share/man/man1/tallyrig-measure.1.gz",
                 "share/bash-completion/completions/tallyrig-measure",
                 "share/zsh/vendor-completions/_tallyrig-measure",
                 "share/fish/vendor_completions.d/tallyrig-measure.fish",
                 "share/bash-completion/completions/tallyrig",
                 "share/zsh/vendor-completions/_tallyrig",
                 "share/fish/vendor_completions.d/tallyrig.fish",
                 "share/tallyrig/tallyrig-junit", "share/tallyrig/tallyrig-summary",
                 "share/tallyrig/tallyrig-metrics", "share/tallyrig/tallyrig-merge",
                 "share/tallyrig/tallyrig-compare", "share/tallyrig/tallyrig-trend",
                 "share/tallyrig/tallyrig_report.py"):
        assert f"{name}/{path}" in members, path
    assert all(m.uid == 0 and m.gid == 0 for m in members.values())
    assert members[f"{name}/bin/tallyrig"].mode & 0o111
    assert members[f"{name}/bin/tallyrig-measure"].mode & 0o111


def test_archive_companions_compare_and_chart_the_reports_of_its_tool(tmp_path):
    """tallyrig-compare and tallyrig-trend, run from where the archive unpacks them,
    on two reports of the archive's own tool, the second with a budget gone worse."""
    name = f"tallyrig-{VERSION}-x86_64-linux"
    with tarfile.open(DIST / f"{name}.tar.gz") as archive:
        archive.extractall(tmp_path)
    share, tool = tmp_path / name / "share" / "tallyrig", tmp_path / name / "bin" / "tallyrig"
    for commit, value in (("base", 3), ("head", 4)):
        (tmp_path / "budgets.yaml").write_text(BUDGETS.replace('value\\": 3', f'value\\": {value}'))
        checked = run([str(tool), "check", "--json"], cwd=tmp_path)
        assert checked.returncode == 0, checked
        (tmp_path / f"{commit}.json").write_text(checked.stdout)
    compared = run([str(share / "tallyrig-compare"), "--format", "json", "--fail-above", "10", "base.json",
                    "head.json"], cwd=tmp_path)
    assert compared.returncode == 1 and "budget written (budgets.yaml) got worse by 33.3334%" in compared.stderr
    assert [(b["id"], b["outcome"]) for b in json.loads(compared.stdout)["budgets"]][0] == ("written", "worse")
    charted = run([str(share / "tallyrig-trend"), "--output", "trend.html", "base.json", "head.json"], cwd=tmp_path)
    assert charted.returncode == 0, charted
    page = (tmp_path / "trend.html").read_text()
    assert page.count("<svg") == 2 and "<title>head: 4</title>" in page
    assert sorted(p.name for p in share.iterdir()) == sorted(
        ["tallyrig-junit", "tallyrig-summary", "tallyrig-metrics", "tallyrig-merge", "tallyrig-compare",
         "tallyrig-trend", "tallyrig_report.py"]), "a companion wrote beside itself"


@pytest.mark.parametrize("arch", ARCHES)
def test_archive_tool_runs_in_an_empty_root(arch, tmp_path):
    root = empty_root(tmp_path / "root", arch)
    name = f"tallyrig-{VERSION}-{arch}-linux"
    with tarfile.open(DIST / f"{name}.tar.gz") as archive:
        archive.extractall(root / "opt")
    tool = root / "opt" / name / "bin" / "tallyrig"
    for binary in (tool, tool.parent / "tallyrig-measure"):
        described = run(["file", "-b", str(binary)]).stdout
        assert "statically linked" in described, binary
        assert ("x86-64" if arch == "x86_64" else "aarch64") in described, binary
    drive(root, arch, f"/opt/{name}/bin/tallyrig")


@pytest.mark.parametrize("arch", ARCHES)
def test_package_installs_where_no_other_package_is(arch, tmp_path):
    deb = DIST / f"tallyrig_{VERSION}_{ARCHES[arch]}.deb"
    fields = run(["dpkg-deb", "--field", str(deb), "Depends", "Pre-Depends"])
    assert fields.returncode == 0 and fields.stdout.strip() == "", fields
    root = empty_root(tmp_path / "root", arch)
    admin = root / "var" / "lib" / "dpkg"
    (admin / "info").mkdir(parents=True)
    (admin / "updates").mkdir()
    for name in ("status", "available"):
        (admin / name).touch()
    # The empty database knows no package, so any dependency would be unmet.
    if arch == "aarch64":
        assert run(["dpkg", f"--root={root}", "--add-architecture", "arm64"]).returncode == 0
    installed = run(["dpkg", f"--root={root}", "--force-script-chrootless", "--install", str(deb)])
    assert installed.returncode == 0, installed
    status = run(["dpkg-query", f"--admindir={admin}", "-W", "-f=${Status}", "tallyrig"])
    assert status.stdout == "install ok installed", status
    drive(root, arch, "/usr/bin/tallyrig")


@pytest.mark.parametrize("arch", ARCHES)
def test_lintian_finds_nothing(arch):
    deb = DIST / f"tallyrig_{VERSION}_{ARCHES[arch]}.deb"
    done = run(["lintian", "--fail-on", "error,warning", str(deb)])
    findings = [line for line in done.stdout.splitlines() if line[:2] in ("E:", "W:")]
    assert done.returncode == 0 and findings == [], done
