"""tallyrig_report: what every companion of tallyrig shares. Reading a
`tallyrig check --json` report and checking it against the check-report
schema's shape (each key's kind, the required keys, no other key, the
enumerations, RFC 3339 times, numbers a double holds); ending the companion
with one line on standard error and its status; writing its output; and the
display of numbers and of the headroom; the command line of a companion
with options; text as Markdown that reads as itself, whatever it holds.

What `read_report` hands back always has that shape, so a companion never
meets a value of another kind: anything else ends the companion with status
2 and one line naming the first place that does not fit, never a traceback.
That includes JSON nested deeper than Python's parser goes, numbers beyond
a double's range (1e400, which Python would read as infinity), `true` where
a number belongs (Python's bool is an int) and constants JSON does not have
(NaN, Infinity). Text may still hold lone surrogates (an escape such as
\\ud800 in a report written by hand), which no UTF-8 output can hold: each
companion decides what to write for them.

Installed beside the companions, which import it from the directory of
their own real path; Python 3 standard library only.
"""

import calendar
import datetime
import json
import math
import os
import re
import sys
from decimal import Decimal

PROGRAM = os.path.basename(os.path.realpath(sys.argv[0]))
SCHEMA_VERSION = 1
STDIN = "standard input"
NOT_A_REPORT = "is not the report of `tallyrig check --json` (schema_version 1 with results)"


# --- Ending a companion -------------------------------------------------------------------

# Control characters in a message would break its one line; each is shown as its escape.
MESSAGE_CONTROLS = {code: f"\\x{code:02x}" for code in [*range(0x20), 0x7f]}
MESSAGE_CONTROLS.update({ord("\n"): "\\n", ord("\r"): "\\r", ord("\t"): "\\t"})


def fail(message, status=2):
    """Ends the companion with `message` as one line on standard error."""
    line = f"{PROGRAM}: {message.translate(MESSAGE_CONTROLS)}\n"
    sys.stderr.buffer.write(line.encode("utf-8", "backslashreplace"))
    sys.stderr.flush()
    sys.exit(status)


def write_output(data, what, status):
    """Writes `data` (bytes) to standard output, or ends with `status` when it cannot."""
    try:
        sys.stdout.buffer.write(data)
        sys.stdout.buffer.flush()
    except OSError as error:
        # Python would try the same write again at exit, and print a trace.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        fail(f"cannot write {what}: {error.strerror}", status)


# --- Reading a report ---------------------------------------------------------------------

class NotAReport(Exception):
    """A report found wanting: the message says where, without the report's name."""


def shown(value):
    """A value as a message quotes it: short, on one line, whatever it holds."""
    if isinstance(value, (dict, list)):
        return "an object" if isinstance(value, dict) else "a list"
    text = json.dumps(value)
    return text if len(text) <= 40 else text[:36] + "…" + text[-3:]


def finite_float(text):
    number = float(text)
    if math.isinf(number):
        raise NotAReport(f"holds the number {shown_number(text)}, beyond the range of a double")
    return number


def finite_int(text):
    number = int(text)
    try:
        float(number)
    except OverflowError:
        raise NotAReport(f"holds the number {shown_number(text)}, beyond the range of a double") from None
    return number


def shown_number(text):
    return text if len(text) <= 24 else f"{text[:20]}… ({len(text)} characters)"


def no_constant(name):
    raise NotAReport(f"holds {name}, which is not a JSON value")


def is_number(value):
    return isinstance(value, (int, float)) and not isinstance(value, bool)


def is_whole(value):
    return is_number(value) and value >= 0 and float(value).is_integer()


TIMESTAMP = re.compile(r"([0-9]{4})-([0-9]{2})-([0-9]{2})[Tt]([0-9]{2}):([0-9]{2}):([0-9]{2})(?:\.([0-9]+))?"
                       r"([Zz]|[+-][0-9]{2}:[0-9]{2})")


def nanoseconds(timestamp):
    """An RFC 3339 time as integer nanoseconds since the epoch; None for any other text
    (and for years before 1, which Python's calendar does not hold)."""
    parts = TIMESTAMP.fullmatch(timestamp) if isinstance(timestamp, str) else None
    if not parts:
        return None
    year, month, day, hour, minute, second = (int(parts[i]) for i in range(1, 7))
    offset = parts[8]
    try:
        datetime.date(year, month, day)
    except ValueError:
        return None
    if hour > 23 or minute > 59 or second > 60 or (offset not in "Zz" and (int(offset[1:3]) > 23
                                                                          or int(offset[4:6]) > 59)):
        return None
    seconds = calendar.timegm((year, month, day, hour, minute, second))
    if offset not in "Zz":
        seconds -= (1 if offset[0] == "+" else -1) * (int(offset[1:3]) * 3600 + int(offset[4:6]) * 60)
    return seconds * 10**9 + int((parts[7] or "")[:9].ljust(9, "0"))


# Each key of a record and what it holds, as the check-report schema has it: a test and
# the words for what it wants, or a nested record.
def kind(test, wanted):
    return (test, wanted)


