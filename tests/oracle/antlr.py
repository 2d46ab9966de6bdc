"""Neo4j's own grammar as a second opinion: the Python parser that scripts/oracle
generates from tests/oracle/grammar/, wrapped to answer whether a statement is
Cypher.

The entry rule is the grammar's statement list (`statements`). A number
literal that Neo4j refuses once parsed (`0x1G`: the lexer reads letters into
number tokens so that Neo4j can name the mistake) is a syntax error here too.
Administration and schema commands (users, roles, databases, indexes,
constraints, SHOW and TERMINATE) are outside what graphvet reads: a statement
that parses as one is reported as out of scope rather than accepted.
"""

from __future__ import annotations

import importlib
import importlib.metadata
import importlib.util
import os
import re
import sys
from dataclasses import dataclass
from functools import cache
from pathlib import Path
from types import ModuleType
from typing import Any

from . import build

# Rules whose statements are out of scope: a whole command, or a SHOW or
# TERMINATE clause composed into a query.
COMMAND_RULES = ("command", "composableCommandClauses")


class OracleUnavailable(RuntimeError):
    """The generated parser or its runtime is missing or out of date."""


class OutOfScope(ValueError):
    """The statement is an administration or schema command."""


@dataclass(frozen=True)
class SyntaxFault:
    line: int  # 1-based
    column: int  # 0-based, in code points
    offset: int  # code point offset into the statement
    message: str


@dataclass(frozen=True)
class Verdict:
    accepted: bool
    out_of_scope: bool
    errors: tuple[SyntaxFault, ...]


def parser_dir() -> Path:
    return Path(os.environ.get("GRAPHVET_ORACLE_DIR", build.DEFAULT_OUT))


@cache
def _modules() -> tuple[ModuleType, ModuleType, ModuleType]:
    """(lexer module, parser module, antlr4) of the generated parser; raises
    OracleUnavailable with what to do when it cannot be used."""
    where = parser_dir()
    stamp_file = where / build.STAMP
    if not stamp_file.is_file():
        raise OracleUnavailable(f"no generated parser in {where}: run scripts/oracle")
    lines = stamp_file.read_text().split()
    if len(lines) != 2 or lines[0] != build.stamp(lines[1]):
        raise OracleUnavailable(f"the parser in {where} is out of date: run scripts/oracle")
    tool_version = lines[1]
    try:
        runtime = importlib.metadata.version("antlr4-python3-runtime")
    except importlib.metadata.PackageNotFoundError:
        raise OracleUnavailable("antlr4-python3-runtime is not installed: run scripts/oracle") from None
    if runtime != tool_version:
        raise OracleUnavailable(f"antlr4-python3-runtime {runtime} does not match the tool's "
                                f"{tool_version}: run scripts/oracle")
    name = "_graphvet_oracle_cypher25"
    if name not in sys.modules:
        found = importlib.util.spec_from_file_location(
            name, where / "__init__.py", submodule_search_locations=[str(where)])
        assert found is not None and found.loader is not None
        package = importlib.util.module_from_spec(found)
        sys.modules[name] = package
        found.loader.exec_module(package)
    antlr4 = importlib.import_module("antlr4")
    return (importlib.import_module(name + ".Cypher25Lexer"),
            importlib.import_module(name + ".Cypher25Parser"), antlr4)


def available() -> str | None:
    """None when the oracle can be used, otherwise why not."""
    try:
        _modules()
    except OracleUnavailable as e:
        return str(e)
    return None


@cache
def _classes() -> dict[str, Any]:
    lexer_mod, parser_mod, antlr4 = _modules()
    from antlr4.atn.PredictionMode import PredictionMode
    from antlr4.error.ErrorListener import ErrorListener
    from antlr4.error.ErrorStrategy import BailErrorStrategy
    from antlr4.error.Errors import ParseCancellationException

    base = parser_mod.Cypher25Parser

    class Listener(ErrorListener):  # type: ignore[misc]
        def __init__(self, text: str) -> None:
            self.text = text
            self.faults: list[SyntaxFault] = []

        def syntaxError(self, recognizer: Any, offending: Any, line: int, column: int,
                        msg: str, e: Any) -> None:
            if offending is not None and getattr(offending, "start", -1) >= 0:
                offset = offending.start
            else:
                offset = _offset(self.text, line, column)
            self.faults.append(SyntaxFault(line, column, offset, msg))

    class Parser(base):  # type: ignore[misc,valid-type]
        """Notes when a command rule is entered."""

        saw_command = False

        def command(self) -> Any:
            self.saw_command = True
            return super().command()

        def composableCommandClauses(self) -> Any:
            self.saw_command = True
            return super().composableCommandClauses()

    return {
        "Lexer": lexer_mod.Cypher25Lexer, "Parser": Parser, "Listener": Listener,
        "InputStream": antlr4.InputStream, "CommonTokenStream": antlr4.CommonTokenStream,
        "SLL": PredictionMode.SLL, "Bail": BailErrorStrategy,
        "Cancelled": ParseCancellationException,
    }


def _offset(text: str, line: int, column: int) -> int:
    pos = 0
    for _ in range(line - 1):
        nl = text.find("\n", pos)
        if nl < 0:
            return len(text)
        pos = nl + 1
    return min(pos + column, len(text))


