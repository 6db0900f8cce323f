"""tallyrig-trend's page in a real browser, Debian's headless chromium: it loads
from a local HTTP server that records every request (the page's own is the
only one allowed) with no console message, its screenshot is not blank, and
the DOM chromium built holds one chart per budget whose points carry each
report's value, the threshold line, the over results marked and the errors
as gaps, and a table of the same numbers. The reports come from the binary."""

import html.parser
import http.server
import json
import re
import struct
import subprocess
import threading
import zlib

import pytest

from conftest import SOURCE_ROOT, budgets_yaml, reported, run_tallyrig, writes

TREND = SOURCE_ROOT / "integrations" / "tallyrig-trend"
CHROMIUM = ["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
            "--disable-background-networking", "--disable-component-update", "--disable-sync",
            "--enable-logging=stderr", "--v=0"]
ODD_ID = 'odd<b>&"x"\x1b'


def trend(*args, cwd=None):
    return subprocess.run(["/usr/bin/python3", str(TREND), *map(str, args)], capture_output=True, cwd=cwd,
                          timeout=300)


def value_budget(budget_id, value, threshold, direction="max"):
    command = writes(json.dumps({"value": value})) if value is not None else ["sh", "-c", "echo '<no>' >&2; exit 1"]
    return reported(budget_id, command, threshold=threshold, direction=direction)


# Each commit's values of three budgets (None: the measurement errored, absent: the
# budget is not in that commit's file). A threshold of 0.5 under min: all over but one.
COMMITS = {
    "a1b2c3d": {"size": 100, "ratio": 0.2, ODD_ID: 3},
    "b2c3d4e": {"size": 120, "ratio": 0.7, ODD_ID: None},
    "c3d4e5f": {"size": None, "ratio": 0.4},
    "d4e5f6a": {"size": 150.5, "ratio": 0.3, ODD_ID: 2.25},
}
THRESHOLDS = {"size": (140, "max"), "ratio": (0.5, "min"), ODD_ID: (10, "max")}


@pytest.fixture(scope="module")
def reports(tmp_path_factory):
    """A report per commit, named by it, from the binary (the odd id, which no budgets
    file may hold, written in afterwards); and their results by name."""
    root = tmp_path_factory.mktemp("trend")
    results = {}
    for commit, values in COMMITS.items():
        budgets = [value_budget("odd" if i == ODD_ID else i, v, *THRESHOLDS[i]) for i, v in values.items()]
        (root / "budgets.yaml").write_text(budgets_yaml(budgets))
        run = run_tallyrig("check", "--json", cwd=root)
        assert run.status in (1, 3), run
        document = json.loads(run.stdout)
        for result in document["results"]:
            result["id"] = ODD_ID if result["id"] == "odd" else result["id"]
        (root / f"{commit}.json").write_text(json.dumps(document))
        results[commit] = document["results"]
    return root, results


class Recorder(http.server.SimpleHTTPRequestHandler):
    requests = []

    def log_message(self, *args):
        pass

    def do_GET(self):
        Recorder.requests.append(self.path)
        super().do_GET()


def chromium(directory, *args):
    """Runs chromium on page.html in `directory`, served over HTTP; answers the run and
    the paths requested."""
    Recorder.requests = []
    server = http.server.ThreadingHTTPServer(
        ("127.0.0.1", 0), lambda *a, **k: Recorder(*a, directory=str(directory), **k))
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    profile = directory / f"profile-{len(list(directory.glob('profile-*')))}"
    profile.mkdir()
    try:
        done = subprocess.run([*CHROMIUM, f"--user-data-dir={profile}", *args,
                               f"http://127.0.0.1:{server.server_address[1]}/page.html"],
                              capture_output=True, timeout=120)
    finally:
        server.shutdown()
        server.server_close()
    assert done.returncode == 0, done.stderr.decode(errors="replace")[-3000:]
    return done, list(Recorder.requests)


