"""The install lines of docs/ci.md, run against the release files `make dist`
wrote, served over HTTP as a release page would serve them: the page's block
in a POSIX shell, the GitHub and GitLab jobs' install steps as those systems
run them, and the block again inside an empty root holding only a static
busybox, as on an Alpine image. A file that does not match SHA256SUMS stops
every one of them."""

import functools
import http.server
import os
import shutil
import subprocess
import sys
import threading
from pathlib import Path

import pytest
import yaml

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "e2e"))
from test_docs import marked_blocks  # noqa: E402

from test_release import CHROOT, DIST, VERSION, empty_root  # noqa: E402

INSTALL = marked_blocks("ci.md", "command")["install"][1]


@pytest.fixture
def releases(tmp_path):
    """A copy of the release files served on loopback; answers (address, folder)."""
    folder = tmp_path / "releases"
    shutil.copytree(DIST, folder)
    handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=str(folder))
    handler.log_message = lambda *args: None
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    yield f"http://127.0.0.1:{server.server_address[1]}", folder
    server.shutdown()


def shell(argv, cwd, home, address, extra=None):
    env = {"PATH": "/usr/bin:/bin", "HOME": str(home), "TALLYRIG_RELEASES": address, **(extra or {})}
    return subprocess.run(argv, cwd=cwd, env=env, capture_output=True, text=True, timeout=120)


def job_steps():
    """The install step of each job on the page, as the system runs it."""
    files = marked_blocks("ci.md", "file")
    github = yaml.safe_load(files[".github/workflows/budgets.yml"][1])
    [gh_job] = github["jobs"].values()
    [gh_step] = [s for s in gh_job["steps"] if s.get("name") == "Install tallyrig"]
    [gl_job] = [j for j in yaml.safe_load(files[".gitlab-ci.yml"][1]).values() if isinstance(j, dict)]
    return {"github": (gh_job["env"]["TALLYRIG_RELEASES"], ["bash", "-e", "-c", gh_step["run"]]),
            "gitlab": (gl_job["variables"]["TALLYRIG_RELEASES"],
                       ["sh", "-e", "-c", "\n".join(gl_job["before_script"])])}


def test_page_block_installs_the_archive(releases, tmp_path):
    address, _ = releases
    done = shell(["sh", "-e", "-c", INSTALL + "\ntallyrig --version"], tmp_path, tmp_path, address)
    assert done.returncode == 0, done
    assert done.stdout.splitlines()[-1] == f"tallyrig {VERSION}"
    companions = tmp_path / "tallyrig" / "share" / "tallyrig"
    assert (companions / "tallyrig-junit").is_file() and (companions / "tallyrig_report.py").is_file()


@pytest.mark.parametrize("system", ["github", "gitlab"])
def test_jobs_install_the_archive(system, releases, tmp_path):
    address, _ = releases
    placeholder, argv = job_steps()[system]
    assert placeholder.startswith("https://")
    path_file = tmp_path / "github-path"
    path_file.touch()
    done = shell(argv, tmp_path, tmp_path, address,
                 {"GITHUB_PATH": str(path_file)})
    assert done.returncode == 0, done
    if system == "github":
        assert path_file.read_text() == f"{tmp_path}/tallyrig/bin\n"
    tool = tmp_path / "tallyrig" / "bin" / "tallyrig"
    assert subprocess.run([tool, "--version"], capture_output=True, text=True).stdout == f"tallyrig {VERSION}\n"


def stale_download(folder: Path) -> None:
    """Leaves in `folder` what an earlier job or the repository may hold there:
    an older archive under this release's name, whose tool says 0.0.1, and a
    SHA256SUMS that matches it."""
    name = f"tallyrig-{VERSION}-{os.uname().machine}-linux"
    tool = folder / "stale" / name / "bin" / "tallyrig"
    tool.parent.mkdir(parents=True)
    tool.write_text("#!/bin/sh\necho tallyrig 0.0.1\n")
    tool.chmod(0o755)
    subprocess.run(["tar", "-czf", f"{name}.tar.gz", "-C", "stale", name], cwd=folder, check=True)
    digest = subprocess.run(["sha256sum", f"{name}.tar.gz"], cwd=folder, check=True,
                            capture_output=True, text=True).stdout
    (folder / "SHA256SUMS").write_text(digest)


@pytest.mark.parametrize("where", ["page", "github", "gitlab"])
def test_a_stale_download_in_the_folder_is_never_installed(where, releases, tmp_path):
    address, _ = releases
    stale_download(tmp_path)
    argv = ["sh", "-e", "-c", INSTALL] if where == "page" else job_steps()[where][1]
    path_file = tmp_path / "github-path"
    path_file.touch()
    done = shell(argv, tmp_path, tmp_path, address, {"GITHUB_PATH": str(path_file)})
    assert done.returncode == 0, done
    tool = tmp_path / "tallyrig" / "bin" / "tallyrig"
    assert subprocess.run([tool, "--version"], capture_output=True, text=True).stdout == f"tallyrig {VERSION}\n"


def test_a_damaged_archive_stops_the_install(releases, tmp_path):
    address, folder = releases
    archive = next(folder.glob(f"tallyrig-{VERSION}-{os.uname().machine}-linux.tar.gz"))
    with open(archive, "r+b") as f:
        f.seek(100)
        byte = f.read(1)
        f.seek(100)
        f.write(bytes([byte[0] ^ 1]))
    done = shell(["sh", "-e", "-c", INSTALL], tmp_path, tmp_path, address)
    assert done.returncode != 0, done
    assert not (tmp_path / "tallyrig" / "bin" / "tallyrig").exists()


def test_page_block_installs_in_a_busybox_root(releases, tmp_path):
    address, _ = releases
    root = empty_root(tmp_path / "root", "x86_64")
    for applet in ("mktemp", "wget", "sha256sum", "grep", "tar", "mkdir", "rm", "uname", "gzip"):
        (root / "bin" / applet).symlink_to("busybox")
    (root / "root").mkdir()
    script = "cd /root && " + INSTALL + "\ntallyrig --version"
    done = subprocess.run([CHROOT, str(root), "/bin/sh", "-e", "-c", script],
                          env={"PATH": "/bin", "HOME": "/root", "TALLYRIG_RELEASES": address},
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done
    assert done.stdout.splitlines()[-1] == f"tallyrig {VERSION}"
