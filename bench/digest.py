"""A digest of everything graphvet says about a large, fixed set of inputs, to
show that a change of the internals changes no output.

    python bench/digest.py --corpus /work/shared/corpus --lab /work/shared/lab \
        --conformance /work/shared/conformance [--dump FILE]

Inputs: every text2cypher query (against its own database's schema, and
against the same schema with every endpoint pair the database has), every
TCK query, every lab query (against the lab graph's schema) and every
conformance vector. Outputs compared: `validate` under both dialects, with and
without `fix_direction` (its JSON, `to_prompt()`), `correct`, `parse_query`
under both dialects, and for schema vectors the schema's JSON and renderings.
Prints one SHA-256 per section and one over all; --dump writes one line per
output so that two dumps can be diffed to find what changed.
"""

from __future__ import annotations

import argparse
import hashlib
import json
import os
import sys
from collections.abc import Callable, Iterable, Iterator

from graphvet import Graphvet, Schema, parse_query

DIALECTS = ("core", "neo4j")


def load_jsonl(path: str) -> list[object]:
    with open(path, encoding="utf-8") as f:
        return [json.loads(line) for line in f if line.strip()]


def validation(graphvet: Graphvet, query: str) -> str:
    result = graphvet.validate(query)
    return result.to_json() + "\n" + result.to_prompt()


def parsed(query: str) -> str:
    parts = []
    for dialect in DIALECTS:
        info = parse_query(query, dialect=dialect)
        parts.append(json.dumps([info.is_valid, info.labels_used, info.rel_types_used,
                                 info.properties_used, info.errors]))
    return "\n".join(parts)


def validators(schema: Schema) -> list[tuple[str, Graphvet]]:
    return [(f"{d}{'+fix' if fix else ''}", Graphvet(schema, dialect=d, fix_direction=fix))
            for d in DIALECTS for fix in (False, True)]


def query_outputs(name: str, schema: Schema | None, queries: Iterable[tuple[str, str]]) -> Iterator[tuple[str, str]]:
    checkers = validators(schema) if schema is not None else []
    for key, query in queries:
        yield f"{name}/{key}/parse", parsed(query)
        for label, graphvet in checkers:
            yield f"{name}/{key}/{label}", validation(graphvet, query)
        for label, graphvet in checkers:
            if label == "neo4j":
                yield f"{name}/{key}/neo4j-correct", graphvet.correct(query).to_json()


def text2cypher(folder: str) -> Iterator[tuple[str, Iterator[tuple[str, str]]]]:
    entries = load_jsonl(os.path.join(folder, "neo4j-text2cypher-schemas.jsonl"))
    queries = load_jsonl(os.path.join(folder, "neo4j-text2cypher-queries.jsonl"))
    by_db: dict[str, list[tuple[str, str]]] = {}
    for q in queries:
        assert isinstance(q, dict)
        by_db.setdefault(q["database"], []).append((q["id"], q["query"]))
    for entry in entries:
        assert isinstance(entry, dict)
        db = entry["database"]
        main = Schema.from_json(json.dumps({"nodes": entry["nodes"], "relationships": entry["relationships"]}))
        rels = {t: [(a, b, keys) for a, b in entry["endpoints"][t]]
                for t, (_, _, keys) in entry["relationships"].items()}
        every_pair = Schema(entry["nodes"], rels)
        yield f"text2cypher/{db}", query_outputs(db, main, by_db.get(db, []))
        yield f"text2cypher-every-pair/{db}", query_outputs(db, every_pair, by_db.get(db, []))


def tck(folder: str) -> Iterator[tuple[str, Iterator[tuple[str, str]]]]:
    rows = load_jsonl(os.path.join(folder, "opencypher-tck-queries.jsonl"))
    queries = []
    for i, q in enumerate(rows):
        assert isinstance(q, dict)
        queries.append((str(i), q["query"]))
    yield "tck", query_outputs("tck", Schema({}, {}), queries)


def lab(folder: str, corpus: str) -> Iterator[tuple[str, Iterator[tuple[str, str]]]]:
    text = {}
    for q in load_jsonl(os.path.join(corpus, "neo4j-text2cypher-queries.jsonl")):
        assert isinstance(q, dict)
        text[q["id"]] = q["query"]
    outcomes = load_jsonl(os.path.join(folder, "outcomes.jsonl"))
    for db in ("movies", "northwind"):
        with open(os.path.join(folder, "schemas", f"{db}.schema.json"), encoding="utf-8") as f:
            doc = json.load(f)
        rels = {t: [(a, b, v[2]) for a, b in doc["endpoints"][t]] for t, v in doc["relationships"].items()}
        schemas = {"structured": Schema.from_neo4j(json.load(open(os.path.join(folder, "schemas", f"{db}.structured_schema.json"), encoding="utf-8"))),
                   "every-pair": Schema(doc["nodes"], rels)}
        ids = [(o["id"], text[o["id"]]) for o in outcomes if isinstance(o, dict) and o["database"] == db]
        for name, schema in schemas.items():
            yield f"lab/{db}/{name}", query_outputs(db, schema, ids)


def conformance(folder: str) -> Iterator[tuple[str, Iterator[tuple[str, str]]]]:
    for name in ("parse_valid", "parse_invalid"):
        rows = load_jsonl(os.path.join(folder, f"{name}.jsonl"))
        yield f"conformance/{name}", query_outputs(
            name, Schema({"Person": ["name", "age"], "Movie": ["title"]},
                         {"ACTED_IN": ("Person", "Movie", ["role"])}),
            ((str(i), str(q)) for i, q in enumerate(rows)))

    def schema_outputs() -> Iterator[tuple[str, str]]:
        for i, text in enumerate(load_jsonl(os.path.join(folder, "schema_json_cases.jsonl"))):
            try:
                schema = Schema.from_json(str(text))
            except Exception as e:  # the vector may be an invalid document
                yield f"schema/{i}", f"{type(e).__name__}: {e}"
                continue
            yield f"schema/{i}", "\n".join([schema.to_json(), schema.to_prompt(), schema.to_markdown(),
                                             schema.to_cypher_context(), json.dumps(schema.to_dict(), sort_keys=True)])
    yield "conformance/schema_json", schema_outputs()


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--corpus", required=True)
    parser.add_argument("--lab", required=True)
    parser.add_argument("--conformance", required=True)
    parser.add_argument("--dump", help="write every output, one JSON line each, to this file")
    args = parser.parse_args()

    sections: list[Callable[[], Iterator[tuple[str, Iterator[tuple[str, str]]]]]] = [
        lambda: text2cypher(args.corpus), lambda: tck(args.corpus),
        lambda: lab(args.lab, args.corpus), lambda: conformance(args.conformance)]
    total = hashlib.sha256()
    dump = open(args.dump, "w", encoding="utf-8") if args.dump else None
    try:
        for section in sections:
            for name, outputs in section():
                h = hashlib.sha256()
                n = 0
                for key, text in outputs:
                    line = json.dumps([f"{name}:{key}", text], ensure_ascii=False)
                    h.update(line.encode() + b"\n")
                    if dump:
                        dump.write(line + "\n")
                    n += 1
                total.update(h.digest())
                print(f"{h.hexdigest()[:16]}  {n:6}  {name}", flush=True)
    finally:
        if dump:
            dump.close()
    print(f"{total.hexdigest()}  all")
    return 0


if __name__ == "__main__":
    sys.exit(main())
