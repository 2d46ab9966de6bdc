"""Labels that travel together, on the text2cypher corpus: the queries of the
databases where some nodes carry two labels, validated under "neo4j" against
their database's schema with every endpoint pair, once as the corpus gives it
and once with the implications declared, in one run.

    python bench/implied_labels.py /work/shared/corpus [--implies twitch:Stream=User ...] [--show N]

Prints, per database and in all, how many queries E303 and E401 reject
without and with the implications: all queries, and those Neo4j's own
analysis accepts and Neo4j ran (no syntax_error, no false_schema label).
The default implications are what the two demo databases hold: every Stream
of `twitch` is a User, and the one Me node of `twitter` is a User.
"""

from __future__ import annotations

import argparse
import collections
import json
import os

from graphvet import Graphvet, Schema

DEFAULT = ["twitch:Stream=User", "twitter:Me=User"]
CODES = ("E303", "E401")


def load_jsonl(path: str) -> list[dict]:
    with open(path, encoding="utf-8") as f:
        return [json.loads(line) for line in f if line.strip()]


def parse_implies(given: list[str]) -> dict[str, dict[str, list[str]]]:
    out: dict[str, dict[str, list[str]]] = collections.defaultdict(dict)
    for text in given:
        database, _, rule = text.partition(":")
        label, _, labels = rule.partition("=")
        if not (database and label and labels):
            raise SystemExit(f"--implies wants DATABASE:LABEL=LABEL[,LABEL...], not {text!r}")
        out[database].setdefault(label, []).extend(labels.split(","))
    return out


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("corpus")
    ap.add_argument("--implies", action="append", metavar="DB:LABEL=LABEL[,LABEL]",
                    help=f"an implication to declare (repeatable; default: {' '.join(DEFAULT)})")
    ap.add_argument("--show", type=int, default=0, help="queries still rejected with the implications to print")
    args = ap.parse_args()
    implies = parse_implies(args.implies or DEFAULT)

    entries = {e["database"]: e for e in load_jsonl(os.path.join(args.corpus, "neo4j-text2cypher-schemas.jsonl"))}
    analysis = {a["id"]: a for a in load_jsonl(os.path.join(args.corpus, "neo4j-text2cypher-analysis.jsonl"))}
    queries = [q for q in load_jsonl(os.path.join(args.corpus, "neo4j-text2cypher-queries.jsonl"))
               if q["database"] in implies]

    totals = {key: collections.Counter() for key in ("all", "accepted")}
    still: list[tuple[str, str, str]] = []
    print(f"{'database':<10}{'queries':>9}  {'code':<6}{'all: before':>12}{'after':>7}"
          f"{'accepted: before':>18}{'after':>7}")
    for database, rules in implies.items():
        entry = entries[database]
        rels = {t: [(a, b, keys) for a, b in entry["endpoints"][t]] for t, (_, _, keys) in entry["relationships"].items()}
        before = Graphvet(Schema(entry["nodes"], rels), dialect="neo4j")
        after = Graphvet(Schema(entry["nodes"], rels, implies=rules), dialect="neo4j")
        own = [q for q in queries if q["database"] == database]
        texts = [q["query"] for q in own]
        counts = {key: collections.Counter() for key in ("all", "accepted")}
        for q, b, a in zip(own, before.validate_batch(texts), after.validate_batch(texts)):
            accepted = not analysis[q["id"]]["errors"] and not q.get("syntax_error") and not q.get("false_schema")
            for when, result in (("before", b), ("after", a)):
                codes = {d.code for d in result.diagnostics if d.severity == "error"}
                for code in CODES:
                    if code in codes:
                        counts["all"][(code, when)] += 1
                        if accepted:
                            counts["accepted"][(code, when)] += 1
            if accepted:
                for d in a.diagnostics:
                    if d.code in CODES:
                        still.append((database, d.message, " ".join(q["query"].split())))
                        break
        for code in CODES:
            print(f"{database:<10}{len(own):>9}  {code:<6}{counts['all'][(code, 'before')]:>12}"
                  f"{counts['all'][(code, 'after')]:>7}{counts['accepted'][(code, 'before')]:>18}"
                  f"{counts['accepted'][(code, 'after')]:>7}")
        for key in totals:
            totals[key].update(counts[key])
    for code in CODES:
        print(f"{'all':<10}{len(queries):>9}  {code:<6}{totals['all'][(code, 'before')]:>12}"
              f"{totals['all'][(code, 'after')]:>7}{totals['accepted'][(code, 'before')]:>18}"
              f"{totals['accepted'][(code, 'after')]:>7}")
    for database, message, query in still[: args.show]:
        print(f"--- {database}: {message}\n{query}")


if __name__ == "__main__":
    main()
