"""Reading the command line's inputs: Cypher scripts split into statements and
JSONL records, read as a stream in bounded memory.

Files are read as bytes. Text is decoded as UTF-8 with undecodable bytes kept
(as the lone surrogates U+DC80-U+DCFF), so that every statement knows the byte
range it came from and a rewrite can copy everything else back unchanged; a
statement holding such bytes is reported instead of checked. A UTF-8 byte
order mark at the start is skipped: lines and columns are counted without it.
"""

from __future__ import annotations

import codecs
import difflib
import json
import re
from collections.abc import Iterator
from dataclasses import dataclass
from typing import Any, BinaryIO, Final

from graphvet._extract import extract_query

BOM: Final = b"\xef\xbb\xbf"
# Bytes read at a time.
CHUNK: Final = 1 << 20


@dataclass
class Statement:
    """One query of an input: its text and where it starts in its file."""

    query: str
    line: int  # 1-based
    column: int  # 1-based, in characters
    byte_start: int = 0  # the query's byte range in the file (.cypher; a JSONL query's string when located)
    byte_end: int = 0
    written: str | None = None  # a located JSONL query's string as the file spells it, quotes included
    record: dict[str, Any] | None = None  # the other members of a JSONL record
    problem: str | None = None  # why this entry holds no query to check
    fixed_from: str | None = None  # the query as written, when --fix rewrote it
    extracted_from: str | None = None  # the JSONL query as written, when --extract took a query out of it


# Bytes that did not decode as UTF-8 (kept through surrogateescape), and lone
# surrogates a JSON string escape can spell.
_SURROGATE = re.compile("[\ud800-\udfff]")


def undecodable(text: str) -> str | None:
    """What is wrong with text holding bytes that are not UTF-8, or None."""
    m = _SURROGATE.search(text)
    if m is None:
        return None
    code = ord(m.group())
    if 0xDC80 <= code <= 0xDCFF:
        return f"not valid UTF-8 (byte 0x{code - 0xDC00:02x})"
    return f"holds a lone surrogate (\\u{code:04x})"


# ------------------------------------------------------------------ statements

# Scanner states: where the text read so far ends.
_PLAIN, _LINE_COMMENT, _BLOCK_COMMENT, _STRING, _NAME = range(5)
# In plain text, what starts something else: a comment, a separator, a quoted
# string or name.
_SPECIAL = re.compile(r"//|/\*|[;'\"`]")
_NON_SPACE = re.compile(r"\S")
_BLOCK_END = re.compile(r"\*/")
_NAME_END = re.compile("`")
# The end of a string, or a backslash escape where the dialect has them.
_STRING_END = {
    (quote, escapes): re.compile(("[\\\\" if escapes else "[") + quote + "]")
    for quote in "'\""
    for escapes in (False, True)
}


class _Cursor:
    """Line, column and byte offset of character positions asked in increasing
    order, over text that is handed over as it goes by."""

    def __init__(self, byte_origin: int) -> None:
        self.pos = 0  # absolute character position
        self.line = 1
        self.line_start = 0  # absolute position of the line's first character
        self.byte = byte_origin

    def advance(self, buf: str, origin: int, to: int) -> None:
        if to <= self.pos:
            return
        segment = buf[self.pos - origin : to - origin]
        breaks = segment.count("\n")
        if breaks:
            self.line += breaks
            self.line_start = self.pos + segment.rfind("\n") + 1
        self.byte += len(segment) if segment.isascii() else len(segment.encode("utf-8", "surrogateescape"))
        self.pos = to


