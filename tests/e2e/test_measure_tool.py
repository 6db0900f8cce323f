"""tallyrig-measure driven as a user would: each form alone (the value on
stdout) and inside `tallyrig check` (the result file), against independent
tools (find, gzip -9, /usr/bin/time) on generated inputs, and every hostile
input refused with one line, status 3 or 2, and no value."""

import json
import os
import random
import subprocess
import zlib
from pathlib import Path

import pytest

from conftest import EMULATOR, MEASURE_BINARY, check, reported

# A shell loop that burns about a third of a second of CPU.
BUSY = "i=0; while [ $i -lt 150000 ]; do i=$((i+1)); done"
# Python holding 80 MiB, every page touched, before it exits.
HOLDS_80_MIB = "b = bytearray(80 * 1024 * 1024); b[::4096] = bytes([1]) * len(b[::4096])"


def measure(*args, env=None, cwd=None, prefix=()):
    environment = {k: v for k, v in os.environ.items() if k != "TALLYRIG_RESULT"}
    environment.update(env or {})
    return subprocess.run([*prefix, *EMULATOR, MEASURE_BINARY, *args], capture_output=True,
                          text=True, env=environment, cwd=cwd, timeout=120)


def make_tree(root: Path, seed: int) -> list:
    """Files of random sizes and contents (text that compresses, bytes that do
    not) in nested directories, with symbolic links to a file and to a
    directory that a walk must not follow."""
    rng = random.Random(seed)
    files = []
    for n in range(12):
        path = root / rng.choice(["", "a", "a/b", "c"]) / f"f{n}"
        path.parent.mkdir(parents=True, exist_ok=True)
        size = rng.choice([0, 1, 100, 5000, 70000, 300000])
        if rng.random() < 0.5:
            data = bytes(rng.getrandbits(8) for _ in range(size))
        else:
            words = [b"alpha", b"beta", b"gamma\n", b"delta "]
            data = b"".join(rng.choice(words) for _ in range(size // 5 + 1))[:size]
        path.write_bytes(data)
        files.append(path)
    (root / "a" / "link-to-file").symlink_to(files[0])
    (root / "c" / "link-to-dir").symlink_to(root / "a")
    return files


@pytest.mark.parametrize("seed", [1, 2, 3])
def test_sizes_agree_with_find_and_gzip(tmp_path, seed):
    tree = tmp_path / "tree"
    make_tree(tree, seed)
    lone = tmp_path / "lone.txt"
    lone.write_text("x" * 12345)
    regular = subprocess.run(["find", str(tree), str(lone), "-type", "f"], capture_output=True,
                             text=True, check=True).stdout.split()
    expected_size = sum(Path(f).stat().st_size for f in regular)
    # zlib's deflate at level 9 in a gzip wrapper, as Python's zlib makes it;
    # GNU gzip has a deflate of its own whose blocks may differ by some bytes.
    zlib_sizes = []
    for f in regular:
        compressor = zlib.compressobj(9, zlib.DEFLATED, 31, 8)
        zlib_sizes.append(len(compressor.compress(Path(f).read_bytes()) + compressor.flush()))
    gnu_gzip = sum(len(subprocess.run(["gzip", "-9", "-n", "-c", f], capture_output=True,
                                      check=True).stdout) for f in regular)

    size = measure("size", str(tree), str(lone))
    assert (size.returncode, size.stdout, size.stderr) == (0, f"{expected_size}\n", "")
    gzipped = measure("gzip-size", str(tree), str(lone))
    assert (gzipped.returncode, gzipped.stdout, gzipped.stderr) == (0, f"{sum(zlib_sizes)}\n", "")
    assert abs(int(gzipped.stdout) - gnu_gzip) <= gnu_gzip / 1000


@pytest.mark.parametrize("args, stdout", [
    (["count", "--", "echo", "  42 \n"], "42\n"),
    (["count", "--", "printf", "-3.25"], "-3.25\n"),
    (["count", "--", "echo", "1e3"], "1000\n"),
    (["count", "--lines", "--", "printf", "a\nb\nc\n"], "3\n"),
    (["count", "--lines", "--", "printf", "a\nb\nc"], "3\n"),
    (["count", "--lines", "--", "printf", "\n\n"], "2\n"),
    (["count", "--lines", "--", "true"], "0\n"),
    (["count", "--lines", "--", "sed", "-n", "/warning:/p", "build.log"], "2\n"),
])
def test_count_forms_print_the_value_alone(tmp_path, args, stdout):
    (tmp_path / "build.log").write_text("a.c:1: warning: x\nok\nb.c:2: warning: y\n")
    run = measure(*args, cwd=tmp_path)
    assert (run.returncode, run.stdout) == (0, stdout), run


def test_cpu_time_and_max_rss_agree_with_time():
    """/usr/bin/time waits for tallyrig-measure, whose own usage is small, so its
    figures hold the command's; time counts hundredths and kibibytes."""
    cpu = measure("cpu-time", "--", "sh", "-c", BUSY,
                  prefix=["/usr/bin/time", "-f", "%U %S"])
    assert cpu.returncode == 0, cpu
    user, system = map(float, cpu.stderr.split()[-2:])
    assert float(cpu.stdout) > 0.05
    assert abs(float(cpu.stdout) - (user + system)) <= 0.03, cpu

    rss = measure("max-rss", "--", "/usr/bin/python3", "-c", HOLDS_80_MIB,
                  prefix=["/usr/bin/time", "-f", "%M"])
    assert rss.returncode == 0, rss
    assert int(rss.stdout) >= 80 * 1024 * 1024
    assert abs(int(rss.stdout) - int(rss.stderr.split()[-1]) * 1024) <= 64 * 1024, rss


@pytest.mark.parametrize("tree", [
    # The busy process is orphaned: its parent exits at once.
    "sh -c '{work}' & exit 0",
    # It leaves the command's process group and session, and is orphaned.
    "setsid sh -c '{work}' & exit 0",
    # Its own session, and waited for by its parent.
    "setsid sh -c '{work}'",
])
def test_usage_counts_processes_that_left_or_were_orphaned(tree):
    cpu = measure("cpu-time", "--", "sh", "-c", tree.format(work=BUSY))
    assert cpu.returncode == 0, cpu
    assert float(cpu.stdout) > 0.1, cpu
    rss = measure("max-rss", "--", "sh", "-c",
                  tree.format(work=f'/usr/bin/python3 -c "{HOLDS_80_MIB}"'))
    assert rss.returncode == 0, rss
    assert int(rss.stdout) >= 80 * 1024 * 1024, rss


@pytest.mark.parametrize("args, message, status", [
    (["size", "missing"], "tallyrig-measure: cannot measure missing: No such file or directory "
     "(os error 2)", 3),
    (["size", "/dev/null"], "tallyrig-measure: cannot measure /dev/null: it is neither a regular "
     "file nor a directory", 3),
    (["gzip-size", "tree", "missing"], "tallyrig-measure: cannot measure missing: No such file or "
     "directory (os error 2)", 3),
    (["count", "--", "no-such-program-anywhere"], "tallyrig-measure: cannot run "
     "no-such-program-anywhere: No such file or directory (os error 2)", 3),
    (["count", "--", "echo", "42 warnings"], "tallyrig-measure: the stdout of echo is not one "
     "number: '42 warnings'", 3),
    (["count", "--", "echo", "0x10"], "tallyrig-measure: the stdout of echo is not one number: "
     "'0x10'", 3),
    (["count", "--", "echo", "nan"], "tallyrig-measure: the stdout of echo is not one number: "
     "'nan'", 3),
    (["count", "--", "echo", "1 2"], "tallyrig-measure: the stdout of echo is not one number: "
     "'1 2'", 3),
    (["count", "--", "true"], "tallyrig-measure: the stdout of true is not one number: it "
     "printed nothing", 3),
    (["count", "--", "yes", "1"], "tallyrig-measure: the stdout of yes passed 4096 bytes, the "
     "most count reads, and it was killed", 3),
    (["count", "--lines", "--", "sh", "-c", "exec yes"], "tallyrig-measure: the stdout of sh "
     "passed 67108864 bytes, the most count reads, and it was killed", 3),
    (["cpu-time", "--", "sh", "-c", "echo oops >&2; exit 4"], "tallyrig-measure: sh exited with "
     "status 4; its stderr: oops", 3),
    (["max-rss", "--", "sh", "-c", "kill -9 $$"], "tallyrig-measure: sh was terminated by "
     "signal 9", 3),
    (["count", "--lines", "--", "grep", "warning:", "tree/f0"], "tallyrig-measure: grep exited "
     "with status 1", 3),
    (["cpu-time", "sh"], "tallyrig-measure: unexpected argument 'sh' for cpu-time; the command "
     "goes after '--'", 2),
    (["count", "--"], "tallyrig-measure: count needs a command after '--'", 2),
    (["size"], "tallyrig-measure: size needs at least one path", 2),
    (["size", "--lines", "x"], "tallyrig-measure: unexpected option '--lines' for size; a path "
     "starting with '-' goes after '--'", 2),
    (["sizes", "x"], "tallyrig-measure: unrecognized form 'sizes'; it is one of size, gzip-size, "
     "count, cpu-time or max-rss", 2),
    ([], "tallyrig-measure: a form is needed: size, gzip-size, count, cpu-time or max-rss", 2),
])
def test_hostile_inputs_are_refused_with_no_value(tmp_path, args, message, status):
    (tmp_path / "tree").mkdir()
    (tmp_path / "tree" / "f0").write_text("nothing here\n")
    alone = measure(*args, cwd=tmp_path)
    assert alone.returncode == status, alone
    assert alone.stdout == ""
    # A usage error's first line, after it the usage; a failed measure's
    # last, after what the command itself wrote to stderr.
    assert alone.stderr.splitlines()[0 if status == 2 else -1] == message
    result = tmp_path / "result.json"
    result.write_text("")
    inside = measure(*args, cwd=tmp_path, env={"TALLYRIG_RESULT": str(result)})
    assert (inside.returncode, inside.stdout) == (status, ""), inside
    assert result.read_text() == ""


def test_each_form_is_a_reported_budget(tmp_path, project):
    """Inside check, the value and detail reach the report through the result file."""
    directory = project([
        reported("lib-size", [MEASURE_BINARY, "size", "lib.a"], unit="bytes"),
        reported("bundle-gzip", [MEASURE_BINARY, "gzip-size", "dist"], unit="bytes"),
        reported("test-count", [MEASURE_BINARY, "count", "--", "grep", "-c", "^test-", "Makefile"]),
        reported("warnings", [MEASURE_BINARY, "count", "--lines", "--", "sed", "-n", "/warning:/p",
                              "build.log"]),
        reported("build-cpu", [MEASURE_BINARY, "cpu-time", "--", "sh", "-c", BUSY],
                 unit="seconds"),
        reported("build-rss", [MEASURE_BINARY, "max-rss", "--", "true"], unit="bytes",
                 threshold=10**9),
        reported("missing", [MEASURE_BINARY, "size", "nowhere"], unit="bytes"),
    ])
    (directory / "lib.a").write_bytes(b"\0" * 70)
    (directory / "dist").mkdir()
    (directory / "dist" / "app.js").write_text("let x = 1;\n" * 100)
    (directory / "Makefile").write_text("test-a:\ntest-b:\nbuild:\n")
    (directory / "build.log").write_text("w.c:1: warning: a\n")
    gzipped = len(subprocess.run(["gzip", "-9", "-n", "-c", str(directory / "dist" / "app.js")],
                                 capture_output=True, check=True).stdout)
    run = check(directory, "--json", tmpdir=tmp_path / "tmp")
    assert run.status == 3, run
    results = {r["id"]: r for r in json.loads(run.stdout)["results"]}
    assert (results["lib-size"]["actual"], results["lib-size"]["detail"]) == (70, "lib.a 70 bytes")
    assert results["bundle-gzip"]["actual"] == gzipped
    assert results["bundle-gzip"]["detail"] == f"dist {gzipped} bytes after gzip -9"
    assert results["test-count"]["actual"] == 2
    assert results["test-count"]["detail"].startswith("grep printed 2; exited with status 0 after ")
    assert results["warnings"]["actual"] == 1
    assert results["build-cpu"]["actual"] > 0.05
    assert results["build-cpu"]["detail"].startswith("sh exited with status 0 after ")
    assert results["build-rss"]["verdict"] == "within"
    assert results["missing"]["verdict"] == "error"
    assert "cannot measure nowhere: No such file or directory" in results["missing"]["error"]
