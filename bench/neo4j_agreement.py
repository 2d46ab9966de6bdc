"""graphvet's neo4j dialect against Neo4j's own analysis of every text2cypher
query (errors only; Neo4j reports schema findings as warnings).

    python bench/neo4j_agreement.py /work/shared/corpus [--show-missed N] [--show-extra N]

Each query with a schema is validated under "neo4j" against its database's
schema with every endpoint pair declared. Prints: of the queries Neo4j
rejects, how many graphvet flags with an error, by graphvet code; the
queries graphvet rejects that Neo4j accepts, by code; and samples of each
disagreement. Schema findings (E2xx-E4xx) count as errors for graphvet, as
Neo4j's warnings for them do not count as errors: an extra here is a schema
finding Neo4j only warns about, or a false alarm.
"""

from __future__ import annotations

import argparse
import collections
import json
import os

from graphvet import Graphvet, Schema


def load_jsonl(path: str) -> list[dict]:
    with open(path, encoding="utf-8") as f:
        return [json.loads(line) for line in f if line.strip()]


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("corpus")
    ap.add_argument("--show-missed", type=int, default=0)
    ap.add_argument("--show-extra", type=int, default=0)
    ap.add_argument("--dialect", default="neo4j")
    args = ap.parse_args()

    schemas = {}
    for entry in load_jsonl(os.path.join(args.corpus, "neo4j-text2cypher-schemas.jsonl")):
        rels = {t: [(a, b, keys) for a, b in entry["endpoints"][t]] for t, (_, _, keys) in entry["relationships"].items()}
        schemas[entry["database"]] = Graphvet(Schema(entry["nodes"], rels), dialect=args.dialect)
    queries = load_jsonl(os.path.join(args.corpus, "neo4j-text2cypher-queries.jsonl"))
    analysis = {a["id"]: a for a in load_jsonl(os.path.join(args.corpus, "neo4j-text2cypher-analysis.jsonl"))}

    rejected = flagged = extra = total = 0
    flagged_by = collections.Counter()
    extra_by = collections.Counter()
    missed: list[tuple[str, str]] = []
    extras: list[tuple[str, str]] = []
    for q in queries:
        if not q["has_schema"]:
            continue
        total += 1
        neo = analysis[q["id"]]["errors"]
        result = schemas[q["database"]].validate(q["query"])
        codes = sorted({d.code for d in result.diagnostics if d.severity == "error"})
        if neo:
            rejected += 1
            if codes:
                flagged += 1
                flagged_by[codes[0]] += 1
            else:
                missed.append((neo[0]["message"].splitlines()[0][:120], q["query"]))
        elif codes:
            extra += 1
            extra_by[codes[0]] += 1
            first = next(d for d in result.diagnostics if d.severity == "error")
            extras.append((f"{first.code} {first.message.splitlines()[-1][:100]}", q["query"]))

    print(f"{total} queries with a schema; Neo4j rejects {rejected}")
    print(f"flagged by graphvet: {flagged} ({100 * flagged / max(rejected, 1):.1f}%), by first code: "
          + ", ".join(f"{c} {n}" for c, n in sorted(flagged_by.items())))
    print(f"errors where Neo4j has none: {extra}, by first code: "
          + ", ".join(f"{c} {n}" for c, n in sorted(extra_by.items())))
    own = {c: n for c, n in extra_by.items() if not c.startswith(("E2", "E3", "E4"))}
    print(f"  of which not schema findings (which Neo4j only warns about): {sum(own.values())}: "
          + ", ".join(f"{c} {n}" for c, n in sorted(own.items())))
    groups = collections.Counter(m for m, _ in missed)
    print(f"missed ({len(missed)}), by Neo4j's message:")
    for message, n in groups.most_common(25):
        print(f"  {n:4}  {message}")
    for message, query in missed[: args.show_missed]:
        print(f"--- missed: {message}\n{query}")
    for message, query in extras[: args.show_extra]:
        print(f"--- extra: {message}\n{query}")


if __name__ == "__main__":
    main()
