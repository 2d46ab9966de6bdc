"""Compile-time errors on the openCypher TCK, under each dialect.

    python bench/tck_eval.py /work/shared/corpus [--dialect neo4j] [--show KIND] [--missed]

Every query is validated against an empty schema, so the schema codes
(unknown labels, types and keys, endpoints) are left out of the count: a
query counts as flagged when it gets any other error. Reports, per expected
error kind, how many of the queries that must fail at compile time are
flagged, and how many of the queries that must succeed are flagged (with
their codes).
"""

import argparse
import collections
import json
import os

from graphvet import Graphvet, Schema

SCHEMA_PREFIXES = ("E2", "E3", "E4")


def load(folder):
    with open(os.path.join(folder, "opencypher-tck-queries.jsonl"), encoding="utf-8") as f:
        return [json.loads(line) for line in f if line.strip()]


def flagged(vet, query):
    result = vet.validate(query)
    return [d for d in result.diagnostics
            if d.severity == "error" and not d.code.startswith(SCHEMA_PREFIXES)]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("corpus")
    parser.add_argument("--dialect", default="neo4j")
    parser.add_argument("--show", help="print the missed queries of this kind ('*' for all)")
    parser.add_argument("--false", action="store_true", help="print the flagged expected-success queries")
    args = parser.parse_args()

    vet = Graphvet(Schema({}, {}), dialect=args.dialect)
    entries = [q for q in load(args.corpus) if q["role"] == "query"]
    must_fail = [q for q in entries if q["expect"] and q["expect"]["error"] == "SyntaxError"
                 and q["expect"]["phase"] == "compile time"]
    must_pass = [q for q in entries if q["expect"] is None and not q["expect_syntax_error"]]

    caught, total = collections.Counter(), collections.Counter()
    for q in must_fail:
        kind = q["expect"]["detail"]
        total[kind] += 1
        if flagged(vet, q["query"]):
            caught[kind] += 1
        elif args.show in ("*", kind):
            print(f"  missed {kind}: {q['id']}: " + q["query"].replace("\n", " ")[:300])
    n = sum(total.values())
    c = sum(caught.values())
    print(f"== {args.dialect}: compile-time errors caught {c}/{n} ({100 * c / n:.1f}%)")
    for kind, t in total.most_common():
        print(f"  {kind:34} {caught[kind]:4}/{t}")

    codes = collections.Counter()
    bad = 0
    for q in must_pass:
        diags = flagged(vet, q["query"])
        if diags:
            bad += 1
            codes.update(d.code for d in diags)
            if args.false:
                print(f"  false {','.join(d.code for d in diags)}: {q['id']}: "
                      + q["query"].replace("\n", " ")[:300])
                for d in diags:
                    print(f"      {d.code} {d.message.splitlines()[0][:150]}")
    print(f"== {args.dialect}: expected-success queries with an error: {bad}/{len(must_pass)} {dict(codes)}")


if __name__ == "__main__":
    main()
