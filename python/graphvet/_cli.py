"""The `graphvet` command line: check query files against a schema, render a
schema, generate queries.

Exit status: 0 when no error diagnostics, 1 when some, 2 for usage errors
(bad options, a missing or malformed schema file, a missing input). An input
that cannot be read or decoded, and a JSONL line without a query, are reported
like diagnostics and count as errors.
"""

from __future__ import annotations

import argparse
import json
import os
import re
import sys
from collections.abc import Iterator, Sequence
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any, TextIO

from graphvet._graphvet import (
    CypherGenerator,
    Graphvet,
    Schema,
    ValidationDiagnostic,
    ValidationResult,
)

STDIN = "-"
QUERY_SUFFIXES = (".cypher", ".jsonl")
# Queries validated per validate_batch call: large enough to keep the worker
# pool busy, small enough to keep memory flat on very large inputs.
BATCH_SIZE = 2048
# Rounds of `--fix` on one statement: each round applies the fixes of the
# errors found in the previous round's result.
MAX_FIX_ROUNDS = 8


class UsageError(Exception):
    """A problem with the command line or its files; reported on one line, exit status 2."""


# --------------------------------------------------------------------- schema


def load_schema(path: str) -> Schema:
    """Reads a schema file, recognising its form by its shape: Neo4j's
    structured schema (an object with any of `node_props`, `rel_props` and a
    `relationships` list), else graphvet's own JSON form (the output of
    `Schema.to_json()`)."""
    try:
        text = Path(path).read_text(encoding="utf-8")
    except FileNotFoundError:
        raise UsageError(f"schema file not found: {path}") from None
    except (OSError, UnicodeDecodeError) as e:
        raise UsageError(f"cannot read schema file {path}: {e}") from None
    try:
        data = json.loads(text)
    except json.JSONDecodeError as e:
        raise UsageError(f"schema file {path} is not JSON: {e}") from None
    if not isinstance(data, dict):
        raise UsageError(f"schema file {path} does not hold a JSON object")
    if _is_neo4j_schema(data):
        try:
            return Schema.from_neo4j(data)
        except (TypeError, ValueError) as e:
            raise UsageError(f"schema file {path} is not a Neo4j structured schema: {_one_line(str(e))}") from None
    try:
        return Schema.from_json(text)
    except ValueError as e:
        raise UsageError(f"schema file {path} is not a graphvet schema: {_one_line(str(e))}") from None


def _is_neo4j_schema(data: dict[str, Any]) -> bool:
    """Neo4j's structured schema, as LangChain's `Neo4jGraph.get_structured_schema`
    gives it."""
    # graphvet's form also has a "relationships" member, but an object of
    # triples; Neo4j's is a list of {start, type, end} records.
    if "node_props" in data or "rel_props" in data:
        return True
    return isinstance(data.get("relationships"), list)


# ------------------------------------------------------------------ statements


@dataclass
class Statement:
    """One query of an input: its text and where it starts in its file."""

    query: str
    line: int  # 1-based
    column: int  # 1-based, in characters
    start: int = 0  # index of the first character in the file's text (.cypher)
    end: int = 0  # index one past the last character
    record: dict[str, Any] | None = None  # the other members of a JSONL record
    problem: str | None = None  # why a JSONL line holds no query
    fixed_from: str | None = None  # the query as written, when --fix rewrote it


# Where plain text stops: a comment, a separator, a quoted string or name.
_SPECIAL = re.compile(r"//|/\*|[;'\"`]")
_NON_SPACE = re.compile(r"\S")


def split_statements(text: str) -> Iterator[Statement]:
    """Splits a Cypher script at the semicolons outside strings, comments and
    backtick-quoted names. Each statement loses its surrounding white space;
    statements holding nothing but white space and comments are skipped."""
    n = len(text)
    lines = _LineIndex(text)
    i = 0
    first = -1  # index of the statement's first character, -1 before it
    last = -1  # index one past its last character
    while True:
        m = _SPECIAL.search(text, i)
        stop = m.start() if m else n
        plain = _NON_SPACE.search(text, i, stop)
        if plain:
            if first < 0:
                first = plain.start()
            last = i + len(text[i:stop].rstrip())
        if m is None:
            break
        token = m.group()
        if token == "//":
            nl = text.find("\n", stop)
            i = n if nl < 0 else nl
        elif token == "/*":
            close = text.find("*/", stop + 2)
            i = n if close < 0 else close + 2
        elif token == ";":
            if first >= 0:
                yield _statement(text, lines, first, last)
            first = -1
            i = stop + 1
        else:
            if first < 0:
                first = stop
            i = _skip_backticks(text, stop) if token == "`" else _skip_string(text, stop, token)
            last = i
    if first >= 0:
        yield _statement(text, lines, first, last)