class StatementSplitter:
    """Splits a Cypher script, fed in pieces, at the semicolons outside
    strings, comments and backtick-quoted names. Each statement loses its
    surrounding white space; statements holding nothing but white space and
    comments are skipped. A statement longer than `max_chars` characters is
    reported, not kept.

    Strings follow the dialect: under neo4j a backslash escapes the next
    character, under core it is an ordinary one. A doubled backtick inside a
    quoted name stands for a backtick."""

    def __init__(self, *, escapes: bool, max_chars: int, byte_origin: int = 0) -> None:
        self.escapes = escapes
        self.max_chars = max_chars
        self.buf = ""
        self.origin = 0  # absolute position of buf[0]
        self.pos = 0  # absolute scan position
        self.state = _PLAIN
        self.quote = ""
        self.first = -1  # absolute position of the statement's first character
        self.last = -1  # one past its last significant character
        self.first_at: tuple[int, int, int] = (0, 0, 0)  # line, column, byte of `first`
        self.overlong = False
        self.cursor = _Cursor(byte_origin)

    def feed(self, text: str, final: bool = False) -> Iterator[Statement]:
        """The statements completed by `text`; with `final`, the rest too."""
        self.buf += text
        buf = self.buf
        origin = self.origin
        # A character that may begin a two-character token (//, /*, */, ``, or
        # a backslash escape) is only read together with its successor.
        limit = origin + len(buf) - (0 if final else 1)
        pos = self.pos
        while pos < limit:
            i = pos - origin
            if self.state == _PLAIN:
                m = _SPECIAL.search(buf, i)
                stop = m.start() + origin if m is not None and m.start() + origin < limit else limit
                plain = _NON_SPACE.search(buf, i, stop - origin)
                if plain is not None:
                    self._start(plain.start() + origin)
                    self.last = origin + len(buf[i : stop - origin].rstrip()) + i
                if stop == limit:
                    pos = limit
                    break
                assert m is not None
                token = m.group()
                if token == ";":
                    if self.first >= 0:
                        yield self._finish()
                    pos = stop + 1
                elif token == "//":
                    self.state, pos = _LINE_COMMENT, stop + 2
                elif token == "/*":
                    self.state, pos = _BLOCK_COMMENT, stop + 2
                else:
                    self._start(stop)
                    self.state = _NAME if token == "`" else _STRING
                    self.quote = token
                    pos = stop + 1
            elif self.state == _LINE_COMMENT:
                nl = buf.find("\n", i, limit - origin)
                if nl < 0:
                    pos = limit
                else:
                    self.state, pos = _PLAIN, nl + origin
            elif self.state == _BLOCK_COMMENT:
                m = _BLOCK_END.search(buf, i)
                if m is None or m.start() + origin >= limit:
                    pos = limit
                else:
                    self.state, pos = _PLAIN, m.end() + origin
            else:
                pattern = _NAME_END if self.state == _NAME else _STRING_END[self.quote, self.escapes]
                m = pattern.search(buf, i)
                if m is None or m.start() + origin >= limit:
                    pos = limit
                else:
                    j = m.start()
                    if buf[j] == "\\" or (self.state == _NAME and buf.startswith("``", j)):
                        pos = j + 2 + origin
                    else:
                        self.state, pos = _PLAIN, j + 1 + origin
                self.last = min(pos, limit)
        self.pos = pos
        if self.first >= 0 and pos - self.first > self.max_chars:
            # Past the bound: the statement is reported, its text dropped.
            self.overlong = True
        if final:
            if self.first >= 0:
                if self.state in (_STRING, _NAME):
                    self.last = origin + len(buf)
                yield self._finish()
            return
        # Keep only what a statement still needs.
        keep = self.first if self.first >= 0 and not self.overlong else pos
        self.cursor.advance(buf, origin, keep)
        self.buf = buf[keep - origin :]
        self.origin = keep

    def _start(self, at: int) -> None:
        if self.first < 0:
            self.first = at
            self.cursor.advance(self.buf, self.origin, at)
            c = self.cursor
            self.first_at = (c.line, at - c.line_start + 1, c.byte)

    def _finish(self) -> Statement:
        line, column, byte_start = self.first_at
        if self.overlong or self.last - self.first > self.max_chars:
            statement = Statement("", line, column, problem=f"statement longer than {self.max_chars} characters")
        else:
            query = self.buf[self.first - self.origin : self.last - self.origin]
            self.cursor.advance(self.buf, self.origin, self.last)
            statement = Statement(query, line, column, byte_start, self.cursor.byte)
            bad = undecodable(query)
            if bad is not None:
                statement = Statement("", line, column, problem=f"the statement is {bad}")
        self.first = self.last = -1
        self.overlong = False
        return statement


def read_statements(stream: BinaryIO, *, escapes: bool, max_chars: int, chunk: int = CHUNK) -> Iterator[Statement]:
    """The statements of a Cypher script read from a binary stream, `chunk`
    bytes at a time."""
    head = stream.read(chunk)
    while 0 < len(head) < len(BOM) and (more := stream.read(chunk)):
        head += more
    skip = len(BOM) if head.startswith(BOM) else 0
    splitter = StatementSplitter(escapes=escapes, max_chars=max_chars, byte_origin=skip)
    decoder = codecs.getincrementaldecoder("utf-8")("surrogateescape")
    data = head[skip:]
    while head:
        yield from splitter.feed(decoder.decode(data))
        head = data = stream.read(chunk)
    yield from splitter.feed(decoder.decode(b"", True), final=True)