def optional(of):
    test, wanted = of
    return (lambda value: value is None or test(value), f"{wanted} or null")


def one_of(*words):
    return (lambda value: isinstance(value, str) and value in words, ", ".join(words[:-1]) + " or " + words[-1])


NUMBER = kind(is_number, "a number")
TEXT = kind(lambda value: isinstance(value, str), "a text")
WHOLE = kind(is_whole, "a whole number of 0 or more")
TIME = kind(lambda value: nanoseconds(value) is not None, "an RFC 3339 time")
TEXTS = kind(lambda value: isinstance(value, list) and all(isinstance(v, str) for v in value), "a list of texts")
TEXT_MAP = kind(lambda value: isinstance(value, dict) and all(isinstance(v, str) for v in value.values()),
                "an object of texts")
VERDICTS = ("within", "over", "error")
DIRECTIONS = ("max", "min")

HOST = {
    "conditions": TEXT_MAP,
    "cpus": WHOLE,
    "load1": optional(NUMBER),
    "mem_available_mib": optional(WHOLE),
}
RESULT = {
    "actual": optional(NUMBER),
    "detail": optional(TEXT),
    "direction": one_of(*DIRECTIONS),
    "ended_at": TIME,
    "error": optional(TEXT),
    "file": TEXT,
    "headroom": optional(NUMBER),
    "headroom_percent": optional(NUMBER),
    "host": HOST,
    "id": TEXT,
    "labels": TEXTS,
    "started_at": TIME,
    "threshold": NUMBER,
    "unit": TEXT,
    "verdict": one_of(*VERDICTS),
}


def check_record(record, shape, where):
    """Raises NotAReport at the first place where `record` does not have `shape`."""
    if not isinstance(record, dict):
        raise NotAReport(f"{where} is {shown(record)}, not an object")
    missing = [key for key in shape if key not in record]
    if missing:
        raise NotAReport(f"{where} has no " + ", ".join(f"`{key}`" for key in missing))
    unknown = [key for key in record if key not in shape]
    if unknown:
        raise NotAReport(f"{where} has the key {shown(unknown[0])}, which a check report does not have there")
    for key, wanted in shape.items():
        if isinstance(wanted, dict):
            check_record(record[key], wanted, f"{where}.{key}")
            continue
        test, words = wanted
        if not test(record[key]):
            raise NotAReport(f"{where}.{key} is {shown(record[key])}, not {words}")


def checked_results(document, name):
    """The results of a parsed report, or the end of the companion with the first misfit."""
    if not (isinstance(document, dict) and "results" in document and "schema_version" in document):
        fail(f"{name} {NOT_A_REPORT}")
    version = document["schema_version"]
    if not (is_number(version) and version == SCHEMA_VERSION):
        fail(f"{name} is a check report of schema_version {shown(version)}, "
             f"but {PROGRAM} reads schema_version {SCHEMA_VERSION} only")
    unknown = [key for key in document if key not in ("results", "schema_version")]
    if unknown:
        fail(f"{name} has the key {shown(unknown[0])}, which a check report does not have")
    results = document["results"]
    if not isinstance(results, list):
        fail(f"{name} does not hold a check report's results: results is {shown(results)}, not a list")
    try:
        for n, result in enumerate(results):
            check_record(result, RESULT, f"results[{n}]")
    except NotAReport as misfit:
        fail(f"{name} does not hold a check report's results: {misfit}")
    return results


def read_report(path):
    """The checked results of the report at `path` (- for standard input), and the name
    messages give it."""
    name = STDIN if path == "-" else path
    try:
        if path == "-":
            data = sys.stdin.buffer.read()
        else:
            with open(path, "rb") as file:
                data = file.read()
    except OSError as error:
        fail(f"cannot read {name}: {error.strerror}")
    if not data.strip():
        fail(f"{name} is empty: tallyrig wrote no report, so the command line or a budgets "
             "file was invalid (its messages are in the log) and nothing was measured")
    try:
        document = json.loads(data.decode("utf-8"), parse_float=finite_float, parse_int=finite_int,
                              parse_constant=no_constant)
    except NotAReport as misfit:
        fail(f"{name} {misfit}")
    except RecursionError:
        fail(f"{name} is JSON nested too deeply to be a check report")
    except (UnicodeDecodeError, ValueError) as error:
        fail(f"{name} is not a JSON document: {error}")
    return name, checked_results(document, name)


def answer_help(argv, usage_doc):
    """Prints `usage_doc` and ends the companion when `argv` is -h or --help."""
    if argv in (["-h"], ["--help"]):
        print(usage_doc.strip())
        sys.exit(0)


def one_report(argv, usage_doc):
    """The checked results of the one report a view companion is given: the file named,
    or standard input for none or -. -h and --help print `usage_doc`."""
    answer_help(argv, usage_doc)
    if len(argv) > 1:
        fail(f"usage: {PROGRAM} [REPORT]")
    return read_report(argv[0] if argv else "-")


