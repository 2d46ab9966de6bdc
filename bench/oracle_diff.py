"""graphvet's parser against Neo4j's own grammar (the oracle of tests/oracle/).

    bash scripts/oracle     # once: builds the oracle
    .venv/bin/python bench/oracle_diff.py [-n 2000] [--seed 1] [--without-gaps] \\
        [--tck /work/shared/corpus/opencypher-tck-queries.jsonl] \\
        [--corpus /work/shared/corpus/neo4j-text2cypher-queries.jsonl] \\
        [--analysis /work/shared/corpus/neo4j-text2cypher-analysis.jsonl] \\
        [--examples 3] [--jobs 2] [--json out.json]

Statements come from three sources: N generated from the grammar (seeded;
those the oracle refuses are counted and left out), and the distinct `query`
texts of each JSONL file given. Each is parsed by the oracle and by
`graphvet.parse_query(q, dialect="neo4j")`. For each source the report counts
both-accept, both-reject, oracle-only (graphvet too strict) and graphvet-only
(graphvet too loose), and statements the oracle reads as administration or
schema commands (out of scope, not compared):

- by the construct at the top: the clause rule the generator chose first (or
  `when`, `{ query }`), the opening keyword of a file's statement;
- for oracle-only statements, by the construct at graphvet's error position in
  the oracle's parse (tests/oracle/constructs.py);
- for graphvet-only statements, by the construct at the oracle's error.

Each group shows a few examples, the shortest first. With --analysis (Neo4j's
own analysis of the corpus queries, by `id`), each group also says for how many
of its queries Neo4j itself reports an error: the grammar reads some constructs
that Neo4j then refuses (GROUP BY, for one). --without-gaps generates without
what tests/python/test_oracle.py lists as not read yet, which shows what is
left.
"""

from __future__ import annotations

import argparse
import collections
import json
import os
import sys
import time
from concurrent.futures import ProcessPoolExecutor
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests"))

import oracle  # noqa: E402
from oracle.constructs import construct, error_offset, first_words, locate  # noqa: E402
from oracle.generator import Generator  # noqa: E402

from graphvet import parse_query  # noqa: E402

OUTCOMES = ("both accept", "both reject", "oracle only", "graphvet only", "out of scope")


def judge(query: str) -> dict[str, str | None]:
    """Both parsers' verdicts on `query`, and where they part ways."""
    verdict = oracle.check(query)
    info = parse_query(query, dialect="neo4j")
    where = token = None
    if verdict.out_of_scope:
        outcome = "out of scope"
    elif verdict.accepted and info.is_valid:
        outcome = "both accept"
    elif not verdict.accepted and not info.is_valid:
        outcome = "both reject"
    elif verdict.accepted:
        outcome = "oracle only"
        p = oracle.place(query, error_offset(query, info.errors[0]))
        if p is not None:
            where, token = locate(p)
    else:
        outcome = "graphvet only"
        fault = verdict.errors[0]
        p = oracle.place(query, fault.offset)
        where = construct(p) if p is not None else "?"
        token = fault.message
    return {"outcome": outcome, "construct": where, "token": token}


def judge_all(queries: list[str], jobs: int) -> list[dict[str, str | None]]:
    if jobs <= 1:
        return [judge(q) for q in queries]
    with ProcessPoolExecutor(jobs) as pool:
        return list(pool.map(judge, queries, chunksize=64))


def load(path: str) -> tuple[list[str], list[str]]:
    """The distinct `query` texts of a JSONL file, and the `id` of each one's
    first line."""
    seen: dict[str, str] = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.strip():
                entry = json.loads(line)
                seen.setdefault(entry["query"], str(entry.get("id", "")))
    return list(seen), list(seen.values())


def load_analysis(path: str) -> dict[str, bool]:
    """id -> whether Neo4j's own analysis reports an error for the query."""
    with open(path, encoding="utf-8") as f:
        return {e["id"]: bool(e["errors"]) for e in map(json.loads, f) if e.get("id")}


def short(query: str, width: int = 150) -> str:
    flat = " ".join(query.split())
    return flat if len(flat) <= width else flat[:width - 3] + "..."