def split_statements(text: str, *, escapes: bool = False, max_chars: int = 1 << 62) -> Iterator[Statement]:
    """The statements of a script held in memory."""
    yield from StatementSplitter(escapes=escapes, max_chars=max_chars).feed(text, final=True)


@dataclass
class Answer:
    """The query found in a model's answer, as it is checked."""

    text: str = ""  # the query, behind one blank for each character of the answer before it
    blanks: int = 0  # how many (each one byte: a space or a line feed)
    problem: str | None = None  # why there is nothing to check


def take_answer(stream: BinaryIO, *, max_chars: int) -> Answer:
    """The query that `extract_query` finds in a model's answer read whole
    from a binary stream (at most 4 * `max_chars` bytes). Where the query is
    found in the answer as is, the text before it is blanked, so that lines
    and columns stay those of the answer."""
    limit = 4 * max_chars
    data = stream.read(limit + len(BOM) + 1)
    data = data.removeprefix(BOM)
    if len(data) > limit:
        return Answer(problem=f"answer longer than {limit} bytes")
    text = data.decode("utf-8", "surrogateescape")
    query = extract_query(text)
    at = text.find(query) if query else -1
    if at > 0:
        return Answer(re.sub(r"[^\n]", " ", text[:at]) + query, at)
    return Answer(query)


def read_answer(stream: BinaryIO, *, escapes: bool, max_chars: int) -> Iterator[Statement]:
    """The statements of the query found in a model's answer (`take_answer`);
    their byte ranges are those of `Answer.text`."""
    answer = take_answer(stream, max_chars=max_chars)
    if answer.problem is not None:
        yield Statement("", 1, 1, problem=answer.problem)
        return
    yield from split_statements(answer.text, escapes=escapes, max_chars=max_chars)


# ----------------------------------------------------------------------- JSONL


def read_jsonl(stream: BinaryIO, *, max_bytes: int, locate: bool = False) -> Iterator[Statement]:
    """One statement per non-blank line holding a JSON object with a string
    `query` member; the other members ride along in `record`. Lines end at
    a line feed only. A line longer than `max_bytes` is reported, not kept.

    With `locate`, each statement also knows where its query's JSON string
    stands in the file (`byte_start`, `byte_end`) and how it is spelt there
    (`written`), for a rewrite of that string alone."""
    number = 0
    offset = 0  # of the line in the file
    while True:
        line = stream.readline(max_bytes + 1)
        if not line:
            return
        start = offset
        offset += len(line)
        number += 1
        if number == 1 and line.startswith(BOM):
            line = line[len(BOM) :]
            start += len(BOM)
        if len(line) > max_bytes and not line.endswith(b"\n"):
            while line and not line.endswith(b"\n"):
                line = stream.readline(CHUNK)
                offset += len(line)
            yield Statement("", number, 1, problem=f"line longer than {max_bytes} bytes")
            continue
        if line.strip():
            statement = _jsonl_record(line, number)
            if locate and statement.problem is None:
                _locate_query(statement, line.decode("utf-8"), start)
            yield statement


_DECODER = json.JSONDecoder()
_JSON_SPACE = re.compile(r"[ \t\n\r]*")


def _skip_space(text: str, at: int) -> int:
    m = _JSON_SPACE.match(text, at)
    return at if m is None else m.end()


def _locate_query(statement: Statement, text: str, line_start: int) -> None:
    """Sets where the query's JSON string stands in `text`, a JSONL line
    holding a JSON object that starts at byte `line_start` of the file: the
    string of the last `query` member, the one the reader took."""
    found: tuple[int, int] | None = None
    at = _skip_space(text, 0) + 1  # past the "{"
    while True:
        at = _skip_space(text, at)
        if text[at] == "}":
            break
        key, at = _DECODER.raw_decode(text, at)
        at = _skip_space(text, at) + 1  # past the ":"
        at = _skip_space(text, at)
        value_start = at
        _, at = _DECODER.raw_decode(text, at)
        if key == "query":
            found = (value_start, at)
        at = _skip_space(text, at)
        if text[at] == ",":
            at += 1
    assert found is not None
    start, end = found
    before = text[:start]
    statement.byte_start = line_start + (start if before.isascii() else len(before.encode("utf-8")))
    statement.written = text[start:end]
    statement.byte_end = statement.byte_start + len(statement.written.encode("utf-8"))