def options_and_reports(argv, usage, valued):
    """The options of a companion's command line, by name (each given at most once, as
    --name VALUE or --name=VALUE, for the names in `valued`), and its other words, the
    reports. Anything else starting with - (but - itself) ends the companion with one
    line that gives `usage`."""
    options, reports = {}, []
    words = iter(argv)
    for word in words:
        if not word.startswith("--") or word == "--":
            if word.startswith("-") and word != "-":
                fail(f"unknown option {word}; usage: {PROGRAM} {usage}")
            if word == "--":
                reports.extend(words)
                break
            reports.append(word)
            continue
        name, given, value = word.partition("=")
        if name not in valued:
            fail(f"unknown option {name}; usage: {PROGRAM} {usage}")
        if name in options:
            fail(f"{name} is given twice")
        if not given:
            value = next(words, None)
            if value is None:
                fail(f"{name} needs a value; usage: {PROGRAM} {usage}")
        options[name] = value
    return options, reports


# --- Text an output cannot show ---------------------------------------------------------------

def stand_in(character):
    """What a companion writes for a character its output cannot hold or show: a C0
    control character or DEL as its Unicode control picture (ESC as U+241B), anything
    else (a lone surrogate, U+FFFE) as U+FFFD."""
    code = ord(character)
    return "\u2421" if code == 0x7f else chr(0x2400 + code) if code < 0x20 else "\ufffd"


# Control characters, and lone surrogates (which no UTF-8 text holds).
NOT_SHOWN = re.compile("[\x00-\x1f\x7f\ud800-\udfff]")


def visible(text):
    """Control characters, line breaks included, as their Unicode control pictures; a lone
    surrogate as U+FFFD: text that stays on its line in any output."""
    return NOT_SHOWN.sub(lambda match: stand_in(match[0]), text)


# --- Text as Markdown -------------------------------------------------------------------------
# Nothing a report holds may become Markdown or HTML of its own, break a table or
# mention anyone.

def plain(text):
    """Text as inline Markdown that reads as itself: every ASCII punctuation mark escaped."""
    return re.sub(r"([!-/:-@\[-`{-~])", r"\\\1", visible(str(text)))


def code(text, in_table=True):
    """Text as a code span: literal, whatever it holds."""
    text = visible(str(text))
    if text == "":
        return "*empty*"
    fence = "`" * (max((len(run) for run in re.findall("`+", text)), default=0) + 1)
    if text[0] == "`" or text[-1] == "`" or (text[0] == " " and text[-1] == " " and text.strip()):
        text = f" {text} "
    # A table splits its row on pipes before it reads the code spans, and takes
    # back \| as a pipe; anywhere else the backslash would show.
    return fence + (text.replace("|", "\\|") if in_table else text) + fence


def block(text):
    """Text as a fenced code block: literal, whatever it holds."""
    text = visible(text.replace("\r\n", "\n")).replace("\u240a", "\n")
    fence = "`" * max(3, max((len(run) for run in re.findall("`+", text)), default=0) + 1)
    return f"{fence}text\n{text}\n{fence}"


# --- Numbers and the headroom ---------------------------------------------------------------

def display(value):
    """A number as tallyrig's text report shows it: the shortest digits that read back
    as the same double, positional, with no trailing zeros (5.0 is 5); inf and -inf
    for what a double cannot hold; unknown for none."""
    if value is None:
        return "unknown"
    value = float(value)
    if math.isinf(value):
        return "inf" if value > 0 else "-inf"
    text = format(Decimal(repr(value)), "f")
    return text.rstrip("0").rstrip(".") if "." in text else text


def headroom_of(result):
    """The headroom, as tallyrig computed it: the report's, or, where the report has null
    on a result that is no error, the same double arithmetic again (tallyrig writes null
    for a headroom beyond a double's range, which it shows as -inf or inf). None when no
    value was measured."""
    if result["headroom"] is not None:
        return result["headroom"]
    if result["verdict"] == "error" or result["actual"] is None:
        return None
    actual, threshold = float(result["actual"]), float(result["threshold"])
    return threshold - actual if result["direction"] == "max" else actual - threshold


def percent_of(result):
    """The headroom in percent of the threshold, as `headroom_of` has it; None on an error
    and when the threshold is 0."""
    if result["headroom_percent"] is not None:
        return result["headroom_percent"]
    headroom = headroom_of(result)
    if headroom is None or result["threshold"] == 0:
        return None
    return headroom / float(result["threshold"]) * 100.0


def headroom_text(result, unit):
    """The headroom as the companions show it, in the words of tallyrig's text report:
    "{headroom} {unit} ({percent}%)", the headroom to the decimals of actual and threshold
    (their difference has no more; the double's own digits past them are noise), the
    percent to one decimal, unknown where there is none. `unit` is the unit as the
    output writes it."""
    headroom = headroom_of(result)
    shown_values = [display(result[key]) for key in ("actual", "threshold") if result[key] is not None]
    if headroom is not None and math.isfinite(headroom) and len(shown_values) == 2:
        headroom = round(headroom, max(len(text.partition(".")[2]) for text in shown_values))
    percent = percent_of(result)
    if percent is not None and math.isfinite(percent):
        percent = round(percent, 1) + 0.0  # no -0
    return f"{display(headroom)} {unit} ({display(percent)}%)"