def console_messages(stderr: bytes):
    return [line for line in stderr.decode(errors="replace").splitlines() if "CONSOLE" in line]


def png_colours(data: bytes):
    """The distinct colours of an 8-bit RGB or RGBA PNG, read with zlib alone."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    chunks, position = {}, 8
    while position < len(data):
        length, kind = struct.unpack(">I4s", data[position:position + 8])
        chunks.setdefault(kind, []).append(data[position + 8:position + 8 + length])
        position += 12 + length
    width, height, depth, colour_type = struct.unpack(">IIBB", chunks[b"IHDR"][0][:10])
    assert depth == 8 and colour_type in (2, 6)
    channels = 3 if colour_type == 2 else 4
    raw = zlib.decompress(b"".join(chunks[b"IDAT"]))
    stride = width * channels
    previous, colours = bytearray(stride), set()
    for row in range(height):
        kind, line = raw[row * (stride + 1)], bytearray(raw[row * (stride + 1) + 1:(row + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up, corner = previous[i], previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 0xFF
        colours.update(bytes(line[i:i + 3]) for i in range(0, stride, channels))
        previous = line
    return colours


class Dom(html.parser.HTMLParser):
    """What the tests read of the DOM chromium dumps: the charts, their points' titles,
    paths and error marks, and the table's rows."""

    def __init__(self):
        super().__init__()
        self.charts, self.rows, self.tags, self.stack = [], [], set(), []
        self.text_into = None

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        self.tags.add(tag)
        if tag == "svg":
            self.charts.append({"points": [], "paths": {}, "errors": []})
        elif tag == "circle":
            self.charts[-1]["points"].append({"over": attrs.get("class") == "o", "title": ""})
            self.text_into = self.charts[-1]["points"][-1]
        elif tag == "rect":
            self.charts[-1]["errors"].append({"title": ""})
            self.text_into = self.charts[-1]["errors"][-1]
        elif tag == "path":
            self.charts[-1]["paths"][attrs["class"]] = attrs["d"]
        elif tag == "tr":
            self.rows.append([])
        elif tag in ("td", "th") and self.rows:
            self.rows[-1].append("")

    def handle_endtag(self, tag):
        if tag in ("circle", "rect"):
            self.text_into = None

    def handle_data(self, data):
        if self.text_into is not None:
            self.text_into["title"] += data
        elif self.rows and self.rows[-1]:
            self.rows[-1][-1] += data


