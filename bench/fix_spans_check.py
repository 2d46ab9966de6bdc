"""Checks on a real corpus that every automatic fix edits only the diagnosed places.

Usage: python bench/fix_spans_check.py CORPUS_DIR

CORPUS_DIR holds neo4j-text2cypher-queries.jsonl and neo4j-text2cypher-schemas.jsonl.
Every query whose database has a schema is validated against that schema (its
`nodes` and `relationships` as they are). For each result with a `fixed_query`,
the fix is rebuilt independently from the error diagnostics alone: the text
outside their spans copied unchanged, each span replaced by the suggested name
(the suggestion's replacement without the prefix its original carries before
the name). The check passes when that rebuilt text equals `fixed_query` for
every query. Independently of the fix, every error span must cover a non-empty
piece of the query that its message names (and that its suggestion's original
ends with).
Few corpus queries have a fix (most errors have no suggestion), so a second
pass misspells one name in each valid query (the letter case of the first
declared label written after ":", or of the first declared key written after
".") and requires the fix of that query to give back the original text exactly.

Prints the counts and exits non-zero on any mismatch. For comparison it also
counts the fixes that differ from what replacing every occurrence of each
suggestion's original would have given, and shows a few of them.
"""

from __future__ import annotations

import collections
import json
import pathlib
import re
import sys

from graphvet import Graphvet, Schema, ValidationDiagnostic


def rebuild(query: str, errors: list[ValidationDiagnostic]) -> str | None:
    """The query with each error's span replaced by its suggested name, or None."""
    edits: dict[tuple[int, int], str] = {}
    for d in errors:
        if d.span is None or d.suggestion_original is None or d.suggestion_replacement is None:
            return None
        start, end = d.span
        written = query[start:end]
        if not written or not d.suggestion_original.endswith(written):
            return None
        prefix = d.suggestion_original[: len(d.suggestion_original) - len(written)]
        if not d.suggestion_replacement.startswith(prefix):
            return None
        edits.setdefault((start, end), d.suggestion_replacement[len(prefix) :])
    out: list[str] = []
    pos = 0
    for (start, end), text in sorted(edits.items()):
        if start < pos:
            return None
        out.append(query[pos:start])
        out.append(text)
        pos = end
    out.append(query[pos:])
    return "".join(out)


def replace_every_occurrence(query: str, errors: list[ValidationDiagnostic]) -> str:
    """The fix as every occurrence of each original replaced, longest (in bytes) first."""
    pairs: list[tuple[str, str]] = []
    for d in errors:
        assert d.suggestion_original is not None and d.suggestion_replacement is not None
        pair = (d.suggestion_original, d.suggestion_replacement)
        if pair not in pairs:
            pairs.append(pair)
    pairs.sort(key=lambda p: -len(p[0].encode()))
    for original, replacement in pairs:
        if original:
            query = query.replace(original, replacement)
    return query


def misspell(query: str, labels: list[str], keys: list[str]) -> tuple[str, str] | None:
    """The query with the first declared label (after ":") or key (after ".") re-cased,
    and the original with that name in backticks (how a fix spells a name that is also
    a keyword, such as Order)."""
    first: tuple[int, int, str] | None = None
    for prefix, names in ((":", labels), (".", keys)):
        for name in names:
            changed = name.lower() if name.lower() != name else name.upper()
            if changed == name:
                continue
            m = re.search(re.escape(prefix) + "(" + re.escape(name) + ")(?![\\w`])", query)
            if m and (first is None or m.start(1) < first[0]):
                first = (m.start(1), m.end(1), changed)
    if first is None:
        return None
    start, end, changed = first
    return query[:start] + changed + query[end:], query[:start] + "`" + query[start:end] + "`" + query[end:]


