"""What `check` does with the processes its commands start: a time-out kills
every one of them, wherever it moved; orphans that come to the tool are
reaped as they end; the pipes that background jobs hold stay bounded; a
daemon a condition starts does not hold the run; and a command's standard
input is an empty pipe, which needs no /dev/null."""

import json
import os
import resource
import shutil
import signal
import subprocess
import time
from pathlib import Path

import pytest

from conftest import BINARY, EMULATOR, MOVED_AWAY, alive, budgets_yaml, check, elapsed


def pids_in(path: Path):
    return [int(word) for word in path.read_text().split()] if path.exists() else []


def dead_within_a_grace(pids):
    """The pids still alive after a grace for the kernel to finish a kill
    (a bound for a busy machine, not a measured one); zombies count as dead."""
    deadline = time.monotonic() + 10
    while any(alive(pid) for pid in pids) and time.monotonic() < deadline:
        time.sleep(0.05)
    return [pid for pid in pids if alive(pid)]


def kill_all(pids):
    for pid in pids:
        if alive(pid):
            os.kill(pid, signal.SIGKILL)


@pytest.mark.parametrize("form", MOVED_AWAY)
def test_a_time_out_kills_what_the_command_moved_to_another_group_or_session(form, tmp_path):
    directory = tmp_path / "project"
    directory.mkdir()
    pids = tmp_path / "pids"
    earlier = tmp_path / "earlier"
    # What an earlier budget left running is not the timed-out command's.
    leaves = elapsed("leaves", ["sh", "-c", f'sleep 60 & echo $! > "{earlier}"'])
    timed = elapsed("timed", MOVED_AWAY[form], timeout_seconds=1)
    (directory / "budgets.yaml").write_text(budgets_yaml([leaves, timed]))
    try:
        run = check(directory, "--json", tmpdir=tmp_path / "tmp", env={"PIDS": str(pids)})
        assert run.status == 3, run
        results = json.loads(run.stdout)["results"]
        assert [r["error"] for r in results] == [None, "sh timed out after 1 seconds and was killed"]
        assert len(pids_in(pids)) == 2, pids.read_text()
        assert dead_within_a_grace(pids_in(pids)) == []
        assert alive(pids_in(earlier)[0], b"sleep")
    finally:
        kill_all(pids_in(pids) + pids_in(earlier))


def zombie_children_check():
    """A command that exits 0 once the tool (its parent) has no zombie child,
    or 1 if one is still there after 10 s."""
    return ["sh", "-c", 'for i in $(seq 200); do '
            'zombies=$(cat /proc/[0-9]*/stat 2>/dev/null | awk -v p="$PPID" \'$4 == p && $3 == "Z"\'); '
            '[ -z "$zombies" ] && exit 0; sleep 0.05; done; echo "$zombies" >&2; exit 1']


def test_orphans_that_come_to_the_tool_are_reaped_as_they_end(project, tmp_path):
    orphans = [elapsed(f"orphan-{n}", ["sh", "-c", "true &"]) for n in range(5)]
    directory = project([*orphans, elapsed("no-zombie", zombie_children_check())])
    run = check(directory, "--json", tmpdir=tmp_path / "tmp")
    assert run.status == 0, run
    assert [r["error"] for r in json.loads(run.stdout)["results"]] == [None] * 6


def test_children_are_reaped_by_the_tool_even_when_its_parent_ignores_sigchld(project, tmp_path):
    """An ignored SIGCHLD is inherited across exec; the kernel would reap every
    child before the tool could read its status."""
    directory = project([elapsed("quick", ["true"]), elapsed("orphan", ["sh", "-c", "true &"]),
                         elapsed("no-zombie", zombie_children_check())])
    run = check(directory, "--json", tmpdir=tmp_path / "tmp",
                preexec_fn=lambda: signal.signal(signal.SIGCHLD, signal.SIG_IGN))
    assert run.status == 0, run
    assert [r["verdict"] for r in json.loads(run.stdout)["results"]] == ["within"] * 3


