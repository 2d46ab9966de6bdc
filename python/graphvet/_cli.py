"""The `graphvet` command line: check query files against a schema, render a
schema, generate queries.

Exit status: 0 when no error diagnostics, 1 when some, 2 when something could
not be done: bad options, a missing or malformed schema file, a missing input,
an input, folder or JSONL line that cannot be read, a file that cannot be
rewritten. Each such problem is one line on stderr; the run goes on with the
other inputs where it can.

Everything printed as text has its control and direction-changing characters
escaped (`\\x1b`, `\\u202e`), so that a query or a name cannot drive the
terminal; JSON output is exact JSON.
"""

from __future__ import annotations

import argparse
import io
import itertools
import json
import os
import re
import shutil
import stat
import sys
import tempfile
from collections import Counter
from collections.abc import Callable, Iterator, Sequence
from dataclasses import dataclass, field, replace
from typing import Any, BinaryIO, TextIO

import graphvet
from graphvet._extract import extract_query
from graphvet._graphvet import (
    _NEO4J_HINT,
    CypherGenerator,
    Graphvet,
    Schema,
    ValidationDiagnostic,
    ValidationResult,
    parse_query,
)
from graphvet._inputs import (
    BOM,
    CHUNK,
    Answer,
    Statement,
    read_jsonl,
    read_statements,
    respell_json_string,
    split_statements,
    take_answer,
    undecodable,
)
from graphvet._rewrite import RewriteError, Snapshot, copy_with_replacements, rewrite

STDIN = "-"
QUERY_SUFFIXES = (".cypher", ".jsonl")
# Queries validated per validate_batch call: large enough to keep the worker
# pool busy, small enough to keep memory flat on very large inputs.
BATCH_SIZE = 2048
# Rounds of `--fix` on one statement: each round applies the fixes of the
# errors found in the previous round's result.
MAX_FIX_ROUNDS = 8
# Standard input under --fix is kept to be written out again: in memory up
# to this size, in a temporary file past it.
STDIN_SPOOL = 8 << 20
# Default bounds on what one entry may hold (raised with --max-query-size and
# --max-schema-size): far beyond any real query or schema, far below memory.
DEFAULT_MAX_QUERY = 1 << 20
DEFAULT_MAX_SCHEMA = 64 << 20
# Queries generated per call when streaming `generate` output.
GENERATE_CHUNK = 1024
# Characters shown each side of the caret of a syntax error report.
REPORT_RADIUS = 60


class UsageError(Exception):
    """A problem with the command line or its files; reported on one line, exit status 2."""


# ------------------------------------------------------------------- escaping

# C0 and C1 controls but the tab, DEL, the invisible direction and format
# controls, and the lone surrogates that stand for undecodable bytes.
_UNSAFE = re.compile(
    "[\x00-\x08\x0a-\x1f\x7f-\x9f\u061c\u200b-\u200f\u2028-\u202e\u2060-\u2064"
    "\u2066-\u2069\ufeff\ud800-\udfff]"
)


def _escape_one(m: re.Match[str]) -> str:
    code = ord(m.group())
    if 0xDC80 <= code <= 0xDCFF:  # a byte that was not UTF-8
        return f"\\x{code - 0xDC00:02x}"
    return f"\\x{code:02x}" if code < 0x100 else f"\\u{code:04x}"


def clean(text: str) -> str:
    """`text` with control and direction-changing characters escaped: safe to
    print on one line of a terminal."""
    return text if text.isprintable() else _UNSAFE.sub(_escape_one, text)


def display(path: str) -> str:
    """A path as printed: its undecodable bytes and control characters escaped."""
    return clean(path)


# Characters that JSON allows raw in a string but that many readers take for a
# line break; one JSON value per line must not hold them raw.
_LINE_BREAKS = re.compile("[\x85\u2028\u2029]")


def json_line(value: Any) -> str:
    """One JSON value as one line (no line feed): UTF-8 text as is, but lone
    surrogates and the characters some readers split lines at escaped."""
    text = json.dumps(value, ensure_ascii=False)
    if text.isascii():
        return text
    if undecodable(text) is not None:
        return json.dumps(value)
    return _LINE_BREAKS.sub(lambda m: f"\\u{ord(m.group()):04x}", text)


def json_path(path: str) -> str:
    """A path as written in JSON: undecodable bytes as `\\xNN`."""
    return path.encode("utf-8", "surrogateescape").decode("utf-8", "backslashreplace")


# --------------------------------------------------------------------- schema