def report(name: str, queries: list[str], tops: list[str], results: list[dict], examples: int,
           neo4j_refuses: list[bool | None] | None = None) -> dict:
    counts = collections.Counter(r["outcome"] for r in results)
    refuses = neo4j_refuses or [None] * len(queries)
    compared = len(queries) - counts["out of scope"]
    agree = counts["both accept"] + counts["both reject"]
    print(f"\n== {name}: {len(queries)} statements, {counts['out of scope']} out of scope; "
          f"agreement {agree}/{compared} ({100 * agree / max(compared, 1):.1f}%)")
    print("   " + ", ".join(f"{o} {counts[o]}" for o in OUTCOMES[:4]))

    by_top: dict[str, collections.Counter] = collections.defaultdict(collections.Counter)
    for top, r in zip(tops, results):
        by_top[top][r["outcome"]] += 1
    print(f"\n   {'by construct at the top':32} {'total':>6} {'both acc':>9} {'both rej':>9} "
          f"{'oracle only':>12} {'gv only':>8} {'agree %':>8}")
    for top, c in sorted(by_top.items(), key=lambda kv: -sum(kv[1].values())):
        n = sum(c.values()) - c["out of scope"]
        if n == 0:
            continue
        ok = c["both accept"] + c["both reject"]
        print(f"   {top:32} {n:6} {c['both accept']:9} {c['both reject']:9} {c['oracle only']:12} "
              f"{c['graphvet only']:8} {100 * ok / n:8.1f}")

    out = {"counts": dict(counts), "by_top": {k: dict(v) for k, v in by_top.items()}}
    for outcome, title in (("oracle only", "graphvet too strict (oracle accepts, graphvet refuses), "
                                           "by the construct at graphvet's error"),
                           ("graphvet only", "graphvet too loose (graphvet accepts, the oracle refuses), "
                                             "by the construct at the oracle's error")):
        groups: dict[str, list[tuple[str, str | None, bool | None]]] = collections.defaultdict(list)
        for q, r, ref in zip(queries, results, refuses):
            if r["outcome"] == outcome:
                groups[r["construct"] or "?"].append((q, r["token"], ref))
        if not groups:
            continue
        print(f"\n   {title}:")
        for key, items in sorted(groups.items(), key=lambda kv: (-len(kv[1]), kv[0])):
            known = [ref for _, _, ref in items if ref is not None]
            neo4j = f"  (Neo4j's own analysis refuses {sum(known)} of these {len(known)})" if known else ""
            print(f"   {len(items):6}  {key}{neo4j}")
            for q, tok, _ in sorted(items, key=lambda item: len(item[0]))[:examples]:
                at = f"[{short(tok, 60)}] " if tok and outcome == "oracle only" else ""
                print(f"           {at}{short(q)}")
        out[outcome] = {k: {"count": len(v), "examples": sorted((q for q, _, _ in v), key=len)[:examples],
                            "neo4j_refuses": sum(1 for _, _, ref in v if ref)}
                        for k, v in groups.items()}
    return out


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("-n", type=int, default=2000, help="statements to generate (default 2000)")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--tck", help="JSONL of the openCypher TCK's queries")
    ap.add_argument("--corpus", action="append", default=[], help="JSONL with a `query` per line (repeatable)")
    ap.add_argument("--analysis", help="JSONL of Neo4j's own analysis of corpus queries by `id` (errors per query)")
    ap.add_argument("--without-gaps", action="store_true",
                    help="generate without the constructs tests/python/test_oracle.py lists as not read yet")
    ap.add_argument("--examples", type=int, default=3)
    ap.add_argument("--jobs", type=int, default=min(2, os.cpu_count() or 1))
    ap.add_argument("--json", help="also write the figures to this file")
    args = ap.parse_args()

    why = oracle.available()
    if why:
        print(f"oracle unavailable: {why}", file=sys.stderr)
        return 2
    figures: dict[str, object] = {}

    if args.n:
        start = time.monotonic()
        avoid: frozenset[str] = frozenset()
        if args.without_gaps:
            sys.path.insert(0, str(ROOT / "tests" / "python"))
            from test_oracle import AVOID
            avoid = AVOID
        gen = Generator(seed=args.seed, avoid=avoid)
        made = [gen.statement() for _ in range(args.n)]
        texts = [s.text for s in made]
        results = judge_all(texts, args.jobs)
        kept = [(s, r) for s, r in zip(made, results) if r["outcome"] in ("both accept", "oracle only")]
        rate = len(kept) / len(made)
        gaps = ", without the listed gaps" if avoid else ""
        print(f"== generated: {len(made)} statements (seed {args.seed}{gaps}), {len(kept)} accepted by the oracle "
              f"({100 * rate:.1f}%), {time.monotonic() - start:.0f} s")
        rules = set().union(*(s.rules for s, _ in kept)) if kept else set()
        plain = {r for r in rules if "#" not in r}
        print(f"   they enter {len(plain)} of the {len(gen.rules)} rules the query grammar reaches")
        figures["generated"] = report(f"generated (seed {args.seed})", [s.text for s, _ in kept],
                                      [s.top for s, _ in kept], [r for _, r in kept], args.examples)
        figures["generated"]["oracle_acceptance"] = rate  # type: ignore[index]

    analysis = load_analysis(args.analysis) if args.analysis else {}
    sources = ([("TCK", args.tck)] if args.tck else []) + [(Path(p).name, p) for p in args.corpus]
    for name, path in sources:
        start = time.monotonic()
        queries, ids = load(path)
        results = judge_all(queries, args.jobs)
        print(f"\n({name}: {time.monotonic() - start:.0f} s)")
        refuses = [analysis.get(i) for i in ids] if analysis else None
        figures[name] = report(name, queries, [first_words(q) for q in queries], results, args.examples, refuses)

    if args.json:
        Path(args.json).write_text(json.dumps(figures, indent=1, ensure_ascii=False) + "\n", encoding="utf-8")
    return 0


if __name__ == "__main__":
    sys.exit(main())