def respell_json_string(written: str, old: str, new: str) -> str:
    """The JSON string `written` (quotes included), which spells `old`,
    changed to spell `new`: what the two texts share keeps its spelling
    (escapes included), and only what differs is written anew, escaped only
    where JSON needs it, but with every non-ASCII character escaped when
    `written` is ASCII."""
    starts = _char_starts(written)
    assert len(starts) == len(old) + 1
    ascii_only = written.isascii()
    out = [written[: starts[0]]]
    for tag, i1, i2, j1, j2 in _changes(old, new):
        if tag == "equal":
            out.append(written[starts[i1] : starts[i2]])
        else:
            part = json.dumps(new[j1:j2], ensure_ascii=ascii_only)[1:-1]
            out.append(_JSON_LINE_BREAKS.sub(lambda m: f"\\u{ord(m.group()):04x}", part))
    out.append(written[starts[-1] :])
    return "".join(out)


# Past this many differing characters, what differs is written anew as one
# piece rather than compared finely (the comparison takes quadratic time).
_FINE_DIFF_LIMIT = 4096


def _changes(old: str, new: str) -> list[tuple[str, int, int, int, int]]:
    """The opcodes of difflib turning `old` into `new`."""
    limit = min(len(old), len(new))
    prefix = 0
    while prefix < limit and old[prefix] == new[prefix]:
        prefix += 1
    suffix = 0
    while suffix < limit - prefix and old[-1 - suffix] == new[-1 - suffix]:
        suffix += 1
    old_end, new_end = len(old) - suffix, len(new) - suffix
    middle: list[tuple[str, int, int, int, int]]
    if max(old_end, new_end) - prefix <= _FINE_DIFF_LIMIT:
        matcher = difflib.SequenceMatcher(None, old[prefix:old_end], new[prefix:new_end], autojunk=False)
        middle = [(tag, i1 + prefix, i2 + prefix, j1 + prefix, j2 + prefix) for tag, i1, i2, j1, j2 in matcher.get_opcodes()]
    else:
        middle = [("replace", prefix, old_end, prefix, new_end)]
    return [("equal", 0, prefix, 0, prefix), *middle, ("equal", old_end, len(old), new_end, len(new))]


# Characters JSON allows raw in a string but that some readers take for a
# line break.
_JSON_LINE_BREAKS = re.compile("[\x85\u2028\u2029]")


def _char_starts(written: str) -> list[int]:
    """Where each character a JSON string spells starts in its spelling, and
    last, where its closing quote stands."""
    starts: list[int] = []
    at = 1
    end = len(written) - 1
    while at < end:
        starts.append(at)
        if written[at] != "\\":
            at += 1
        elif written[at + 1] != "u":
            at += 2
        elif (
            0xD800 <= int(written[at + 2 : at + 6], 16) < 0xDC00
            and written.startswith("\\u", at + 6)
            and 0xDC00 <= int(written[at + 8 : at + 12], 16) < 0xE000
        ):
            at += 12  # a surrogate pair spells one character
        else:
            at += 6
    starts.append(end)
    return starts


def _jsonl_record(line: bytes, number: int) -> Statement:
    try:
        text = line.decode("utf-8")
    except UnicodeDecodeError as e:
        return Statement("", number, 1, problem=f"not valid UTF-8 (byte 0x{line[e.start]:02x})")
    try:
        data = json.loads(text)
    except json.JSONDecodeError as e:
        return Statement("", number, 1, problem=f"not JSON: {e.msg}")
    except RecursionError:
        return Statement("", number, 1, problem="not JSON: nested too deeply")
    except ValueError as e:  # an integer of too many digits
        return Statement("", number, 1, problem=f"not JSON: {e}")
    if not isinstance(data, dict) or not isinstance(data.get("query"), str):
        return Statement("", number, 1, problem="not a JSON object with a string 'query' member")
    query = data.pop("query")
    if not query.isascii():
        bad = undecodable(query)
        if bad is not None:
            return Statement("", number, 1, problem=f"the query {bad}")
    return Statement(query, number, 1, record=data)