def load_schema(path: str, max_bytes: int = DEFAULT_MAX_SCHEMA) -> Schema:
    """Reads a schema file, recognising its form by its shape: Neo4j's
    structured schema (an object with any of `node_props`, `rel_props` and a
    `relationships` list), else graphvet's own JSON form (the output of
    `Schema.to_json()`)."""
    name = display(path)
    try:
        with open(path, "rb") as f:
            data_bytes = f.read(max_bytes + 1)
    except FileNotFoundError:
        raise UsageError(f"schema file not found: {name}") from None
    except OSError as e:
        raise UsageError(f"cannot read schema file {name}: {e.strerror}") from None
    if len(data_bytes) > max_bytes:
        raise UsageError(f"schema file {name} is larger than {max_bytes} bytes (see --max-schema-size)")
    try:
        text = data_bytes.removeprefix(BOM).decode("utf-8")
    except UnicodeDecodeError as e:
        raise UsageError(f"cannot read schema file {name}: not valid UTF-8 at byte {e.start}") from None
    try:
        data = json.loads(text)
    except json.JSONDecodeError as e:
        raise UsageError(f"schema file {name} is not JSON: {e}") from None
    except RecursionError:
        raise UsageError(f"schema file {name} is not JSON: nested too deeply") from None
    except ValueError as e:
        raise UsageError(f"schema file {name} is not JSON: {_one_line(str(e))}") from None
    if not isinstance(data, dict):
        raise UsageError(f"schema file {name} does not hold a JSON object")
    if _is_neo4j_schema(data):
        try:
            return Schema.from_neo4j(data)
        except (TypeError, ValueError, RecursionError) as e:
            raise UsageError(f"schema file {name} is not a Neo4j structured schema: {clean(_one_line(str(e)))}") from None
    try:
        return Schema.from_json(text)
    except (ValueError, RecursionError) as e:
        raise UsageError(f"schema file {name} is not a graphvet schema: {clean(_one_line(str(e)))}") from None


def _is_neo4j_schema(data: dict[str, Any]) -> bool:
    """Neo4j's structured schema, as LangChain's `Neo4jGraph.get_structured_schema`
    gives it."""
    # graphvet's form also has a "relationships" member, but an object of
    # triples; Neo4j's is a list of {start, type, end} records.
    if "node_props" in data or "rel_props" in data:
        return True
    return isinstance(data.get("relationships"), list)


# ---------------------------------------------------------------------- inputs


@dataclass
class Limits:
    """How much one entry of the input may hold."""

    query: int = DEFAULT_MAX_QUERY
    schema: int = DEFAULT_MAX_SCHEMA


def collect_inputs(paths: Sequence[str], failed: Callable[[str], None]) -> list[tuple[str, str]]:
    """The (path, kind) pairs to check, in command-line order, a directory's
    files sorted. A missing path is a usage error; a folder that cannot be
    listed is reported through `failed` and the rest goes on.

    A path named on the command line is read whatever it is (a file, a link
    to one, a pipe, a device). Inside a directory only regular files ending
    in .cypher or .jsonl are read, and symbolic links are not followed,
    neither to files nor to folders."""
    found: list[tuple[str, str]] = []
    for p in paths:
        if p != STDIN and not os.path.exists(p):
            raise UsageError(f"no such file or directory: {display(p)}")
    for p in paths:
        if p == STDIN:
            found.append((STDIN, "cypher"))
        elif os.path.isdir(p):
            files: list[str] = []

            def unreadable(e: OSError) -> None:
                failed(f"cannot read directory {display(e.filename or p)}: {e.strerror}")

            for folder, _, names in os.walk(p, onerror=unreadable):
                for name in names:
                    sub = os.path.join(folder, name)
                    if name.endswith(QUERY_SUFFIXES) and stat.S_ISREG(os.lstat(sub).st_mode):
                        files.append(sub)
            found.extend((f, _kind(f)) for f in sorted(files))
        else:
            found.append((p, _kind(p)))
    return found


def _kind(path: str) -> str:
    return "jsonl" if path.endswith(".jsonl") else "cypher"


def open_input(path: str) -> BinaryIO:
    return open(path, "rb")


# ------------------------------------------------------------------- positions


def diagnostic_position(diagnostic: ValidationDiagnostic, statement: Statement) -> tuple[int, int]:
    """Line and column in the input file where a diagnostic points: the
    offending text where the diagnostic knows it, else the statement's start."""
    line = diagnostic.position_line
    column = diagnostic.position_col
    span = diagnostic_span(diagnostic)
    if span is not None and line is None:
        line, column = _line_col(statement.query, span[0])
    if line is None or column is None or statement.record is not None:
        # A JSONL query sits inside a JSON string: point at its line.
        return statement.line, statement.column
    if line == 1:
        return statement.line, statement.column + column - 1
    return statement.line + line - 1, column


def _line_col(text: str, index: int) -> tuple[int, int]:
    line = text.count("\n", 0, index) + 1
    line_start = text.rfind("\n", 0, index) + 1
    return line, index - line_start + 1


def diagnostic_span(diagnostic: ValidationDiagnostic) -> tuple[int, int] | None:
    """(start, end) string indices of the offending text in the query, when known."""
    return diagnostic.span


# ---------------------------------------------------------------------- output