def main(corpus: pathlib.Path) -> int:
    schemas: dict[str, Graphvet] = {}
    names: dict[str, tuple[list[str], list[str]]] = {}
    with open(corpus / "neo4j-text2cypher-schemas.jsonl", encoding="utf-8") as f:
        for line in f:
            s = json.loads(line)
            rels = {t: (v[0], v[1], v[2]) for t, v in s["relationships"].items()}
            schemas[s["database"]] = Graphvet(Schema(s["nodes"], rels))
            keys = sorted({k for ks in s["nodes"].values() for k in ks})
            names[s["database"]] = (sorted(s["nodes"]), keys)

    counts: collections.Counter[str] = collections.Counter()
    by_code: collections.Counter[str] = collections.Counter()
    failures: list[tuple[str, str, str | None, str | None]] = []
    differing: list[tuple[str, str, str, str]] = []
    bad_spans: list[tuple[str, str, str, str]] = []
    not_restored: list[tuple[str, str, str, str | None]] = []
    with open(corpus / "neo4j-text2cypher-queries.jsonl", encoding="utf-8") as f:
        for line in f:
            q = json.loads(line)
            gv = schemas.get(q["database"])
            if gv is None:
                counts["skipped (no schema)"] += 1
                continue
            query = q["query"]
            r = gv.validate(query)
            counts["validated"] += 1
            if r.is_valid:
                misspelt = misspell(query, *names[q["database"]])
                if misspelt is None:
                    continue
                mutated, quoted = misspelt
                counts["misspelt"] += 1
                m = gv.validate(mutated)
                if m.is_valid or m.fixed_query is None:
                    counts["misspelt, no fix (not a name)"] += 1
                    continue
                m_errors = [d for d in m.diagnostics if d.severity == "error"]
                if replace_every_occurrence(mutated, m_errors) != m.fixed_query:
                    counts["misspelt, every-occurrence differs"] += 1
                    if counts["misspelt, every-occurrence differs"] <= 3:
                        print(f"  every occurrence differs, {q['id']}: {mutated!r}\n"
                              f"    -> {replace_every_occurrence(mutated, m_errors)!r}")
                if m.fixed_query == query:
                    counts["misspelt, fix restores the query"] += 1
                elif m.fixed_query == quoted:
                    counts["misspelt, fix restores it quoted"] += 1
                else:
                    not_restored.append((q["id"], query, mutated, m.fixed_query))
                continue
            counts["invalid"] += 1
            errors = [d for d in r.diagnostics if d.severity == "error"]
            for d in errors:
                by_code[d.code] += 1
                if d.span is None:
                    continue
                counts["error diagnostics with a span"] += 1
                written = query[d.span[0] : d.span[1]]
                fits = bool(written) and written in d.message
                if d.suggestion_original is not None:
                    fits = fits and d.suggestion_original.endswith(written)
                if not fits:
                    bad_spans.append((q["id"], query, d.message, written))
            if r.fixed_query is None:
                continue
            counts["fixed"] += 1
            if r.fixed_query != query:
                counts["fixed (text changed)"] += 1
            old = replace_every_occurrence(query, errors)
            if old != r.fixed_query:
                differing.append((q["id"], query, r.fixed_query, old))
            expected = rebuild(query, errors)
            if expected != r.fixed_query:
                failures.append((q["id"], query, r.fixed_query, expected))

    for key in ("validated", "skipped (no schema)", "invalid", "error diagnostics with a span", "fixed",
                "fixed (text changed)"):
        print(f"{key:32} {counts[key]:>7}")
    print("error diagnostics by code:", ", ".join(f"{c} {n}" for c, n in sorted(by_code.items())))
    print(f"{'spans not naming their finding':32} {len(bad_spans):>7}")
    for ident, text, message, piece in bad_spans[:5]:
        print(f"  {ident}: {text!r}\n    message: {message!r}\n    span:    {piece!r}")
    print(f"{'differ from every-occurrence':32} {len(differing):>7}")
    for ident, text, new, old in differing[:5]:
        print(f"  {ident}: {text!r}\n    fixed:            {new!r}\n    every occurrence: {old!r}")
    print(f"{'fixes outside the diagnosed spans':32} {len(failures):>7}")
    for key in ("misspelt", "misspelt, no fix (not a name)", "misspelt, fix restores the query",
                "misspelt, fix restores it quoted", "misspelt, every-occurrence differs"):
        print(f"{key:32} {counts[key]:>7}")
    print(f"{'misspelt, fix gives other text':32} {len(not_restored):>7}")
    for ident, text, mutated, got in not_restored[:10]:
        print(f"  {ident}: {text!r}\n    misspelt: {mutated!r}\n    fixed:    {got!r}")
    for ident, text, got, want in failures[:10]:
        print(f"  {ident}: {text!r}\n    fixed:    {got!r}\n    expected: {want!r}")
    return 1 if failures or bad_spans or not_restored else 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    sys.exit(main(pathlib.Path(sys.argv[1])))