def _statement(text: str, lines: _LineIndex, first: int, last: int) -> Statement:
    line, column = lines.at(first)
    return Statement(text[first:last], line, column, first, last)


class _LineIndex:
    """Line and column of indices into one text, asked in increasing order
    (so a whole file costs one pass)."""

    def __init__(self, text: str) -> None:
        self.text = text
        self.pos = 0
        self.line = 1
        self.line_start = 0

    def at(self, index: int) -> tuple[int, int]:
        if index < self.pos:
            return _line_col(self.text, index)
        breaks = self.text.count("\n", self.pos, index)
        if breaks:
            self.line += breaks
            self.line_start = self.text.rfind("\n", self.pos, index) + 1
        self.pos = index
        return self.line, index - self.line_start + 1


def _skip_string(text: str, i: int, quote: str) -> int:
    j = i + 1
    n = len(text)
    while j < n:
        c = text[j]
        if c == "\\":
            j += 2
        elif c == quote:
            return j + 1
        else:
            j += 1
    return n


def _skip_backticks(text: str, i: int) -> int:
    j = i + 1
    n = len(text)
    while j < n:
        if text[j] == "`":
            if text.startswith("``", j):
                j += 2
                continue
            return j + 1
        j += 1
    return n


def _line_col(text: str, index: int) -> tuple[int, int]:
    line = text.count("\n", 0, index) + 1
    line_start = text.rfind("\n", 0, index) + 1
    return line, index - line_start + 1


def read_jsonl(text: str) -> Iterator[Statement]:
    """One statement per non-blank line holding a JSON object with a string
    `query` member; the other members ride along in `record`."""
    for number, line in enumerate(text.splitlines(), start=1):
        if not line.strip():
            continue
        try:
            data = json.loads(line)
        except json.JSONDecodeError as e:
            yield Statement("", number, 1, problem=f"not JSON: {e.msg}")
            continue
        if not isinstance(data, dict) or not isinstance(data.get("query"), str):
            yield Statement("", number, 1, problem="not a JSON object with a string 'query' member")
            continue
        query = data.pop("query")
        if not query.isascii():
            try:
                query.encode("utf-8")
            except UnicodeEncodeError:
                yield Statement("", number, 1, problem="the query holds a lone surrogate (\\ud800-\\udfff)")
                continue
        yield Statement(query, number, 1, record=data)


# ---------------------------------------------------------------------- inputs


@dataclass
class Source:
    """One input: a file (or standard input) and its statements."""

    path: str
    kind: str  # "cypher" or "jsonl"
    text: str = ""
    statements: list[Statement] = field(default_factory=list)
    writable: bool = True  # a file, not standard input


def collect_inputs(paths: Sequence[str]) -> list[tuple[str, str]]:
    """The (path, kind) pairs to check, in command-line order, a directory's
    files sorted. A missing path is a usage error."""
    found: list[tuple[str, str]] = []
    for p in paths:
        if p == STDIN:
            found.append((STDIN, "cypher"))
            continue
        path = Path(p)
        if path.is_dir():
            for sub in sorted(path.rglob("*")):
                if sub.suffix in QUERY_SUFFIXES and sub.is_file():
                    found.append((str(sub), sub.suffix[1:]))
        elif path.is_file():
            found.append((p, "jsonl" if path.suffix == ".jsonl" else "cypher"))
        else:
            raise UsageError(f"no such file or directory: {p}")
    return found


def load_source(path: str, kind: str, stdin: TextIO) -> Source:
    """The input's statements; an input that cannot be read or decoded holds
    one problem statement instead."""
    name = "<stdin>" if path == STDIN else path
    try:
        text = stdin.read() if path == STDIN else Path(path).read_text(encoding="utf-8")
    except (OSError, UnicodeDecodeError) as e:
        problem = Statement("", 1, 1, problem=f"cannot read: {_one_line(str(e))}")
        return Source(name, kind, "", [problem], writable=False)
    statements = list(read_jsonl(text) if kind == "jsonl" else split_statements(text))
    return Source(name, kind, text, statements, writable=path != STDIN)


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

    def update(self, queries: int) -> None:
        if not self.enabled:
            return
        width = 30
        filled = width * self.done // max(self.files, 1)
        bar = "#" * filled + "." * (width - filled)
        self.stream.write(f"\r[{bar}] {self.done}/{self.files} files, {queries} queries")
        self.stream.flush()

    def file_done(self, queries: int) -> None:
        self.done += 1
        self.update(queries)

    def close(self) -> None:
        if self.enabled:
            self.stream.write("\r\033[K")
            self.stream.flush()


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
    return (last[2:] if last.startswith("= ") else last), lines


@dataclass
class Totals:
    files: int = 0
    queries: int = 0
    errors: int = 0
    warnings: int = 0
    invalid_records: int = 0
    fixed_queries: int = 0
    fixed_files: int = 0


