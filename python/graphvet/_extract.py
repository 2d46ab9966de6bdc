"""Taking the Cypher query out of a language model's answer."""

from __future__ import annotations

import re

__all__ = ["extract_query"]

# A fence line: up to three spaces, then three or more backticks or tildes,
# then the info string (a backtick fence's info string holds no backtick).
_FENCE = re.compile(r"[ \t]{0,3}(?P<fence>`{3,}|~{3,})(?P<info>[^\n]*)")
# A line that names what follows it: "Cypher:", "Cypher query:", "Query:",
# also in bold ("**Query:**").
_PREFIX = re.compile(r"[ \t]*(?:[*_]{1,2})?(?:cypher(?:[ \t]+query)?|query)[ \t]*:(?:[*_]{1,2})?[ \t]*(?P<rest>.*)",
                     re.IGNORECASE)
# Clauses a query starts with, written in capitals (as models write Cypher;
# "Match the names..." or "Return all people" is prose).
_CLAUSE = re.compile(r"(?:OPTIONAL[ \t]+MATCH|MATCH|WITH|UNWIND|CALL|CREATE|MERGE|RETURN)\b")
# After a "Query:" line, where the model said a query follows, in any case.
_CLAUSE_ANY_CASE = re.compile(_CLAUSE.pattern, re.IGNORECASE)
# What a line inside a query may start with after a blank line or after a
# statement's closing semicolon: a clause or a clause's continuation, or a comment.
_CONTINUES = re.compile(
    r"[ \t]*(?:(?:OPTIONAL|MATCH|WITH|UNWIND|CALL|CREATE|MERGE|RETURN|WHERE|ORDER|SKIP|LIMIT|SET|REMOVE|DELETE"
    r"|DETACH|UNION|FOREACH|LOAD|YIELD|USE|ON|FINISH)\b|//|/\*)"
)
# An inline code span: a run of backticks, the text, the same run.
_SPAN = re.compile(r"(?<!`)(?P<ticks>`+)(?!`)(?P<text>.+?)(?<!`)(?P=ticks)(?!`)")
_SPAN_TAG = re.compile(r"(?:cypher|sql)[ \t]+", re.IGNORECASE)


def extract_query(text: str) -> str:
    """The Cypher query in `text`, a language model's answer; `text` itself,
    unchanged, when none of these rules finds one:

    1. A fenced code block (three or more backticks or tildes, as in Markdown):
       the first block tagged ``cypher`` (in any case), else the first fenced
       block whatever its tag (``sql``, none, ...). A block that is never
       closed runs to the end of the text.
    2. A line starting ``Cypher:``, ``Cypher query:`` or ``Query:`` (any case,
       also in bold): what follows the colon on that line, else from the
       next line that is not blank, up to the end of the query (below), when
       it starts with a clause keyword (in any case; "Query: how many
       actors?" is the question).
    3. The first line that starts with a clause keyword in capitals
       (``MATCH``, ``OPTIONAL MATCH``, ``WITH``, ``UNWIND``, ``CALL``,
       ``CREATE``, ``MERGE``, ``RETURN``), up to the end of the query.
    4. The first inline code span (```MATCH (n) RETURN n```) whose text starts
       with such a keyword (after an optional ``cypher`` tag).

    Under rules 2 and 3 the query ends at a blank line or a line ending in
    ``;`` that is followed by a line not starting with a Cypher keyword or a
    comment (the explanation after the query), or at the end of the text.
    The query is returned without the whitespace around it, nor the
    backticks of an inline code span."""
    lines = text.splitlines()
    fenced = _fenced_block(lines)
    if fenced is not None:
        return fenced
    for i, line in enumerate(lines):
        m = _PREFIX.fullmatch(line)
        if m is None:
            continue
        rest = m.group("rest").strip()
        if _SPAN.fullmatch(rest):
            query = _unquote(rest)
        elif rest:
            query = _query_from([rest, *lines[i + 1 :]], 0)
        else:
            following = next((j for j in range(i + 1, len(lines)) if lines[j].strip()), None)
            query = "" if following is None else _unquote(_query_from(lines, following))
        if _CLAUSE_ANY_CASE.match(query):
            return query
    for i, line in enumerate(lines):
        if _CLAUSE.match(line.lstrip()):
            return _query_from(lines, i)
    for m in _SPAN.finditer(text):
        inner = m.group("text").strip()
        tag = _SPAN_TAG.match(inner)
        if tag is not None and _CLAUSE.match(inner[tag.end() :]):
            inner = inner[tag.end() :]
        if _CLAUSE.match(inner):
            return inner
    return text


def _fenced_block(lines: list[str]) -> str | None:
    """The body of the first fenced block tagged cypher, else of the first one."""
    first: str | None = None
    i = 0
    while i < len(lines):
        m = _FENCE.fullmatch(lines[i])
        if m is None or (m.group("fence")[0] == "`" and "`" in m.group("info")):
            i += 1
            continue
        fence = m.group("fence")
        tag = m.group("info").strip().split(maxsplit=1)
        end = i + 1
        while end < len(lines) and not _closes(lines[end], fence):
            end += 1
        body = "\n".join(lines[i + 1 : end]).strip()
        if tag and tag[0].lower() == "cypher":
            return body
        if first is None:
            first = body
        i = end + 1
    return first


def _closes(line: str, fence: str) -> bool:
    stripped = line.strip()
    return len(line) - len(line.lstrip(" ")) <= 3 and len(stripped) >= len(fence) and set(stripped) == {fence[0]}


def _query_from(lines: list[str], start: int) -> str:
    """The query that starts at lines[start]: up to a blank line or a line
    ending in ';' that is followed by prose, or the end."""
    end = start + 1
    while end < len(lines):
        line = lines[end]
        if not line.strip():
            following = next((j for j in range(end, len(lines)) if lines[j].strip()), None)
            if following is None or not _CONTINUES.match(lines[following]):
                break
            end = following
            continue
        if lines[end - 1].rstrip().endswith(";") and not _CONTINUES.match(line):
            break
        end += 1
    return "\n".join(lines[start:end]).strip()


def _unquote(query: str) -> str:
    """A query written as an inline code span, without its backticks (a query
    never starts with a backtick)."""
    m = _SPAN.fullmatch(query)
    return m.group("text").strip() if m is not None else query
