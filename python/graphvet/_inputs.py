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
    byte_start: int = 0  # the query's byte range in the file (.cypher)
    byte_end: int = 0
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


def read_answer(stream: BinaryIO, *, escapes: bool, max_chars: int) -> Iterator[Statement]:
    """The statements of the query that `extract_query` finds in a model's
    answer read whole from a binary stream (at most 4 * `max_chars` bytes),
    with lines and columns counted in the answer where the query is found
    in it as is."""
    limit = 4 * max_chars
    data = stream.read(limit + len(BOM) + 1)
    data = data.removeprefix(BOM)
    if len(data) > limit:
        yield Statement("", 1, 1, problem=f"answer longer than {limit} bytes")
        return
    text = data.decode("utf-8", "surrogateescape")
    query = extract_query(text)
    at = text.find(query) if query else -1
    if at > 0:
        # What comes before the query, blanked: positions stay those of the answer.
        before = text[:at]
        query = re.sub(r"[^\n]", " ", before) + query
    yield from split_statements(query, escapes=escapes, max_chars=max_chars)


# ----------------------------------------------------------------------- JSONL


def read_jsonl(stream: BinaryIO, *, max_bytes: int) -> Iterator[Statement]:
    """One statement per non-blank line holding a JSON object with a string
    `query` member; the other members ride along in `record`. Lines end at
    a line feed only. A line longer than `max_bytes` is reported, not kept."""
    number = 0
    while True:
        line = stream.readline(max_bytes + 1)
        if not line:
            return
        number += 1
        if number == 1 and line.startswith(BOM):
            line = line[len(BOM) :]
        if len(line) > max_bytes and not line.endswith(b"\n"):
            while line and not line.endswith(b"\n"):
                line = stream.readline(CHUNK)
            yield Statement("", number, 1, problem=f"line longer than {max_bytes} bytes")
            continue
        if line.strip():
            yield _jsonl_record(line, number)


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