class Reporter:
    def __init__(self, out: TextIO, fmt: str) -> None:
        self.out = out
        self.fmt = fmt

    def problem(self, source: Source, statement: Statement) -> None:
        if self.fmt == "json":
            self._json({"path": source.path, "line": statement.line, "column": statement.column, "error": statement.problem})
        else:
            self.out.write(f"{source.path}:{statement.line}:{statement.column}: error: {statement.problem}\n")

    def result(self, source: Source, statement: Statement, result: ValidationResult) -> None:
        diagnostics = result.diagnostics
        if self.fmt == "json":
            record: dict[str, Any] = {
                "path": source.path,
                "line": statement.line,
                "column": statement.column,
                "query": statement.query,
                "result": result.to_dict(),
                "positions": [list(diagnostic_position(d, statement)) for d in diagnostics],
                "spans": [_span_json(diagnostic_span(d)) for d in diagnostics],
            }
            if statement.record is not None:
                record["record"] = statement.record
            if statement.fixed_from is not None:
                record["fixed_from"] = statement.fixed_from
            self._json(record)
            return
        for d in diagnostics:
            line, column = diagnostic_position(d, statement)
            head, report = _headline(d)
            self.out.write(f"{source.path}:{line}:{column}: {d.code} {d.code_name}: {head}\n")
            for r in report:
                self.out.write(f"    {r}\n" if r else "\n")

    def fixed(self, source: Source, statement: Statement, result: ValidationResult) -> None:
        if self.fmt == "json":
            return
        for d in result.diagnostics:
            if d.severity != "error":
                continue
            line, column = diagnostic_position(d, statement)
            self.out.write(
                f"{source.path}:{line}:{column}: fixed {d.code} {d.code_name}: "
                f"{d.suggestion_original!s} -> {d.suggestion_replacement!s}\n"
            )

    def summary(self, totals: Totals, fix: bool, err: TextIO) -> None:
        parts = [
            f"{totals.queries} {_plural(totals.queries, 'query', 'queries')} in "
            f"{totals.files} {_plural(totals.files, 'file', 'files')}",
            f"{totals.errors} {_plural(totals.errors, 'error', 'errors')}",
            f"{totals.warnings} {_plural(totals.warnings, 'warning', 'warnings')}",
        ]
        if totals.invalid_records:
            parts.append(f"{totals.invalid_records} unreadable {_plural(totals.invalid_records, 'entry', 'entries')}")
        if fix:
            parts.append(
                f"fixed {totals.fixed_queries} {_plural(totals.fixed_queries, 'query', 'queries')} in "
                f"{totals.fixed_files} {_plural(totals.fixed_files, 'file', 'files')}"
            )
        line = "Checked " + ", ".join(parts) + "\n"
        # Text output ends with the summary; JSON output keeps stdout to records.
        (self.out if self.fmt == "text" else err).write(line)

    def _json(self, record: dict[str, Any]) -> None:
        self.out.write(json.dumps(record, ensure_ascii=False))
        self.out.write("\n")


def _span_json(span: tuple[int, int] | None) -> list[int] | None:
    return None if span is None else [span[0], span[1]]


def _plural(n: int, one: str, many: str) -> str:
    return one if n == 1 else many


# ----------------------------------------------------------------------- check


def _count(result: ValidationResult) -> tuple[int, int]:
    errors = sum(1 for d in result.diagnostics if d.severity == "error")
    return errors, len(result.diagnostics) - errors


def check_source(
    vet: Graphvet, source: Source, fix: bool, reporter: Reporter, totals: Totals, progress: Progress
) -> None:
    """Validates one input batch by batch, reports as it goes and, with `fix`,
    rewrites a .cypher file once all its statements are done."""
    fixable = fix and source.kind == "cypher" and source.writable
    replacements: list[tuple[Statement, str]] = []
    statements = source.statements
    for begin in range(0, len(statements), BATCH_SIZE):
        chunk = statements[begin : begin + BATCH_SIZE]
        queries = [s for s in chunk if s.problem is None]
        results = iter(vet.validate_batch([s.query for s in queries]))
        for statement in chunk:
            if statement.problem is not None:
                totals.invalid_records += 1
                reporter.problem(source, statement)
                continue
            totals.queries += 1
            result = next(results)
            if fixable and result.fixed_query is not None and result.fixed_query != statement.query:
                current, result = _fix(vet, source, statement, result, reporter)
                replacements.append((statement, current.query))
                # What is left in the rewritten query.
                reporter.result(source, current, result)
            else:
                reporter.result(source, statement, result)
            errors, warnings = _count(result)
            totals.errors += errors
            totals.warnings += warnings
        progress.update(totals.queries)
    if replacements:
        text = source.text
        for statement, fixed in reversed(replacements):
            text = text[: statement.start] + fixed + text[statement.end :]
        try:
            Path(source.path).write_text(text, encoding="utf-8")
        except OSError as e:
            raise UsageError(f"cannot write {source.path}: {e}") from None
        totals.fixed_queries += len(replacements)
        totals.fixed_files += 1