class Progress:
    """A one-line progress bar on stderr when it is a terminal; silent otherwise."""

    def __init__(self, stream: TextIO, files: int) -> None:
        self.stream = stream
        self.files = files
        self.enabled = stream.isatty()
        self.done = 0
        self.shown = False

    def update(self, queries: int) -> None:
        if not self.enabled:
            return
        width = 30
        filled = width * self.done // max(self.files, 1)
        bar = "#" * filled + "." * (width - filled)
        self.stream.write(f"\r[{bar}] {self.done}/{self.files} files, {queries} queries")
        self.stream.flush()
        self.shown = True

    def file_done(self, queries: int) -> None:
        self.done += 1
        self.update(queries)

    def clear(self) -> None:
        """Takes the bar off the screen, before a line is printed."""
        if self.shown:
            self.stream.write("\r\033[K")
            self.stream.flush()
            self.shown = False

    def close(self) -> None:
        if self.enabled:
            self.stream.write("\r\033[K")
            self.stream.flush()


class Style:
    """Colours for text output: the path in bold, an error's code in red, a
    warning's in yellow. Off unless asked for or, with `auto`, unless the
    stream is a terminal and NO_COLOR is unset or empty."""

    def __init__(self, enabled: bool) -> None:
        self.enabled = enabled

    @classmethod
    def for_stream(cls, mode: str, stream: TextIO) -> Style:
        if mode == "auto":
            isatty = getattr(stream, "isatty", None)
            return cls(bool(isatty and isatty()) and not os.environ.get("NO_COLOR"))
        return cls(mode == "always")

    def _paint(self, text: str, sgr: str) -> str:
        return f"\033[{sgr}m{text}\033[0m" if self.enabled else text

    def path(self, text: str) -> str:
        return self._paint(text, "1")

    def code(self, text: str, severity: str) -> str:
        return self._paint(text, "1;31" if severity == "error" else "1;33")


FIXABLE = "[*]"
# The hint that ValidationResult.to_prompt() gives too, with what to do here.
HINT_NEO4J = f"    {_NEO4J_HINT}; check it with --dialect neo4j\n"


@dataclass
class Options:
    """What shapes the report beyond the output format."""

    fix: bool = False
    dialect: str = "neo4j"
    quiet: bool = False
    style: Style = field(default_factory=lambda: Style(False))
    keep: Callable[[str], bool] = lambda code: True  # the codes --select and --ignore leave


def _one_line(text: str) -> str:
    return " ".join(text.split())


def _headline(diagnostic: ValidationDiagnostic) -> tuple[str, list[str]]:
    """The message's first line for the diagnostic line and, for a positioned
    syntax error, the report's lines to show below it."""
    message = diagnostic.message
    if "\n" not in message:
        return message, []
    lines = message.split("\n")
    last = lines[-1].strip()
    return (last[2:] if last.startswith("= ") else last), _clip_report(lines)


def _clip_report(lines: list[str]) -> list[str]:
    """A syntax error report with its source line and caret line cut to a
    window around the caret, so that a long line does not flood the output."""
    if len(lines) != 6:
        return lines
    source, caret = lines[2], lines[3]
    bar = source.find(" | ")
    at = caret.find("^---")
    if bar < 0 or at < 0 or caret[bar : bar + 3] != " | ":
        return lines
    text_at = bar + 3
    shown = clean(source[text_at:])
    under = caret[text_at:at]
    column = len(under)
    first = max(0, column - REPORT_RADIUS)
    last = column + REPORT_RADIUS + 1
    if first == 0 and last >= len(shown):
        return [lines[0], lines[1], source[:text_at] + shown, caret, lines[4], lines[5]]
    left = "..." if first > 0 else ""
    right = "..." if last < len(shown) else ""
    return [
        lines[0],
        lines[1],
        source[:text_at] + left + shown[first:last] + right,
        caret[:text_at] + " " * len(left) + under[first:] + "^---",
        lines[4],
        lines[5],
    ]


@dataclass
class Totals:
    files: int = 0
    queries: int = 0
    errors: int = 0
    warnings: int = 0
    invalid_records: int = 0
    failures: int = 0  # inputs, folders and rewrites that could not be done
    fixed_queries: int = 0
    fixed_files: int = 0
    fixable: int = 0  # diagnostics --fix would fix, when it is not given
    codes: Counter[tuple[str, str]] = field(default_factory=Counter)  # (code, name): count, for --statistics


