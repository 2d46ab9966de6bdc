"""Time Schema.from_neo4j on one relationship type with many endpoint pairs.

For each size the structured schema lists that many distinct (start, end)
pairs of one type (plus a repeat of each tenth pair, which must be dropped),
and the same schema is also built through the constructor and from_json for
comparison. Usage: python bench/from_neo4j_bench.py [pairs ...]
"""

import sys
import time

from graphvet import Schema


def structured(pairs: int) -> dict[str, object]:
    side = int(pairs**0.5) + 1
    labels = [f"L{i}" for i in range(side)]
    rels = [{"start": labels[i // side], "type": "LINKS", "end": labels[i % side]} for i in range(pairs)]
    rels += rels[::10]
    return {
        "node_props": {label: [{"property": "name", "type": "STRING"}] for label in labels},
        "rel_props": {"LINKS": [{"property": "since", "type": "INTEGER"}]},
        "relationships": rels,
        "metadata": {},
    }


def best_of(repeat: int, fn) -> float:  # type: ignore[no-untyped-def]
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - start)
    return best


def main() -> None:
    sizes = [int(a) for a in sys.argv[1:]] or [5_000, 20_000, 80_000]
    print(f"{'pairs':>8} {'from_neo4j':>12} {'constructor':>12} {'from_json':>12}")
    for pairs in sizes:
        data = structured(pairs)
        schema = Schema.from_neo4j(data)
        assert len(schema.rel_endpoint_pairs("LINKS")) == pairs
        exported = schema.to_dict()
        text = schema.to_json()
        t_neo4j = best_of(3, lambda: Schema.from_neo4j(data))
        t_ctor = best_of(3, lambda: Schema(exported["nodes"], exported["relationships"]))
        t_json = best_of(3, lambda: Schema.from_json(text))
        print(f"{pairs:>8} {t_neo4j:>11.3f}s {t_ctor:>11.3f}s {t_json:>11.3f}s")


if __name__ == "__main__":
    main()