def test_pipes_held_by_background_jobs_stay_bounded_under_a_small_descriptor_limit(
        project, tmp_path):
    """60 budgets that each leave a job holding both output pipes, under the
    smallest common limit: every budget is measured, and from the ninth on
    the oldest command's pipes are closed, with a notice naming it."""
    pids = tmp_path / "pids"
    ids = [f"job-{n:02}" for n in range(1, 61)]
    directory = project([elapsed(id, ["sh", "-c", 'sleep 60 & echo $! >> "$PIDS"']) for id in ids])

    def few_descriptors():
        resource.setrlimit(resource.RLIMIT_NOFILE, (64, 64))

    try:
        run = check(directory, "--json", tmpdir=tmp_path / "tmp", env={"PIDS": str(pids)},
                    preexec_fn=few_descriptors)
        assert run.status == 0, run
        results = json.loads(run.stdout)["results"]
        assert [(r["id"], r["error"]) for r in results] == [(id, None) for id in ids]
        notices = [line for line in run.stderr.splitlines() if line.startswith("tallyrig: ")]
        assert notices == [
            f"tallyrig: budget {id} in budgets.yaml: what its command left running still holds "
            "its output; that output is dropped from now on, as at most 16 pipes of ended "
            "commands are kept open" for id in ids[:52]]
    finally:
        # The jobs outlive the tool, as without a stop they always do.
        kill_all(pids_in(pids))


def test_a_daemon_a_condition_starts_does_not_hold_the_run(project, tmp_path):
    daemon = tmp_path / "daemon.pid"
    directory = project([elapsed("quick", ["true"])],
                        [("version", ["sh", "-c", f'echo v; sleep 1000 & echo $! > "{daemon}"'])])
    try:
        # Without the drain the run would take the daemon's 1,000 seconds.
        run = check(directory, "--json", tmpdir=tmp_path / "tmp", timeout=120)
        assert run.status == 0, run
        assert json.loads(run.stdout)["results"][0]["host"]["conditions"] == {"version": "v"}
        assert alive(pids_in(daemon)[0], b"sleep")
    finally:
        kill_all(pids_in(daemon))


def test_standard_input_is_an_empty_pipe(project, tmp_path):
    reads_nothing = ["sh", "-c", "test -p /dev/stdin && ! read line"]
    directory = project([elapsed("budget", reads_nothing)], [("condition", [*reads_nothing[:2],
                         reads_nothing[2] + " && echo empty"])])
    run = check(directory, "--json", tmpdir=tmp_path / "tmp")
    assert run.status == 0, run
    result = json.loads(run.stdout)["results"][0]
    assert (result["error"], result["host"]["conditions"]) == (None, {"condition": "empty"})


BUSYBOX = "/bin/busybox"  # busybox-static


def is_static(path: str) -> bool:
    described = subprocess.run(["file", "-b", path], capture_output=True, text=True).stdout
    return "statically linked" in described


@pytest.mark.skipif(os.geteuid() != 0 or bool(EMULATOR) or not is_static(BINARY)
                    or not Path(BUSYBOX).exists(),
                    reason="needs root for chroot, a static tool and a static busybox")
def test_commands_run_in_a_root_without_dev_null(tmp_path):
    """A minimal image: the tool and a static busybox, no /dev and no /proc."""
    root = tmp_path / "root"
    (root / "bin").mkdir(parents=True)
    shutil.copy(BUSYBOX, root / "bin" / "busybox")
    for applet in ("sh", "true", "echo"):
        (root / "bin" / applet).symlink_to("busybox")
    shutil.copy(BINARY, root / "bin" / "tallyrig")
    (root / "tmp").mkdir(mode=0o1777)
    (root / "work").mkdir()
    (root / "work" / "budgets.yaml").write_text(budgets_yaml(
        [elapsed("quick", ["true"]), elapsed("reads", ["sh", "-c", "! read line"])],
        [("shell", ["echo", "busybox"])]))
    run = subprocess.run([shutil.which("chroot") or "/usr/sbin/chroot", str(root), "/bin/sh", "-c",
                          "cd /work && exec tallyrig check --json"],
                         env={"PATH": "/bin", "TMPDIR": "/tmp"}, capture_output=True, text=True,
                         timeout=60)
    assert run.returncode == 0, run
    results = json.loads(run.stdout)["results"]
    assert [(r["id"], r["error"]) for r in results] == [("quick", None), ("reads", None)]
    assert results[0]["host"]["conditions"] == {"shell": "busybox"}