class Reporter:
    def __init__(
        self, out: TextIO, err: TextIO, fmt: str, progress: Progress | None = None, options: Options | None = None
    ) -> None:
        self.out = out
        self.err = err
        self.fmt = fmt
        self.progress = progress
        self.options = options or Options()

    def _write(self, stream: TextIO, line: str) -> None:
        if self.progress is not None:
            self.progress.clear()
        stream.write(line)

    def failure(self, message: str) -> None:
        """Something that could not be done: one line on stderr."""
        self._write(self.err, f"graphvet: error: {message}\n")

    def problem(self, path: str, statement: Statement) -> None:
        """An entry of an input that holds no query to check."""
        where = f"{display(path)}:{statement.line}:{statement.column}"
        self._write(self.err, f"{where}: error: {clean(statement.problem or '')}\n")
        if self.fmt == "json":
            self._json({"path": json_path(path), "line": statement.line, "column": statement.column,
                        "error": statement.problem})

    def result(
        self, path: str, statement: Statement, result: ValidationResult,
        diagnostics: list[ValidationDiagnostic] | None = None, fixable: bool = False,
    ) -> None:
        """Reports a statement's diagnostics: all of the result's, or those
        given (the ones --select and --ignore leave). With `fixable`, the
        errors --fix would fix are marked."""
        options = self.options
        filtered = diagnostics is not None
        if diagnostics is None:
            diagnostics = result.diagnostics
        if options.quiet and not any(d.severity == "error" for d in diagnostics):
            return
        if self.fmt == "json":
            record: dict[str, Any] = {
                "path": json_path(path),
                "line": statement.line,
                "column": statement.column,
                "query": statement.query,
                "result": _result_dict(result, options.keep) if filtered else result.to_dict(),
                "positions": [list(diagnostic_position(d, statement)) for d in diagnostics],
                "spans": [_span_json(diagnostic_span(d)) for d in diagnostics],
            }
            if statement.record is not None:
                record["record"] = statement.record
            if statement.fixed_from is not None:
                record["fixed_from"] = statement.fixed_from
            if statement.extracted_from is not None:
                record["extracted_from"] = statement.extracted_from
            self._json(record)
            return
        style = options.style
        name = style.path(display(path))
        text = ""
        for d in diagnostics:
            if options.quiet and d.severity != "error":
                continue
            line, column = diagnostic_position(d, statement)
            head, report = _headline(d)
            mark = f" {FIXABLE}" if fixable and d.severity == "error" and d.suggestion_replacement is not None else ""
            text += f"{name}:{line}:{column}: {style.code(d.code, d.severity)} {d.code_name}: {clean(head)}{mark}\n"
            text += "".join(f"    {clean(r)}\n" if r else "\n" for r in report)
        if (options.dialect == "core" and any(d.code == "E101" for d in diagnostics)
                and parse_query(statement.query, dialect="neo4j").is_valid):
            text += HINT_NEO4J
        if text:
            self._write(self.out, text)

    def fixed(self, path: str, statement: Statement, result: ValidationResult) -> None:
        if self.fmt == "json" or self.options.quiet:
            return
        style = self.options.style
        name = style.path(display(path))
        for d in result.diagnostics:
            if d.severity != "error":
                continue
            line, column = diagnostic_position(d, statement)
            self._write(
                self.out,
                f"{name}:{line}:{column}: fixed {style.code(d.code, d.severity)} "
                + clean(f"{d.code_name}: {d.suggestion_original!s} -> {d.suggestion_replacement!s}") + "\n",
            )

    def statistics(self, totals: Totals) -> None:
        """A count per code, the most frequent first."""
        rows = sorted(totals.codes.items(), key=lambda item: (-item[1], item[0]))
        width = max((len(str(n)) for _, n in rows), default=1)
        text = "".join(f"{n:>{width}}  {code}  {name}\n" for (code, name), n in rows)
        if text:
            self._write(self.out if self.fmt == "text" else self.err, text)

    def summary(self, totals: Totals, fix: bool) -> None:
        parts = [
            f"{totals.queries} {_plural(totals.queries, 'query', 'queries')} in "
            f"{totals.files} {_plural(totals.files, 'file', 'files')}",
            f"{totals.errors} {_plural(totals.errors, 'error', 'errors')}",
            f"{totals.warnings} {_plural(totals.warnings, 'warning', 'warnings')}",
        ]
        if totals.invalid_records:
            parts.append(f"{totals.invalid_records} unreadable {_plural(totals.invalid_records, 'entry', 'entries')}")
        if totals.failures:
            parts.append(f"{totals.failures} {_plural(totals.failures, 'failure', 'failures')}")
        if fix:
            parts.append(
                f"fixed {totals.fixed_queries} {_plural(totals.fixed_queries, 'query', 'queries')} in "
                f"{totals.fixed_files} {_plural(totals.fixed_files, 'file', 'files')}"
            )
        line = "Checked " + ", ".join(parts) + "\n"
        if totals.fixable and self.fmt == "text":
            n = totals.fixable
            line = f"{FIXABLE} {n} {_plural(n, 'error', 'errors')} fixable with --fix\n" + line
        # Text output ends with the summary; JSON output keeps stdout to records.
        self._write(self.out if self.fmt == "text" else self.err, line)

    def _json(self, record: dict[str, Any]) -> None:
        self._write(self.out, json_line(record) + "\n")


def _result_dict(result: ValidationResult, keep: Callable[[str], bool]) -> dict[str, Any]:
    """`result.to_dict()` holding only the diagnostics `keep` leaves: the
    others are taken out of its diagnostic and message lists too."""
    data = result.to_dict()
    every = result.diagnostics
    if all(keep(d.code) for d in every):
        return data
    listed = data.get("diagnostics")
    if isinstance(listed, list) and len(listed) == len(every):
        data["diagnostics"] = [x for x, d in zip(listed, every) if keep(d.code)]
    for d in every:
        if keep(d.code):
            continue
        for member in ("errors", "syntax_errors", "semantic_errors", "warnings"):
            messages = data.get(member)
            if isinstance(messages, list) and d.message in messages:
                messages.remove(d.message)
    if "is_valid" in data:
        data["is_valid"] = not any(d.severity == "error" and keep(d.code) for d in every)
    return data


