"""E101 and other findings under the "core" and "neo4j" dialects on the corpora
of queries that Neo4j runs.

    python bench/dialect_eval.py /work/shared/corpus [--show CAUSE] [--limit N] [--bench]

Text2cypher: the queries with a schema that Neo4j ran (syntax_error false,
false_schema null), each validated against its own database's schema. TCK:
the queries (role "query") expected to succeed, parsed without a schema.
Prints the E101 counts under both dialects, the E101 left under "neo4j"
grouped by cause (the text at the error position), and the counts of every
other code under both dialects. With --bench, also the time of validate
per query under each dialect on the text2cypher queries (best of 5 runs).
"""

import argparse
import collections
import json
import os
import re
import time

from graphvet import Graphvet, Schema, parse_query

DIALECTS = ("core", "neo4j")
POSITION = re.compile(r"-->\s*(\d+):(\d+)")


def load_jsonl(path):
    with open(path, encoding="utf-8") as f:
        return [json.loads(line) for line in f if line.strip()]


def cause(query, message):
    """The first word (or character) at the syntax error's position."""
    m = POSITION.search(message)
    if not m:
        return message.splitlines()[0][:40]
    line, column = int(m.group(1)), int(m.group(2))
    lines = query.split("\n")
    text = lines[line - 1][column - 1:] if line <= len(lines) else ""
    word = re.match(r"[A-Za-z_][A-Za-z_0-9]*|\S{1,3}", text)
    return word.group(0) if word else "<end>"


def text2cypher(folder, every_pair=False):
    schemas = {}
    for entry in load_jsonl(os.path.join(folder, "neo4j-text2cypher-schemas.jsonl")):
        if every_pair:
            # Every endpoint pair the database has, one triple per pair.
            rels = {t: [(a, b, keys) for a, b in entry["endpoints"][t]]
                    for t, (_, _, keys) in entry["relationships"].items()}
            schemas[entry["database"]] = Schema(entry["nodes"], rels)
            continue
        doc = {"nodes": entry["nodes"], "relationships": entry["relationships"]}
        schemas[entry["database"]] = Schema.from_json(json.dumps(doc))
    queries = [
        q
        for q in load_jsonl(os.path.join(folder, "neo4j-text2cypher-queries.jsonl"))
        if q["has_schema"] and not q["syntax_error"] and q["false_schema"] is None
    ]
    return schemas, queries


def tck(folder):
    return [
        q
        for q in load_jsonl(os.path.join(folder, "opencypher-tck-queries.jsonl"))
        if q["role"] == "query" and q["expect"] is None and not q["expect_syntax_error"]
    ]


def report(title, total, per_dialect, show, limit):
    print(f"== {title}: {total} queries")
    for d in DIALECTS:
        e101 = per_dialect[d]["e101"]
        print(f"  E101 {d:5}: {len(e101):5} ({100 * len(e101) / total:.2f}%)")
    left = per_dialect["neo4j"]["e101"]
    groups = collections.Counter(c for _, c in left)
    print("  E101 left under neo4j, by the text at the error position:")
    for c, n in groups.most_common(limit):
        print(f"    {n:4}  {c}")
        if show is not None and (show == "*" or show == c):
            for q, qc in left:
                if qc == c:
                    print("          " + q.replace("\n", " ")[:200])
    codes = sorted(set(per_dialect["core"]["codes"]) | set(per_dialect["neo4j"]["codes"]))
    if codes:
        print("  other codes (core -> neo4j):")
        for code in codes:
            print(f"    {code}: {per_dialect['core']['codes'][code]} -> {per_dialect['neo4j']['codes'][code]}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("corpus")
    parser.add_argument("--show", help="print the queries of this cause ('*' for all)")
    parser.add_argument("--limit", type=int, default=40)
    parser.add_argument("--bench", action="store_true", help="time validate under both dialects")
    parser.add_argument("--every-pair", action="store_true",
                        help="declare every endpoint pair of each type (the schemas' endpoints member)")
    args = parser.parse_args()

    schemas, queries = text2cypher(args.corpus, args.every_pair)
    per = {}
    for d in DIALECTS:
        vets = {name: Graphvet(s, dialect=d) for name, s in schemas.items()}
        e101, codes = [], collections.Counter()
        for q in queries:
            result = vets[q["database"]].validate(q["query"])
            for diag in result.diagnostics:
                if diag.code == "E101":
                    e101.append((q["query"], cause(q["query"], diag.message)))
                else:
                    codes[diag.code] += 1
        per[d] = {"e101": e101, "codes": codes}
    report("text2cypher, run by Neo4j", len(queries), per, args.show, args.limit)

    cases = tck(args.corpus)
    per = {}
    for d in DIALECTS:
        e101 = []
        for q in cases:
            info = parse_query(q["query"], dialect=d)
            if not info.is_valid:
                e101.append((q["query"], cause(q["query"], info.errors[0])))
        per[d] = {"e101": e101, "codes": collections.Counter()}
    report("TCK, expected to succeed", len(cases), per, args.show, args.limit)

    if args.bench:
        bench(schemas, queries)


def bench(schemas, queries, runs=9):
    """Runs of the two dialects alternate, so that a busy machine slows both alike."""
    print(f"== validate, text2cypher ({len(queries)} queries, own schemas), best of {runs}")
    items = {}
    for d in DIALECTS:
        vets = {name: Graphvet(s, dialect=d) for name, s in schemas.items()}
        items[d] = [(vets[q["database"]], q["query"]) for q in queries]
    best = {d: float("inf") for d in DIALECTS}
    for _ in range(runs):
        for d in DIALECTS:
            start = time.process_time()
            for vet, q in items[d]:
                vet.validate(q)
            best[d] = min(best[d], time.process_time() - start)
    for d in DIALECTS:
        print(f"  {d:5}: {best[d] / len(queries) * 1e6:.2f} us/query (CPU)")
    print(f"  neo4j / core: {best['neo4j'] / best['core']:.3f}")


if __name__ == "__main__":
    main()