def _fix(
    vet: Graphvet, source: Source, statement: Statement, result: ValidationResult, reporter: Reporter
) -> tuple[Statement, ValidationResult]:
    """Applies fixes until none is left. A fix can bring out further errors
    (a property is checked only once its label is known), hence the rounds."""
    current = statement
    for _ in range(MAX_FIX_ROUNDS):
        if result.fixed_query is None or result.fixed_query == current.query:
            break
        reporter.fixed(source, current, result)
        current = Statement(result.fixed_query, statement.line, statement.column, fixed_from=statement.query)
        result = vet.validate(current.query)
    return current, result


def run_check(args: argparse.Namespace, out: TextIO, err: TextIO, stdin: TextIO) -> int:
    schema = load_schema(args.schema)
    inputs = collect_inputs(args.paths)
    vet = Graphvet(schema, fix_direction=args.fix_direction, dialect=args.dialect)
    reporter = Reporter(out, args.format)
    totals = Totals()
    progress = Progress(err, len(inputs))
    try:
        for path, kind in inputs:
            source = load_source(path, kind, stdin)
            check_source(vet, source, args.fix, reporter, totals, progress)
            totals.files += 1
            progress.file_done(totals.queries)
    finally:
        progress.close()
    reporter.summary(totals, args.fix, err)
    return 1 if totals.errors or totals.invalid_records else 0


# ------------------------------------------------------------ schema, generate


SCHEMA_FORMATS = {
    "prompt": Schema.to_prompt,
    "markdown": Schema.to_markdown,
    "cypher": Schema.to_cypher_context,
    "json": Schema.to_json,
}


def run_schema(args: argparse.Namespace, out: TextIO, err: TextIO, stdin: TextIO) -> int:
    schema = load_schema(args.file)
    text = SCHEMA_FORMATS[args.format](schema)
    out.write(text if text.endswith("\n") else text + "\n")
    return 0


def run_generate(args: argparse.Namespace, out: TextIO, err: TextIO, stdin: TextIO) -> int:
    schema = load_schema(args.file)
    if args.n < 0:
        raise UsageError(f"-n must not be negative, got {args.n}")
    gen = CypherGenerator(schema, seed=args.seed)
    for query in gen.generate_batch(args.type, args.n):
        if args.format == "jsonl":
            out.write(json.dumps({"query": query}, ensure_ascii=False) + "\n")
        else:
            out.write(query + ";\n")
    return 0


# ---------------------------------------------------------------------- parser


def _version() -> str:
    from importlib.metadata import PackageNotFoundError, version

    try:
        return version("graphvet")
    except PackageNotFoundError:
        return "unknown"


def build_parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog="graphvet",
        description="Check Cypher queries against a graph schema.",
        epilog=(
            "Exit status: 0 when no error diagnostics, 1 when some, 2 for usage errors "
            "(bad options, a missing or malformed schema file, a missing input)."
        ),
    )
    parser.add_argument("--version", action="version", version=f"%(prog)s {_version()}")
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")

    check = commands.add_parser(
        "check",
        help="validate queries in .cypher and .jsonl files",
        description=(
            "Validate queries against a schema. Inputs: .cypher files (statements separated by ';'), "
            ".jsonl files (a 'query' member per line), directories (searched for both), '-' for "
            "standard input (read as Cypher)."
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
        default="core",
        help="the Cypher accepted: core, or neo4j for what Neo4j runs (default: core)",
    )
    check.add_argument("--format", choices=["text", "json"], default="text", help="output format (default: text)")
    check.add_argument(
        "--fix", action="store_true", help="rewrite .cypher files in place with the corrected queries"
    )
    check.add_argument(
        "--fix-direction",
        action="store_true",
        help="suggest (and with --fix apply) reversing an arrow that fits the schema only the other way round",
    )
    check.set_defaults(run=run_check)

    schema = commands.add_parser("schema", help="render a schema", description="Render a schema file.")
    schema.add_argument("file", metavar="FILE")
    schema.add_argument("--format", choices=list(SCHEMA_FORMATS), default="prompt", help="rendering (default: prompt)")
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
    generate.set_defaults(run=run_generate)
    return parser


def main(argv: Sequence[str] | None = None, *, stdin: TextIO | None = None,
         stdout: TextIO | None = None, stderr: TextIO | None = None) -> int:
    out = stdout or sys.stdout
    err = stderr or sys.stderr
    args = build_parser().parse_args(argv)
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