def _span_json(span: tuple[int, int] | None) -> list[int] | None:
    return None if span is None else [span[0], span[1]]


def _plural(n: int, one: str, many: str) -> str:
    return one if n == 1 else many


# ----------------------------------------------------------------------- check


def _count(diagnostics: list[ValidationDiagnostic]) -> tuple[int, int]:
    errors = sum(1 for d in diagnostics if d.severity == "error")
    return errors, len(diagnostics) - errors


def _fixable(statement: Statement, result: ValidationResult, keep: Callable[[str], bool]) -> bool:
    """Whether --fix rewrites the statement: its result has a corrected query
    and every error that correction fixes is one --select and --ignore leave."""
    if result.fixed_query is None or result.fixed_query == statement.query:
        return False
    return all(keep(d.code) for d in result.diagnostics if d.severity == "error")


@dataclass
class Input:
    """One input being checked."""

    path: str
    kind: str  # "cypher" or "jsonl"
    stream: BinaryIO
    snapshot: Snapshot | None  # for a regular file: what --fix must find unchanged
    echo: bool = False  # standard input under --fix: kept, to go to standard output fixed
    answer: Answer | None = None  # with --extract, the query of standard input as checked


def read_input(
    source: Input, limits: Limits, dialect: str, extract: bool = False, fix: bool = False
) -> Iterator[Statement]:
    """The statements of an input. With `extract`, the query is taken out of
    each JSONL query and out of standard input (`extract_query`); a .cypher
    file is read as it is."""
    if source.kind == "jsonl":
        # Under --fix the query strings are located, to be rewritten.
        locate = fix and source.snapshot is not None
        records = read_jsonl(source.stream, max_bytes=limits.query, locate=locate)
        return _extracted(records) if extract else records
    if extract and source.path == "<stdin>":
        answer = take_answer(source.stream, max_chars=limits.query)
        source.answer = answer
        if answer.problem is not None:
            return iter([Statement("", 1, 1, problem=answer.problem)])
        return split_statements(answer.text, escapes=dialect == "neo4j", max_chars=limits.query)
    return read_statements(source.stream, escapes=dialect == "neo4j", max_chars=limits.query)


def _extracted(records: Iterator[Statement]) -> Iterator[Statement]:
    for statement in records:
        if statement.problem is None:
            query = extract_query(statement.query)
            if query != statement.query:
                statement = replace(statement, query=query, extracted_from=statement.query)
        yield statement


def check_source(
    vet: Graphvet, source: Input, statements: Iterator[Statement], fix: bool, reporter: Reporter,
    totals: Totals, progress: Progress,
) -> list[tuple[int, int, bytes]]:
    """Validates one input batch by batch and reports as it goes. Returns,
    with `fix`, the byte ranges of the input to replace: statements of a
    Cypher text, query strings of JSONL records."""
    # A regular file is rewritten in place; standard input goes to standard output.
    rewritable = source.snapshot is not None or source.path == "<stdin>"
    fixable = fix and rewritable
    keep = reporter.options.keep
    replacements: list[tuple[int, int, bytes]] = []
    while chunk := list(itertools.islice(statements, BATCH_SIZE)):
        queries = [s for s in chunk if s.problem is None]
        results = iter(vet.validate_batch([s.query for s in queries]))
        for statement in chunk:
            if statement.problem is not None:
                totals.invalid_records += 1
                reporter.problem(source.path, statement)
                continue
            totals.queries += 1
            result = next(results)
            marked = False
            if fixable and _fixable(statement, result, keep) and _writable(statement):
                current, result = _fix(vet, source.path, statement, reporter)
                replacements.append(_edit(statement, current))
                # What is left in the rewritten query.
                statement = current
            elif not fix and rewritable and _fixable(statement, result, keep) and _writable(statement):
                marked = True
            diagnostics = [d for d in result.diagnostics if keep(d.code)]
            reporter.result(source.path, statement, result, diagnostics, fixable=marked)
            errors, warnings = _count(diagnostics)
            totals.errors += errors
            totals.warnings += warnings
            if marked:
                totals.fixable += sum(1 for d in diagnostics if d.severity == "error" and d.suggestion_replacement is not None)
            totals.codes.update((d.code, d.code_name) for d in diagnostics)
        progress.update(totals.queries)
    return replacements


def _fix(vet: Graphvet, path: str, statement: Statement, reporter: Reporter) -> tuple[Statement, ValidationResult]:
    """Applies fixes until none is left, reporting each round's. A fix can
    bring out further errors (a property is checked only once its label is
    known), hence the rounds: those of `Graphvet.correct`, taken up to the
    first whose fix would change something an ignored code reports. What
    they reached is kept even when errors are left."""
    rounds = vet._fix_rounds(statement.query, max_rounds=MAX_FIX_ROUNDS)
    current, result = statement, rounds[0][1]
    for (_, before), (text, after) in zip(rounds, rounds[1:]):
        if not _fixable(current, before, reporter.options.keep):
            break
        reporter.fixed(path, current, before)
        current = replace(statement, query=text, fixed_from=statement.query)
        result = after
    return current, result


