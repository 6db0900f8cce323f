"""The schema docs/editor.md tells people to save, held to the YAML language
server that VS Code, Neovim and Helix run (the yaml-language-server npm
package, pinned in tests/schema-clients). The test talks to it as an editor
does: LSP JSON-RPC over its standard streams, with Content-Length framing.

Both ways the page gives of pointing a budgets file at the schema are tried:
the modeline comment and the `yaml.schemas` setting."""

import json
import queue
import re
import subprocess
import threading
import time

import pytest

from conftest import EXAMPLES
from schema_clients import node_modules
from test_docs import DOCS, marked_blocks, redirect_target, run_shell, shell_env  # noqa: F401 (a fixture)

SERVER = ["node", "yaml-language-server/bin/yaml-language-server", "--stdio"]
WAIT = 60  # seconds for any one answer; the first schema load reads from disk


class LanguageServer:
    """One yaml-language-server process, driven over stdio."""

    def __init__(self, workspace, settings):
        self.settings = settings
        self.process = subprocess.Popen([*SERVER], cwd=node_modules(), stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.messages = queue.Queue()
        self.next_id = 0
        self.diagnostics = {}
        threading.Thread(target=self._read, daemon=True).start()
        self.request("initialize", {
            "processId": None, "rootUri": workspace.as_uri(),
            "workspaceFolders": [{"uri": workspace.as_uri(), "name": "workspace"}],
            "capabilities": {
                "workspace": {"configuration": True, "workspaceFolders": True},
                "textDocument": {"completion": {"completionItem": {"snippetSupport": False}},
                                 "hover": {"contentFormat": ["markdown", "plaintext"]},
                                 "publishDiagnostics": {}}}})
        self.notify("initialized", {})
        self.notify("workspace/didChangeConfiguration", {"settings": {"yaml": settings}})

    def _read(self):
        stream = self.process.stdout
        while True:
            headers = {}
            while (line := stream.readline()) not in (b"\r\n", b""):
                name, _, value = line.decode("ascii").partition(":")
                headers[name.strip().lower()] = value.strip()
            if not headers:
                return
            self.messages.put(json.loads(stream.read(int(headers["content-length"]))))

    def _send(self, message):
        body = json.dumps({"jsonrpc": "2.0", **message}).encode()
        self.process.stdin.write(b"Content-Length: %d\r\n\r\n" % len(body) + body)
        self.process.stdin.flush()

    def notify(self, method, params):
        self._send({"method": method, "params": params})

    def _handle(self, message):
        """Answers what the server asks of the editor; keeps the diagnostics it publishes."""
        method = message.get("method")
        if method == "textDocument/publishDiagnostics":
            self.diagnostics[message["params"]["uri"]] = message["params"]["diagnostics"]
        elif method == "workspace/configuration":
            items = message["params"]["items"]
            self._send({"id": message["id"],
                        "result": [self.settings if item.get("section") == "yaml" else None for item in items]})
        elif "id" in message and method is not None:
            self._send({"id": message["id"], "result": None})

    def _pump(self, until):
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            try:
                message = self.messages.get(timeout=0.2)
            except queue.Empty:
                if until is not None and until():
                    return
                continue
            if until is None and "method" not in message:
                return message
            self._handle(message)
            if until is not None and until():
                return
        raise AssertionError("the language server did not answer in time")

    def request(self, method, params):
        self.next_id += 1
        self._send({"id": self.next_id, "method": method, "params": params})
        while True:
            message = self._pump(None)
            if message.get("id") == self.next_id:
                assert "error" not in message, message
                return message["result"]

    def open(self, path, text):
        self.notify("textDocument/didOpen", {"textDocument": {"uri": path.as_uri(), "languageId": "yaml",
                                                              "version": 1, "text": text}})

    def diagnostics_of(self, path, until):
        """The diagnostics of a document once `until(diagnostics)` holds for them."""
        uri = path.as_uri()
        self._pump(lambda: uri in self.diagnostics and until(self.diagnostics[uri]))
        return self.diagnostics[uri]

    def close(self):
        try:
            self.request("shutdown", None)
            self.notify("exit", None)
            self.process.wait(timeout=10)
        finally:
            if self.process.poll() is None:
                self.process.kill()
                self.process.wait()


@pytest.fixture
def workspace(tmp_path, shell_env):
    """A workspace holding the schema, saved by the command editor.md gives."""
    language, command = marked_blocks("editor.md", "command")["save-schema"]
    done = run_shell(["bash", "-e", "-c", command], tmp_path, shell_env)
    assert done.returncode == 0, done
    return tmp_path, redirect_target(command)


def page_settings():
    """The `yaml.schemas` mapping editor.md gives for VS Code's settings.json."""
    [settings] = [json.loads(block) for block in re.findall(r"^```json\n(.*?)^```$",
                                                            (DOCS / "editor.md").read_text(),
                                                            re.MULTILINE | re.DOTALL)]
    return settings["yaml.schemas"]


def page_modeline():
    return re.search(r"^```yaml\n(# yaml-language-server: \$schema=\S+)\n",
                     (DOCS / "editor.md").read_text(), re.MULTILINE)[1]


BUDGETS = """schema_version: 1
budgets:
  - id: build-time
    measure: elapsed
    command: ["make"]
    unit: seconds
    timeout: 30
    direction: max
    threshold: "30"
  - id: size
    description: the binary's size
    
    measure: reported
    command: ["./size"]
    unit: bytes
    direction: max
    threshold: 4096
"""


def line_of(text, start):
    return next(n for n, line in enumerate(text.splitlines()) if line.startswith(start))


# The two ways editor.md points a budgets file at the schema: its modeline on the
# first line, or the yaml.schemas setting with no comment in the file.
WAYS = {
    "modeline": lambda: ({}, page_modeline() + "\n"),
    "yaml.schemas setting": lambda: ({"schemas": page_settings()}, ""),
}


@pytest.mark.parametrize("way", WAYS)
def test_language_server_checks_completes_and_explains_budgets_files(way, workspace):
    directory, saved = workspace
    settings, first_line = WAYS[way]()
    text = first_line + BUDGETS
    budgets_file = directory / "services" / "api" / "budgets.yaml"
    budgets_file.parent.mkdir(parents=True)
    if first_line:
        # The page: a file in a subdirectory names the schema by its own relative path.
        text = text.replace("$schema=./", "$schema=../../")
    budgets_file.write_text(text)
    schema = json.loads((directory / saved).read_text())

    server = LanguageServer(directory, {"validate": True, "completion": True, "hover": True, **settings})
    try:
        server.open(budgets_file, text)
        diagnostics = server.diagnostics_of(budgets_file, lambda found: len(found) >= 2)
        by_line = {}
        for diagnostic in diagnostics:
            by_line.setdefault(diagnostic["range"]["start"]["line"], []).append(diagnostic["message"])
        # The misspelt key and the threshold given as text, each on its own line, and nothing else.
        assert sorted(by_line) == [line_of(text, "    timeout:"), line_of(text, "    threshold: \"30\"")], diagnostics
        assert any("timeout" in m and "not allowed" in m for m in by_line[line_of(text, "    timeout:")])
        assert any("number" in m for m in by_line[line_of(text, '    threshold: "30"')])

        document = {"uri": budgets_file.as_uri()}

        def completion(line, character):
            found = server.request("textDocument/completion",
                                   {"textDocument": document, "position": {"line": line, "character": character}})
            items = found["items"] if isinstance(found, dict) else found
            return {item["label"] for item in items}

        # On the line inside the second budget where an editor has indented: the keys
        # the budget does not have yet.
        blank = line_of(text, "    description:") + 1
        assert text.splitlines()[blank] == "    "
        budget_keys = set(schema["$defs"]["Budget"]["properties"])
        assert completion(blank, 4) >= budget_keys - {"id", "description", "measure", "command", "unit",
                                                       "direction", "threshold"}
        assert {"labels", "timeout_seconds"} <= completion(blank, 4)
        for key, values in (("measure", {"elapsed", "reported"}), ("direction", {"max", "min"})):
            line = line_of(text, f"    {key}: ")
            assert completion(line, len(f"    {key}: ")) >= values, key

        threshold = line_of(text, "    threshold: 4096")
        hover = server.request("textDocument/hover", {"textDocument": document,
                                                      "position": {"line": threshold, "character": 6}})
        contents = hover["contents"]
        shown = contents["value"] if isinstance(contents, dict) else json.dumps(contents)
        description = schema["$defs"]["Budget"]["properties"]["threshold"]["description"]
        # The server takes `description` as plain text and escapes it as Markdown,
        # so the schema's backticks show as themselves.
        assert description in re.sub(r"\\(.)", r"\1", shown), shown
    finally:
        server.close()
