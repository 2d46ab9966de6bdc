"""Errors the "neo4j" dialect adds on text2cypher queries that the demo
database ran, grouped by code, with samples to read.

    python bench/neo4j_findings.py /work/shared/corpus [--code E7xx] [--samples N]

Every query is validated against its own database's schema (every endpoint
pair declared) under "core" and "neo4j". A finding counts when its code is
not a schema code (E2xx-E4xx) and the "core" result of the same query lacks
it, so what is listed is what the neo4j-level analysis adds.
"""

import argparse
import collections
import random

from dialect_eval import text2cypher
from graphvet import Graphvet

SCHEMA_PREFIXES = ("E2", "E3", "E4")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("corpus")
    parser.add_argument("--code", help="print every finding of this code")
    parser.add_argument("--samples", type=int, default=5, help="findings printed per code")
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()

    schemas, queries = text2cypher(args.corpus, every_pair=True)
    core = {n: Graphvet(s) for n, s in schemas.items()}
    neo4j = {n: Graphvet(s, dialect="neo4j") for n, s in schemas.items()}
    found = collections.defaultdict(list)
    flagged = 0
    for q in queries:
        before = {(d.code, d.message) for d in core[q["database"]].validate(q["query"]).diagnostics}
        added = [d for d in neo4j[q["database"]].validate(q["query"]).diagnostics
                 if d.severity == "error" and not d.code.startswith(SCHEMA_PREFIXES)
                 and d.code != "E101" and (d.code, d.message) not in before]
        if added:
            flagged += 1
        for d in added:
            found[d.code].append((q, d))
    print(f"== {len(queries)} text2cypher queries run by Neo4j; {flagged} get an error that only neo4j gives")
    rng = random.Random(args.seed)
    for code, items in sorted(found.items()):
        print(f"  {code}: {len(items)}")
        shown = items if args.code == code else rng.sample(items, min(args.samples, len(items)))
        for q, d in shown:
            print(f"      {q['id']}: {q['query'].replace(chr(10), ' ')[:220]}")
            print(f"          -> {d.message.splitlines()[0][:160]}")


if __name__ == "__main__":
    main()
