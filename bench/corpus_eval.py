"""Validates the text2cypher corpus against each query's own database schema,
first with one endpoint pair per relationship type, then with every pair the
database has, and prints the queries Neo4j ran that come back invalid, by
error code, side by side, with a sample of those still rejected by E401, and
how many of those the opt-in direction fix (fix_direction=True) repairs.

Usage: python bench/corpus_eval.py CORPUS_DIR [--sample N] [--seed S]

CORPUS_DIR holds neo4j-text2cypher-queries.jsonl and
neo4j-text2cypher-schemas.jsonl. Not part of the tests.
"""

from __future__ import annotations

import argparse
import collections
import json
import random
import sys
from pathlib import Path
from typing import Any, Sequence

from graphvet import Graphvet, Schema, ValidationResult

Triple = tuple[str, str, Sequence[str]]


def load_jsonl(path: Path) -> list[dict[str, Any]]:
    with path.open(encoding="utf-8") as f:
        return [json.loads(line) for line in f if line.strip()]


def single_pair_schema(entry: dict[str, Any]) -> Schema:
    rels: dict[str, Triple | list[Triple]] = {t: (v[0], v[1], v[2]) for t, v in entry["relationships"].items()}
    return Schema(entry["nodes"], rels)


def all_pairs_schema(entry: dict[str, Any]) -> Schema:
    rels: dict[str, Triple | list[Triple]] = {t: (v[0], v[1], v[2]) for t, v in entry["relationships"].items()}
    for t, pairs in entry.get("endpoints", {}).items():
        keys = entry["relationships"].get(t, [None, None, []])[2]
        rels[t] = [(source, target, keys) for source, target in pairs]
    return Schema(entry["nodes"], rels)


def both_ways_schema(entry: dict[str, Any]) -> Schema:
    """Every pair declared in both directions: a query that passes E401 only
    against this schema has its arrows reversed, not a wrong label."""
    rels: dict[str, Triple | list[Triple]] = {}
    for t, v in entry["relationships"].items():
        pairs = entry.get("endpoints", {}).get(t, [[v[0], v[1]]])
        rels[t] = [(s, d, v[2]) for s, d in pairs] + [(d, s, v[2]) for s, d in pairs]
    return Schema(entry["nodes"], rels)


def rejected_codes(results: Sequence[ValidationResult]) -> list[set[str]]:
    """Per query, the codes of its errors when it is rejected (else empty)."""
    out = []
    for r in results:
        codes = set() if r.is_valid else {d.code for d in r.diagnostics if d.severity == "error"}
        out.append(codes)
    return out


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("corpus", type=Path)
    ap.add_argument("--sample", type=int, default=25, help="E401 queries to print after the change")
    ap.add_argument("--seed", type=int, default=7)
    args = ap.parse_args()

    schemas = {e["database"]: e for e in load_jsonl(args.corpus / "neo4j-text2cypher-schemas.jsonl")}
    queries = [
        q
        for q in load_jsonl(args.corpus / "neo4j-text2cypher-queries.jsonl")
        if q.get("has_schema") and q["database"] in schemas
    ]
    ran = [q for q in queries if not q.get("syntax_error") and not q.get("false_schema")]

    by_db: dict[str, list[int]] = collections.defaultdict(list)
    for i, q in enumerate(ran):
        by_db[q["database"]].append(i)

    before: list[set[str]] = [set()] * len(ran)
    after: list[set[str]] = [set()] * len(ran)
    after_results: list[ValidationResult | None] = [None] * len(ran)
    for db, idx in by_db.items():
        texts = [ran[i]["query"] for i in idx]
        for schema, sink, keep in (
            (single_pair_schema(schemas[db]), before, False),
            (all_pairs_schema(schemas[db]), after, True),
        ):
            results = Graphvet(schema).validate_batch(texts)
            for i, codes, r in zip(idx, rejected_codes(results), results):
                sink[i] = codes
                if keep:
                    after_results[i] = r

    total = len(ran)
    count_before = collections.Counter(c for codes in before for c in codes)
    count_after = collections.Counter(c for codes in after for c in codes)
    rej_before = sum(1 for codes in before if codes)
    rej_after = sum(1 for codes in after if codes)

    print(f"queries Neo4j ran (with a schema, no false_schema label): {total}")
    print(f"{'code':<8}{'one pair':>12}{'share':>9}{'all pairs':>12}{'share':>9}")
    for code in sorted(set(count_before) | set(count_after)):
        b, a = count_before[code], count_after[code]
        print(f"{code:<8}{b:>12}{b / total:>9.2%}{a:>12}{a / total:>9.2%}")
    print(f"{'any':<8}{rej_before:>12}{rej_before / total:>9.2%}{rej_after:>12}{rej_after / total:>9.2%}")

    remaining = [i for i, codes in enumerate(after) if "E401" in codes]
    reversed_only = 0
    remaining_set = set(remaining)
    for db, idx in by_db.items():
        texts = [ran[i]["query"] for i in idx if i in remaining_set]
        results = Graphvet(both_ways_schema(schemas[db])).validate_batch(texts)
        reversed_only += sum(1 for r in results if not any(d.code == "E401" for d in r.diagnostics))
    print(
        f"\nstill rejected by E401: {len(remaining)}; {reversed_only} of them pass with their arrows reversed, "
        f"{len(remaining) - reversed_only} have a label no declared pair allows"
    )

    # The opt-in direction fix over the same queries: how many get a fixed
    # query, and whether each fixed query is free of E401 (checked, not assumed).
    # A fix of E401 findings alone moves arrow heads and nothing else: the
    # same text once every "<" and ">" is taken out, and as long.
    fixed = clean = heads_only = only_e401 = 0
    still_e401: list[tuple[str, str]] = []
    for db, idx in by_db.items():
        texts = [ran[i]["query"] for i in idx if i in remaining_set]
        vet = Graphvet(all_pairs_schema(schemas[db]), fix_direction=True)
        fixes = []
        for text, r in zip(texts, vet.validate_batch(texts)):
            if r.fixed_query is None:
                continue
            fixes.append(r.fixed_query)
            if {d.code for d in r.diagnostics if d.severity == "error"} == {"E401"}:
                only_e401 += 1
                drop = str.maketrans("", "", "<>")
                if len(text) == len(r.fixed_query) and text.translate(drop) == r.fixed_query.translate(drop):
                    heads_only += 1
        fixed += len(fixes)
        for text, r in zip(fixes, vet.validate_batch(fixes)):
            if any(d.code == "E401" for d in r.diagnostics):
                still_e401.append((db, text))
            elif r.is_valid:
                clean += 1
    print(
        f"with fix_direction=True: {fixed} of the {len(remaining)} get a fixed_query; "
        f"{fixed - len(still_e401)} of those re-validate without E401 ({clean} fully valid)"
    )
    print(f"    of the {only_e401} fixed for E401 alone, {heads_only} differ from the query only in arrow heads")
    for db, text in still_e401:
        print(f"    E401 after the fix, {db}: {' '.join(text.split())}")
    rng = random.Random(args.seed)
    sample = sorted(rng.sample(remaining, min(args.sample, len(remaining))))
    print(f"\nsample of {len(sample)} of the {len(remaining)} queries still rejected by E401:")
    for i in sample:
        q = ran[i]
        print(f"\n[{q['id']}] {q['database']}: {' '.join(q['query'].split())}")
        result = after_results[i]
        assert result is not None
        for d in result.diagnostics:
            if d.code == "E401":
                print(f"    {d.message}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
