"""The npm packages some end-to-end tests drive (ajv, ajv-formats, yaml-language-server and yaml),
pinned by tests/schema-clients/package-lock.json and installed beside it."""

import fcntl
import os
import subprocess

from conftest import SOURCE_ROOT

CLIENTS = SOURCE_ROOT / "tests" / "schema-clients"
NODE_MODULES = CLIENTS / "node_modules"
# Written last by an install: the lock file it installed from.
INSTALLED_FROM = NODE_MODULES / ".installed-from-package-lock.json"


def node_modules():
    """The pinned packages, installed with `npm ci` unless node_modules already holds
    what the current lock file names; then nothing runs. `npm ci` empties node_modules
    first, so an install cut short leaves no record and the next run starts over. The
    lock on the lock file keeps two test runs from installing into the same tree."""
    with open(CLIENTS / "package-lock.json", "rb") as lock_file:
        fcntl.flock(lock_file, fcntl.LOCK_EX)
        lock = lock_file.read()
        if INSTALLED_FROM.is_file() and INSTALLED_FROM.read_bytes() == lock:
            return NODE_MODULES
        done = subprocess.run(["npm", "ci", "--ignore-scripts", "--no-audit", "--no-fund"], cwd=CLIENTS,
                              stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=600)
        assert done.returncode == 0, f"npm ci in {CLIENTS} failed:\n{done.stdout}{done.stderr}"
        INSTALLED_FROM.write_bytes(lock)
    return NODE_MODULES


def node_env(base=None):
    """An environment in which `require` finds the pinned packages from any directory."""
    return {**(os.environ if base is None else base), "NODE_PATH": str(node_modules())}