def _parse(text: str, trees: bool) -> tuple[Any, Any, Any]:
    """Parses `text` from `statements`: (parser, tree, listener). A quick pass in
    SLL mode that stops at the first error comes first; only a statement it
    fails on is parsed again in full LL mode, which reports errors."""
    c = _classes()
    listener = c["Listener"](text)
    lexer = c["Lexer"](c["InputStream"](text))
    lexer.removeErrorListeners()
    lexer.addErrorListener(listener)
    tokens = c["CommonTokenStream"](lexer)
    parser = c["Parser"](tokens)
    parser.removeErrorListeners()
    parser.buildParseTrees = trees
    parser._interp.predictionMode = c["SLL"]
    parser._errHandler = c["Bail"]()
    try:
        return parser, parser.statements(), listener
    except c["Cancelled"]:
        pass
    tokens.seek(0)
    parser = c["Parser"](tokens)
    parser.removeErrorListeners()
    parser.addErrorListener(listener)
    parser.buildParseTrees = trees
    return parser, parser.statements(), listener


# Number literals as Neo4j reads them once parsed. The lexer takes letters into
# a number token (`0x1G`, `12abc`) so that Neo4j can refuse it by name; the
# oracle does the same. `_` separates digits.
_DIGITS = r"[0-9](?:_?[0-9])*"
_NUMBER = {
    "UNSIGNED_DECIMAL_INTEGER": re.compile(r"0|[1-9](?:_?[0-9])*"),
    "UNSIGNED_HEX_INTEGER": re.compile(r"0x[0-9a-fA-F](?:_?[0-9a-fA-F])*"),
    "UNSIGNED_OCTAL_INTEGER": re.compile(r"0o[0-7](?:_?[0-7])*"),
    "DECIMAL_DOUBLE": re.compile(rf"(?:(?:{_DIGITS})?\.{_DIGITS}(?:[eE][+-]?{_DIGITS})?|{_DIGITS}[eE][+-]?{_DIGITS})"),
}


def _number_faults(parser: Any) -> list[SyntaxFault]:
    """A number literal Neo4j refuses; a parameter's name (`$0`) is no literal."""
    names = parser.symbolicNames
    out = []
    previous = None
    for tok in parser.getTokenStream().tokens:
        if tok.channel != 0:
            continue
        pattern = _NUMBER.get(names[tok.type]) if tok.type > 0 else None
        if pattern and not (previous is not None and names[previous.type] == "DOLLAR") \
                and not pattern.fullmatch(tok.text):
            out.append(SyntaxFault(tok.line, tok.column, tok.start, f"invalid number literal {tok.text!r}"))
        previous = tok
    return out


def check(query: str) -> Verdict:
    parser, _, listener = _parse(query, trees=False)
    faults = tuple(listener.faults) or tuple(_number_faults(parser))
    return Verdict(not faults and not parser.saw_command, parser.saw_command and not faults, faults)


def accepts(query: str) -> bool:
    """Whether Neo4j's grammar reads `query` (one or more statements separated
    by `;`). Raises OutOfScope for an administration or schema command."""
    verdict = check(query)
    if verdict.out_of_scope:
        raise OutOfScope(query)
    return verdict.accepted


# --- where in the grammar ------------------------------------------------------

@dataclass(frozen=True)
class Step:
    """One rule on the way from the root to a token: the rule's name as the
    grammar spells it, and its alternative's label if it has one."""
    rule: str
    label: str | None = None

    def __str__(self) -> str:
        return f"{self.rule}#{self.label}" if self.label else self.rule


@dataclass(frozen=True)
class Place:
    path: tuple[Step, ...]  # from `statements` down to the token's rule
    token: str  # the token's type name (EOF at the end)
    text: str  # the token as written
    previous: Place | None = None  # the token before it
    inside: bool = False  # the offset asked about is past the token's first character


def place(query: str, offset: int) -> Place | None:
    """The rules of the oracle's parse of `query` that lead to the token at
    code point `offset` (or the first one after it), None when there is none."""
    parser, tree, _ = _parse(query, trees=True)
    from antlr4.tree.Tree import TerminalNode

    found: list[list[Any]] = []
    before: list[list[Any]] = []

    def visit(node: Any, stack: list[Any]) -> bool:
        if isinstance(node, TerminalNode):
            tok = node.getSymbol()
            if tok.stop >= offset or tok.type == -1:
                found.append(stack + [node])
                return True
            before[:] = [stack + [node]]
            return False
        for child in node.getChildren():
            if visit(child, stack + [node]):
                return True
        return False

    if tree is None or not visit(tree, []):
        return None
    previous = _place(parser, before[0]) if before else None
    return _place(parser, found[0], previous, offset)


def _place(parser: Any, chain: list[Any], previous: Place | None = None, offset: int = -1) -> Place:
    names = parser.ruleNames
    steps = []
    for ctx in chain[:-1]:
        generated = names[ctx.getRuleIndex()]
        cls = type(ctx).__name__.removesuffix("Context")
        label = None if cls == generated[0].upper() + generated[1:] else cls
        steps.append(Step(build.original_name(generated), label))
    tok = chain[-1].getSymbol()
    if tok.type == -1:
        return Place(tuple(steps), "EOF", "", previous)
    return Place(tuple(steps), parser.symbolicNames[tok.type], tok.text, previous, offset > tok.start)
