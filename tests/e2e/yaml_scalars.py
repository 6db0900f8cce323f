"""Random YAML scalars in every style, each written as the `description` of a
budget, for tests that compare tallyrig's values with other YAML readers.

A case is the text of one budget (an item of the `budgets` sequence) whose
description is the generated scalar: plain on one line or over several,
single- or double-quoted (escapes, escaped line breaks and spaces, empty and
blank lines, white space around breaks), literal or folded (chomping and
indentation indicators in either order, a comment after the header,
more-indented lines, leading and trailing empty lines, lines of spaces,
tabs), sometimes with a tag or an anchor before it. The budget's keys stand
at one of a few indentations, so that indentation indicators count from
different parents. Every scalar is meant to be valid YAML 1.2."""

import random
import re
from dataclasses import dataclass

# The columns of a budget's dash; its keys stand two columns further right.
DASH_COLUMNS = (0, 2, 5)

WORD_CHARS = "abcdefghijklmnopqrstuvwxyzABCDEFXYZ0123456789"
# Characters that are text anywhere inside a word of any style.
INNER_CHARS = WORD_CHARS + "-_.,/()[]{}'\"\\:#!%@&*?=+~|>`" + "é中ßü😀\u00a0"
ESCAPES = ["\\0", "\\a", "\\b", "\\t", "\\\t", "\\n", "\\v", "\\f", "\\r", "\\e", "\\ ", '\\"',
           "\\/", "\\\\", "\\N", "\\_", "\\L", "\\P", "\\x41", "\\xe9", "\\x7f", "\\u00e9",
           "\\u4e2d", "\\u2028", "\\U0001F600", "\\U00000041"]


@dataclass
class ScalarCase:
    name: str  # the budget's id
    style: str
    source: str  # the description's text after "description: "
    item: str  # the budget's text


def word(rng, first=True):
    """Text with no white space; its first character is a letter when `first`."""
    head = rng.choice(WORD_CHARS[:26]) if first else rng.choice(INNER_CHARS)
    tail = "".join(rng.choice(INNER_CHARS if rng.random() < 0.3 else WORD_CHARS)
                   for _ in range(rng.randrange(0, 6)))
    return head + tail


def plain_word(rng):
    # ": " would start a value and " #" a comment; a word ending in ":" could
    # do the first.
    text = word(rng)
    while ":" in text[-1:] or "#" in text[:1]:
        text = word(rng)
    return text


def blanks(rng, most=3):
    return "".join(rng.choice(" \t") for _ in range(rng.randrange(0, most + 1)))


def plain_line(rng):
    words = [plain_word(rng) for _ in range(rng.randrange(1, 4))]
    return "".join(w + (rng.choice([" ", "  ", " \t "]) if i + 1 < len(words) else "")
                   for i, w in enumerate(words))


def breaks(rng, key_column):
    """A line break, some empty lines (spaces only, or white space past the
    indentation), and the next line's indentation."""
    empty_lines = "".join(
        (" " * rng.randrange(0, key_column + 3) if rng.random() < 0.5
         else " " * (key_column + 1) + blanks(rng, 2)) + "\n"
        for _ in range(rng.choice([0, 0, 1, 2])))
    return "\n" + empty_lines + " " * (key_column + 1 + rng.randrange(0, 3)) + blanks(rng, 1)


def plain(rng, key_column):
    text = plain_line(rng)
    if rng.random() < 0.6:
        for _ in range(rng.randrange(1, 4)):
            text += blanks(rng, 2) + breaks(rng, key_column) + plain_line(rng)
    return text


def quoted_piece(rng, quote):
    roll = rng.random()
    if quote == '"' and roll < 0.35:
        return rng.choice(ESCAPES)
    if roll < 0.55:
        return rng.choice([" ", "\t", "  "])
    if quote == "'" and roll < 0.65:
        return "''"
    text = word(rng, first=False)
    return text.replace(quote, "").replace("\\", "") if quote == '"' else text.replace("'", "''")