def _writable(statement: Statement) -> bool:
    """Whether a fix of the statement can be written back: always, but for a
    query taken out of a JSONL answer and not found in it as is."""
    return statement.extracted_from is None or statement.query in statement.extracted_from


def _edit(statement: Statement, fixed: Statement) -> tuple[int, int, bytes]:
    """The bytes that replace the statement in its input: the fixed query,
    or for a JSONL record its query's string spelling the fixed query (in
    the answer it came out of, with --extract)."""
    if statement.written is None:
        return statement.byte_start, statement.byte_end, fixed.query.encode("utf-8", "surrogateescape")
    if statement.extracted_from is None:
        old, new = statement.query, fixed.query
    else:
        old = statement.extracted_from
        at = old.find(statement.query)
        new = old[:at] + fixed.query + old[at + len(statement.query) :]
    return statement.byte_start, statement.byte_end, respell_json_string(statement.written, old, new).encode("utf-8")


def _binary(stream: TextIO | BinaryIO) -> BinaryIO:
    """Standard input as bytes (a text stream handed in is encoded back)."""
    buffer = getattr(stream, "buffer", None)
    if buffer is not None:
        return buffer  # type: ignore[no-any-return]
    if isinstance(stream, io.TextIOBase):
        return io.BytesIO(stream.read().encode("utf-8", "surrogateescape"))
    return stream  # type: ignore[return-value]


def open_source(path: str, kind: str, stdin: TextIO | BinaryIO, fix: bool = False) -> Input:
    """Opens one input; raises OSError when it cannot be read. Under `fix`,
    standard input is read whole first, and kept, to be written out fixed."""
    if path == STDIN:
        if not fix:
            return Input("<stdin>", kind, _binary(stdin), None)
        spool = tempfile.SpooledTemporaryFile(max_size=STDIN_SPOOL)
        try:
            shutil.copyfileobj(_binary(stdin), spool, CHUNK)
            spool.seek(0)
        except BaseException:
            spool.close()
            raise
        return Input("<stdin>", kind, spool, None, echo=True)  # type: ignore[arg-type]
    stream = open_input(path)
    try:
        st = os.fstat(stream.fileno())
    except OSError:
        stream.close()
        raise
    if stat.S_ISDIR(st.st_mode):
        stream.close()
        raise IsADirectoryError(21, "Is a directory")
    return Input(path, kind, stream, Snapshot.of(st) if stat.S_ISREG(st.st_mode) else None)


def write_fixed(source: Input, replacements: list[tuple[int, int, bytes]], out: TextIO) -> None:
    """Standard input as read, every statement that --fix fixed replaced:
    with --extract, the query taken out of the answer, as a line; otherwise
    every byte read, comments and line ends included. Written as bytes where
    `out` has them."""
    buffer: BinaryIO | None = getattr(out, "buffer", None)
    sink = buffer if buffer is not None else io.BytesIO()
    out.flush()
    if source.answer is not None:
        if source.answer.problem is not None:
            return  # nothing was read to write out
        fixed = io.BytesIO()
        copy_with_replacements(io.BytesIO(source.answer.text.encode("utf-8", "surrogateescape")), fixed, replacements)
        # The query alone, as a line.
        sink.write(fixed.getvalue()[source.answer.blanks :] + b"\n")
    else:
        source.stream.seek(0)
        copy_with_replacements(source.stream, sink, replacements)
    if buffer is not None:
        buffer.flush()
    else:
        assert isinstance(sink, io.BytesIO)
        out.write(sink.getvalue().decode("utf-8", "surrogateescape"))


def run_check(args: argparse.Namespace, out: TextIO, err: TextIO, stdin: TextIO | BinaryIO) -> int:
    limits = Limits(args.max_query_size, args.max_schema_size)
    schema = load_schema(args.schema, limits.schema)
    totals = Totals()
    progress = Progress(err, 0)
    keep = _code_filter(args.select, args.ignore)
    # Under --fix, standard input comes out fixed on standard output, and
    # the report goes to standard error, so that the output can be piped.
    echo = args.fix and STDIN in args.paths
    report = err if echo else out
    options = Options(
        fix=args.fix, dialect=args.dialect, quiet=args.quiet,
        style=Style.for_stream(args.color, report) if args.format == "text" else Style(False), keep=keep,
    )
    reporter = Reporter(report, err, args.format, progress, options)

    def failed(message: str) -> None:
        totals.failures += 1
        reporter.failure(message)

    inputs = collect_inputs(args.paths, failed)
    progress.files = len(inputs)
    vet = Graphvet(schema, fix_direction=args.fix_direction, dialect=args.dialect)
    try:
        for path, kind in inputs:
            try:
                source = open_source(path, kind, stdin, args.fix)
            except OSError as e:
                failed(f"cannot read {display(path)}: {e.strerror or e}")
                continue
            try:
                statements = read_input(source, limits, args.dialect, args.extract, args.fix)
                replacements = check_source(vet, source, statements, args.fix, reporter, totals, progress)
                if source.echo:
                    write_fixed(source, replacements, out)
            except OSError as e:
                failed(f"cannot read {display(path)}: {e.strerror or e}")
                continue
            finally:
                if path != STDIN or source.echo:
                    source.stream.close()
            totals.files += 1
            if replacements and source.echo:
                totals.fixed_queries += len(replacements)
                totals.fixed_files += 1
            elif replacements:
                assert source.snapshot is not None
                try:
                    rewrite(path, source.snapshot, replacements)
                except RewriteError as e:
                    failed(f"{clean(str(e))}; left unchanged")
                else:
                    totals.fixed_queries += len(replacements)
                    totals.fixed_files += 1
            progress.file_done(totals.queries)
    finally:
        progress.close()
    if args.statistics:
        reporter.statistics(totals)
    reporter.summary(totals, args.fix)
    if totals.failures or totals.invalid_records:
        return 2
    return 1 if totals.errors else 0


