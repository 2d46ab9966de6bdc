"""Validating a JSONL dataset of queries on a Dask cluster.

The Graphvet is pickled once per worker (`scatter(..., broadcast=True)`), each
task validates a chunk of queries with `validate_batch`, and the results come
back pickled. The cluster here is a `distributed.LocalCluster` with two worker
processes; pointing `Client` at a scheduler's address runs the same code on a
real cluster.

    python examples/dask_validate.py [--jsonl FILE --schema FILE] [-n N]

Without files, it makes a dataset of N generated queries (in one of five,
a :Person label, where there is one, is misspelt). It prints the throughput beside `validate_batch` in this
process, and checks that both give the same results.
"""

from __future__ import annotations

import argparse
import json
import sys
import time
from collections.abc import Sequence
from pathlib import Path

from distributed import Client, LocalCluster

from graphvet import CypherGenerator, Graphvet, Schema, ValidationResult

SCHEMA = Schema(
    {"Person": ["name", "born"], "Movie": ["title", "released", "tagline"]},
    {
        "ACTED_IN": ("Person", "Movie", ["roles"]),
        "DIRECTED": ("Person", "Movie", []),
        "FOLLOWS": ("Person", "Person", []),
    },
)


def validate_chunk(vet: Graphvet, queries: list[str]) -> list[ValidationResult]:
    return vet.validate_batch(queries)


def validate_on_dask(client: Client, schema: Schema, queries: Sequence[str], chunk: int = 2000) -> list[ValidationResult]:
    """One result per query, in order."""
    [vet] = client.scatter([Graphvet(schema)], broadcast=True, hash=False)
    parts = [list(queries[i : i + chunk]) for i in range(0, len(queries), chunk)]
    futures = client.map(validate_chunk, [vet] * len(parts), parts, pure=False)
    return [result for part in client.gather(futures) for result in part]


def generated_queries(schema: Schema, n: int) -> list[str]:
    gen = CypherGenerator(schema, seed=7)
    types = CypherGenerator.supported_types()
    queries = []
    for i in range(n):
        query = gen.generate(types[i % len(types)])
        queries.append(query.replace(":Person", ":Persn", 1) if i % 5 == 0 else query)
    return queries


def read_jsonl(path: Path) -> list[str]:
    queries = []
    for line in path.read_text(encoding="utf-8").splitlines():
        if line.strip():
            record = json.loads(line)
            queries.append(str(record["query"]))
    return queries


def main(argv: Sequence[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0] if __doc__ else None)
    parser.add_argument("--jsonl", type=Path, help="a JSONL file with a 'query' member per line")
    parser.add_argument("--schema", type=Path, help="the schema in graphvet's JSON form")
    parser.add_argument("-n", type=int, default=20000, help="generated queries when no --jsonl (default 20000)")
    parser.add_argument("--workers", type=int, default=2)
    args = parser.parse_args(argv)

    schema = Schema.from_json(args.schema.read_text()) if args.schema else SCHEMA
    queries = read_jsonl(args.jsonl) if args.jsonl else generated_queries(schema, args.n)

    start = time.perf_counter()
    local = Graphvet(schema).validate_batch(queries)
    local_seconds = time.perf_counter() - start

    with LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True, dashboard_address=None) as cluster:
        with Client(cluster) as client:
            validate_on_dask(client, schema, queries[:100])  # start-up: workers import graphvet
            start = time.perf_counter()
            remote = validate_on_dask(client, schema, queries)
            dask_seconds = time.perf_counter() - start

    same = [r.to_dict() for r in remote] == [r.to_dict() for r in local]
    summary = {
        "queries": len(queries),
        "invalid": sum(1 for r in remote if not r.is_valid),
        "workers": args.workers,
        "dask_queries_per_second": round(len(queries) / dask_seconds),
        "validate_batch_queries_per_second": round(len(queries) / local_seconds),
        "same_results": same,
    }
    print(json.dumps(summary))
    return 0 if same else 1


if __name__ == "__main__":
    sys.exit(main())