def quoted(rng, key_column, quote):
    text = quote
    for _ in range(rng.randrange(0, 12)):
        roll = rng.random()
        if roll < 0.15:
            text += blanks(rng, 2) + breaks(rng, key_column)
        elif quote == '"' and roll < 0.25:
            # An escaped line break, sometimes after white space or an escaped space.
            text += rng.choice(["", " ", "\t", "\\ ", "\\t"]) + "\\" + breaks(rng, key_column)
        else:
            text += quoted_piece(rng, quote)
    return text + quote


def block(rng, key_column):
    indicator = rng.choice("|>")
    chomping = rng.choice(["", "-", "+"])
    explicit = rng.random() < 0.4
    more = rng.randrange(1, 4)
    indent = key_column + more
    indicators = [chomping, str(more) if explicit else ""]
    rng.shuffle(indicators)
    header = indicator + "".join(indicators)
    if rng.random() < 0.2:
        header += rng.choice([" ", "\t", "  "]) + "# a note | > " + word(rng)
    lines = []
    for _ in range(rng.randrange(0, 3)):  # leading empty lines
        lines.append(" " * rng.randrange(0, indent + 1))
    first = True
    for _ in range(rng.randrange(0 if rng.random() < 0.1 else 1, 7)):
        roll = rng.random()
        if roll < 0.2 and not first:
            lines.append(" " * rng.randrange(0, indent + 1))  # empty
        elif roll < 0.25 and not first:
            lines.append(" " * (indent + rng.randrange(1, 3)))  # spaces past the indentation
        elif roll < 0.45 and (explicit or not first):
            # More indented: spaces, or a tab after the indentation.
            lines.append(" " * indent + rng.choice([" ", "  ", "\t", " \t"]) + plain_line(rng))
            first = False
        else:
            lines.append(" " * indent + word(rng, first=False) + "x" +
                         (" " + plain_line(rng) if rng.random() < 0.5 else "") +
                         (blanks(rng, 2) if rng.random() < 0.3 else ""))
            first = False
    for _ in range(rng.randrange(0, 3)):  # trailing empty lines
        lines.append(" " * rng.randrange(0, indent + 1))
    return header + "".join("\n" + line for line in lines)


def scalar(rng, style, key_column):
    if style == "plain":
        return "!!str " + plain_line(rng)
    if style == "plain-lines":
        return "!!str " + plain(rng, key_column)
    if style == "single-quoted":
        return quoted(rng, key_column, "'")
    if style == "double-quoted":
        return quoted(rng, key_column, '"')
    return block(rng, key_column)


STYLES = ("plain", "plain-lines", "single-quoted", "double-quoted", "double-quoted", "block",
          "block", "block")


def cases(seed, count):
    """`count` cases from `seed`, grouped by the column of their dash: each
    group is one file's budgets. Each group ends with a case whose
    description is its last key, without a final line break, so that the
    file ends inside the scalar."""
    rng = random.Random(seed)
    groups = {column: [] for column in DASH_COLUMNS}
    for n in range(count):
        dash = rng.choice(DASH_COLUMNS)
        key_column = dash + 2
        style = rng.choice(STYLES)
        properties = rng.choice(["", "", "", "!!str ", f"&s{n} ", f"!!str &s{n} "])
        if style.startswith("plain"):
            properties = properties.replace("!!str ", "")
        source = properties + scalar(rng, style, key_column)
        keys = [f"id: s{seed}-{n}", "command: [x]", "measure: elapsed", "unit: seconds",
                "direction: max", "threshold: 1"]
        # A block scalar without text must come last: libfyaml 0.7 reads the
        # key after it as its text, and tallyrig refuses such a file.
        empty_block = style == "block" and not re.search(r"\n *\S", source)
        keys.insert(len(keys) if empty_block else rng.randrange(0, len(keys) + 1),
                    "description: " + source)
        item = " " * dash + "- " + "".join(
            (" " * key_column if i else "") + key + "\n" for i, key in enumerate(keys))
        groups[dash].append(ScalarCase(f"s{seed}-{n}", style, source, item))
    for group in groups.values():
        last = [case for case in group if case.item.endswith(case.source + "\n")]
        if last:
            group.remove(last[-1])
            group.append(last[-1])
            last[-1].item = last[-1].item[:-1]
    return groups