# ------------------------------------------------------------ schema, generate


SCHEMA_FORMATS: dict[str, Callable[..., str]] = {
    "prompt": Schema.to_prompt,
    "markdown": Schema.to_markdown,
    "cypher": Schema.to_cypher_context,
    "json": Schema.to_json,
}
MAX_SEED = (1 << 64) - 1


def run_schema(args: argparse.Namespace, out: TextIO, err: TextIO, stdin: TextIO | BinaryIO) -> int:
    schema = load_schema(args.file, args.max_schema_size)
    # The JSON form always carries the facts.
    text = schema.to_json() if args.format == "json" else SCHEMA_FORMATS[args.format](schema, facts=args.facts)
    out.write(text if text.endswith("\n") else text + "\n")
    return 0


def run_generate(args: argparse.Namespace, out: TextIO, err: TextIO, stdin: TextIO | BinaryIO) -> int:
    if args.n < 0:
        raise UsageError(f"-n must not be negative, got {args.n}")
    if args.seed is not None and not 0 <= args.seed <= MAX_SEED:
        raise UsageError(f"--seed must be between 0 and {MAX_SEED}, got {args.seed}")
    schema = load_schema(args.file, args.max_schema_size)
    gen = CypherGenerator(schema, seed=args.seed)
    left = args.n
    # In chunks: the output streams, and memory stays flat for any -n.
    while left > 0:
        batch = gen.generate_batch(args.type, min(left, GENERATE_CHUNK))
        left -= len(batch)
        if args.format == "jsonl":
            out.write("".join(json_line({"query": q}) + "\n" for q in batch))
        else:
            out.write("".join(q + ";\n" for q in batch))
    return 0


def _size(text: str) -> int:
    """A size in bytes: a number, optionally followed by K, M or G (powers of 1024)."""
    m = re.fullmatch(r"\s*(\d+)\s*([KMG]?)i?B?\s*", text, re.IGNORECASE)
    if m is None:
        raise argparse.ArgumentTypeError(f"not a size: {text!r} (a number of bytes, or with K, M or G)")
    value = int(m.group(1)) << {"": 0, "K": 10, "M": 20, "G": 30}[m.group(2).upper()]
    if value <= 0:
        raise argparse.ArgumentTypeError(f"a size must be positive, got {text!r}")
    return value


def _codes(text: str) -> tuple[str, ...]:
    """Comma-separated diagnostic codes or prefixes of them: E201, E2, W."""
    codes = tuple(c.strip().upper() for c in text.split(",") if c.strip())
    bad = [c for c in codes if not re.fullmatch(r"[EW]\d{0,3}", c)]
    if bad or not codes:
        raise argparse.ArgumentTypeError(
            f"not a list of codes: {text!r} (codes or prefixes such as E201, E2 or W, separated by commas)"
        )
    return codes


def _code_filter(select: list[tuple[str, ...]] | None, ignore: list[tuple[str, ...]] | None) -> Callable[[str], bool]:
    """Whether a code is reported: it starts with a selected prefix (any,
    without --select) and with no ignored one."""
    chosen = tuple(c for group in select or [] for c in group)
    left_out = tuple(c for group in ignore or [] for c in group)
    if not chosen and not left_out:
        return lambda code: True
    return lambda code: (not chosen or code.startswith(chosen)) and not (left_out and code.startswith(left_out))


def _add_schema_size(parser: argparse.ArgumentParser) -> None:
    parser.add_argument(
        "--max-schema-size", type=_size, default=DEFAULT_MAX_SCHEMA, metavar="SIZE",
        help="largest schema file read, in bytes, or with K, M or G (default: 64M)",
    )


# ---------------------------------------------------------------------- parser


class Parser(argparse.ArgumentParser):
    """The top-level parser, with its subcommands' parsers by name."""

    subcommands: dict[str, argparse.ArgumentParser]