def test_the_page_in_chromium(reports, tmp_path):
    root, results = reports
    done = trend("--output", tmp_path / "page.html", *(f"{commit}.json" for commit in COMMITS), cwd=root)
    assert (done.returncode, done.stdout, done.stderr) == (0, b"", b""), done

    dumped, requests = chromium(tmp_path, "--dump-dom")
    assert requests == ["/page.html"] and console_messages(dumped.stderr) == [], dumped.stderr.decode()[-3000:]
    dom = Dom()
    dom.feed(dumped.stdout.decode())
    assert "script" not in dom.tags and "b" not in dom.tags

    names = list(COMMITS)
    ids = ["size", "ratio", ODD_ID]
    assert len(dom.charts) == len(ids)
    for chart, budget_id in zip(dom.charts, ids):
        measured = [(name, r) for name in names for r in results[name] if r["id"] == budget_id]
        valued = [(name, r) for name, r in measured if r["actual"] is not None]
        # Every point: its report's name and exactly the report's value, over marked.
        titles = [point["title"] for point in chart["points"]]
        assert [(t.split(": ")[0], float(t.split(": ")[1].split(" ")[0])) for t in titles] == \
            [(name, r["actual"]) for name, r in valued], titles
        assert [point["over"] for point in chart["points"]] == [r["verdict"] == "over" for _, r in valued]
        # The line breaks where a report has no value; the threshold where it has no budget.
        runs = len(re.findall("M", chart["paths"]["l"]))
        assert runs == 1 + (budget_id != "ratio"), (budget_id, chart["paths"]["l"])
        assert len(re.findall("M", chart["paths"]["t"])) == (2 if budget_id == ODD_ID else 1)
        assert [e["title"].split(": ")[0] for e in chart["errors"]] == [n for n, r in measured if r["actual"] is None]
        assert all(e["title"].endswith(": error: sh exited with status 1; its stderr: <no>") for e in chart["errors"])

    # The table: a row per budget, its cells the same numbers.
    header, *rows = [[cell.strip() for cell in row] for row in dom.rows]
    assert header == ["Budget", "File", "Unit", "Threshold", *names]
    assert [row[0] for row in rows] == [budget_id.replace("\x1b", "\u241b") for budget_id in ids]
    for row, budget_id in zip(rows, ids):
        for cell, name in zip(row[4:], names):
            [r] = [r for r in results[name] if r["id"] == budget_id] or [None]
            expected = "" if r is None else "error" if r["actual"] is None else \
                f"{r['actual']:g}" + (" over" if r["verdict"] == "over" else "")
            assert cell == expected, (budget_id, name, cell)

    shot, _ = chromium(tmp_path, f"--screenshot={tmp_path / 'shot.png'}", "--window-size=1000,800")
    colours = png_colours((tmp_path / "shot.png").read_bytes())
    # Text, the blue line and the red threshold and marks, on white.
    assert len(colours) > 20 and b"\xff\xff\xff" in colours, len(colours)


def test_the_browser_checks_see_what_they_look_for(tmp_path):
    """A page that logs to the console and fetches a file is caught by both checks."""
    (tmp_path / "page.html").write_text('<!DOCTYPE html><body><img src="other.png">'
                                        '<script>console.error("probe")</script></body>')
    done, requests = chromium(tmp_path, "--dump-dom")
    assert requests[0] == "/page.html" and "/other.png" in requests
    assert any("probe" in line for line in console_messages(done.stderr)), done.stderr.decode()[-3000:]
    (tmp_path / "page.html").write_text("<!DOCTYPE html><body></body>")
    chromium(tmp_path, f"--screenshot={tmp_path / 'blank.png'}", "--window-size=400,300")
    assert png_colours((tmp_path / "blank.png").read_bytes()) == {b"\xff\xff\xff"}


def test_hostile_text_stays_text_and_names_come_from_files(reports, tmp_path):
    root, _ = reports
    (tmp_path / "x<i>.json").write_bytes((root / "a1b2c3d.json").read_bytes())
    (tmp_path / "plain").write_bytes((root / "d4e5f6a.json").read_bytes())
    done = trend("x<i>.json", "plain", "-", cwd=tmp_path)
    assert done.returncode == 2 and done.stderr.startswith(b"tallyrig-trend: standard input is empty")
    page = trend("x<i>.json", "plain", cwd=tmp_path).stdout.decode()
    dom = Dom()
    dom.feed(page)
    assert dom.tags <= {"html", "head", "meta", "link", "title", "style", "body", "h1", "p", "section", "h2", "code",
                        "small", "svg", "text", "path", "circle", "rect", "div", "table", "caption", "thead", "tr",
                        "th", "td", "tbody"}, dom.tags
    assert [cell.strip() for cell in dom.rows[0][4:]] == ["x<i>", "plain"]
    assert 'odd&lt;b&gt;&amp;&quot;x&quot;\u241b' in page


def test_an_unwritable_page_is_status_3(reports, tmp_path):
    root, _ = reports
    done = trend("--output", tmp_path / "missing" / "page.html", "a1b2c3d.json", cwd=root)
    assert (done.returncode, done.stdout) == (3, b"") and done.stderr.decode().startswith(
        f"tallyrig-trend: cannot write {tmp_path}/missing/page.html: ") and done.stderr.count(b"\n") == 1, done
