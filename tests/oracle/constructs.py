"""Naming the construct where two parsers part ways.

When graphvet refuses a statement that Neo4j's grammar reads, graphvet's error
position is looked up in the oracle's parse (antlr.place) and named here: the
innermost grammar rule there (with its alternative's label), the keyword when a
keyword stands as a name, or the lexical form of the token.
"""

from __future__ import annotations

import re

from .antlr import Place

# Rules that only spell a name: a keyword met inside them stands as a name.
NAME_RULES = frozenset({
    "symbolicNameString", "escapedSymbolicNameString", "unescapedSymbolicNameString",
    "unescapedSymbolicNameString_", "symbolicVariableNameString", "escapedSymbolicVariableNameString",
    "unescapedSymbolicVariableNameString", "variable", "propertyKeyName", "parameterName", "namespace",
    "functionName", "procedureName", "symbolicAliasName",
})
NAME_TOKENS = frozenset({"IDENTIFIER", "ESCAPED_SYMBOLIC_NAME", "EXTENDED_IDENTIFIER"})
NUMBER_TOKENS = frozenset({"DECIMAL_DOUBLE", "UNSIGNED_DECIMAL_INTEGER", "UNSIGNED_HEX_INTEGER",
                           "UNSIGNED_OCTAL_INTEGER"})
ARROW_TOKENS = frozenset({"ARROW_LINE", "ARROW_LEFT_HEAD", "ARROW_RIGHT_HEAD"})


# Where an expression, a name or a literal begins, a parser that read the
# longest prefix it could stops: what is new is usually just before.
STARTS = frozenset({"expression1", "literal#NumericLiteral", "literal#StringsLiteral", "literal#BooleanLiteral",
                    "literal#KeywordLiteral", "literal#OtherLiteral", "numberLiteral", "stringLiteral",
                    "functionInvocation", "parenthesizedExpression", "map", "listLiteral", "nodePattern",
                    "labelExpression1#LabelName"})


def construct(place: Place) -> str:
    """The construct at `place`: `filterClause`, `comparisonExpression6#TypeComparison`,
    `keyword FILTER as a name`, `digit separator in a number`, ... At the start
    of an expression, name or literal, the construct of the token before."""
    return locate(place)[0]


def locate(place: Place) -> tuple[str, str]:
    """The construct at `place` (as `construct`) and the token it was named by."""
    here = _construct(place)
    if place.previous is not None and place.previous.token == "SEMICOLON":
        return "statement list (;)", ";"
    if place.token in ("IDENTIFIER", "EXTENDED_IDENTIFIER") and not place.text.isascii():
        return "non-ASCII name", place.text
    if place.token == "ESCAPED_SYMBOLIC_NAME" and "``" in place.text[1:-1]:
        return "doubled backtick in an escaped name", place.text
    if here in STARTS and place.previous is not None and not place.inside:
        return _construct(place.previous), place.previous.text
    return here, place.text


def _construct(place: Place) -> str:
    steps = list(place.path)
    if place.token in NUMBER_TOKENS and "_" in place.text:
        return "digit separator in a number"
    if place.token in ARROW_TOKENS and not place.text.isascii():
        return "non-ASCII arrow character"
    if steps and steps[-1].rule == "parameterName" and place.token not in NAME_TOKENS:
        return f"parameter named by {place.token}"
    if steps and steps[-1].rule in NAME_RULES:
        while len(steps) > 1 and steps[-1].rule in NAME_RULES:
            steps.pop()
        if place.token not in NAME_TOKENS:
            return f"keyword {place.token} as a name"
    if not steps:
        return place.token
    return str(steps[-1])


_POSITION = re.compile(r"--> (\d+):(\d+)")


def error_offset(query: str, message: str) -> int:
    """The code point offset in `query` of graphvet's syntax error report
    `message` (` --> line:column`, both counted from 1)."""
    m = _POSITION.search(message)
    if not m:
        return 0
    line, column = int(m.group(1)), int(m.group(2))
    start = 0
    for _ in range(line - 1):
        nl = query.find("\n", start)
        if nl < 0:
            break
        start = nl + 1
    return start + column - 1


def first_words(query: str, words: int = 2) -> str:
    """The statement's opening keyword as a clause is known: `MATCH`,
    `OPTIONAL MATCH`, `DETACH DELETE`, `CALL {`, ... (comments skipped)."""
    text = re.sub(r"//[^\n]*|/\*.*?\*/", " ", query, flags=re.DOTALL).lstrip()
    m = re.match(r"[A-Za-z_]+|\S", text)
    if not m:
        return "(empty)"
    first = m.group().upper()
    if first in ("OPTIONAL", "DETACH", "NODETACH", "LOAD", "ORDER") and words > 1:
        nxt = re.match(r"\s*([A-Za-z_]+)", text[m.end():])
        if nxt:
            return f"{first} {nxt.group(1).upper()}"
    if first == "CALL":
        rest = text[m.end():].lstrip()
        if rest.startswith(("{", "(")):
            return "CALL {"
    return first