def build_parser() -> Parser:
    parser = Parser(
        prog="graphvet",
        description="Check Cypher queries against a graph schema.",
        epilog=(
            "Exit status: 0 when no error diagnostics, 1 when some, 2 when something could not be "
            "done (bad options, a missing or malformed schema file, a missing input, an input or "
            "JSONL line that cannot be read, a file that cannot be rewritten)."
        ),
    )
    parser.add_argument("--version", action="version", version=f"%(prog)s {graphvet.__version__}")
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")

    check = commands.add_parser(
        "check",
        help="validate queries in .cypher and .jsonl files",
        description=(
            "Validate queries against a schema. Inputs: .cypher files (statements separated by ';'), "
            ".jsonl files (a 'query' member per line), directories (searched for both), '-' for "
            "standard input (read as Cypher). Without --fix, an error that --fix would fix is marked [*]."
        ),
    )
    check.add_argument("paths", nargs="+", metavar="PATH", help="file, directory, or - for standard input")
    check.add_argument(
        "--schema",
        required=True,
        metavar="FILE",
        help="the schema: graphvet's JSON form, or Neo4j's structured schema (node_props, rel_props, relationships)",
    )
    check.add_argument(
        "--dialect",
        choices=["core", "neo4j"],
        default="neo4j",
        help="the Cypher accepted: neo4j for what Neo4j runs, or core for the openCypher grammar alone "
             "(default: neo4j)",
    )
    check.add_argument("--format", choices=["text", "json"], default="text", help="output format (default: text)")
    check.add_argument(
        "--fix", action="store_true",
        help="rewrite .cypher files and the query members of .jsonl records with the corrected queries "
             "(atomically; every other byte is kept); standard input comes out corrected on standard "
             "output, and the report goes to standard error"
    )
    check.add_argument(
        "--fix-direction",
        action="store_true",
        help="suggest (and with --fix apply) reversing an arrow that fits the schema only the other way round",
    )
    check.add_argument(
        "--extract", action="store_true",
        help="take the query out of a model's answer (a fenced block, a 'Cypher:' or 'Query:' line, the lines "
             "from the first MATCH, WITH, RETURN... line, an inline `...` span) in each JSONL query and in "
             "standard input; .cypher files are read as they are",
    )
    check.add_argument(
        "--select", type=_codes, action="append", metavar="CODES",
        help="report only these codes: codes or prefixes separated by commas (E201,W or E2); "
             "counts and the exit status follow",
    )
    check.add_argument(
        "--ignore", type=_codes, action="append", metavar="CODES",
        help="leave these codes out (same form as --select); --fix leaves a statement whose fix would "
             "touch one of them unchanged",
    )
    check.add_argument("-q", "--quiet", action="store_true",
                       help="print only errors and the summary (with --format json, only records with errors)")
    check.add_argument("--statistics", action="store_true",
                       help="print a count per code, the most frequent first, before the summary")
    check.add_argument(
        "--color", choices=["auto", "always", "never"], default="auto",
        help="colour paths and codes in text output (auto: when it is a terminal and NO_COLOR is unset; "
             "JSON is never coloured)",
    )
    check.add_argument(
        "--max-query-size", type=_size, default=DEFAULT_MAX_QUERY, metavar="SIZE",
        help="longest statement or JSONL line read, in characters or bytes, or with K, M or G (default: 1M)",
    )
    _add_schema_size(check)
    check.set_defaults(run=run_check)

    schema = commands.add_parser("schema", help="render a schema", description="Render a schema file.")
    schema.add_argument("file", metavar="FILE")
    schema.add_argument("--format", choices=list(SCHEMA_FORMATS), default="prompt", help="rendering (default: prompt)")
    schema.add_argument(
        "--facts", action="store_true",
        help="show each key's type and what is known of its values, where the schema has them",
    )
    _add_schema_size(schema)
    schema.set_defaults(run=run_schema)

    generate = commands.add_parser(
        "generate", help="generate random queries from a schema", description="Generate schema-valid queries."
    )
    generate.add_argument("file", metavar="FILE")
    generate.add_argument("--type", required=True, choices=CypherGenerator.supported_types(), metavar="T",
                          help="query type: " + ", ".join(CypherGenerator.supported_types()))
    generate.add_argument("-n", type=int, default=1, help="number of queries (default: 1)")
    generate.add_argument("--seed", type=int, default=None, help="seed for a reproducible sequence")
    generate.add_argument("--format", choices=["text", "jsonl"], default="text",
                          help="text: one query per line ending in ';' (default); jsonl: {\"query\": ...} lines")
    _add_schema_size(generate)
    generate.set_defaults(run=run_generate)
    parser.subcommands = dict(commands.choices)
    return parser


def main(argv: Sequence[str] | None = None, *, stdin: TextIO | BinaryIO | None = None,
         stdout: TextIO | None = None, stderr: TextIO | None = None) -> int:
    out = stdout or sys.stdout
    err = stderr or sys.stderr
    parser = build_parser()
    args, unknown = parser.parse_known_args(argv)
    if unknown:
        # An option the subcommand does not know: its own usage, not the top level's.
        parser.subcommands[args.command].error(f"unrecognized arguments: {' '.join(unknown)}")
    try:
        status: int = args.run(args, out, err, stdin or sys.stdin)
        out.flush()
        return status
    except UsageError as e:
        err.write(f"graphvet: error: {e}\n")
        return 2
    except BrokenPipeError:
        # The reader went away (`graphvet check ... | head`): stop quietly.
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        return 1
    except KeyboardInterrupt:
        err.write("graphvet: interrupted\n")
        return 130
