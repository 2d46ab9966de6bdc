"""Validation from Python: time per validate call, and validate_batch of
10,000 queries against a loop of validate.

Run with the package installed:  python bench/bench_validate.py
"""

import json
import os
import statistics
import time

from graphvet import Graphvet, Schema

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data")


def load():
    validators = {}
    with open(os.path.join(DATA, "text2cypher_schemas.jsonl"), encoding="utf-8") as f:
        for line in f:
            entry = json.loads(line)
            validators[entry["database"]] = Graphvet(Schema.from_json(json.dumps(entry["schema"])))
    with open(os.path.join(DATA, "text2cypher_queries.jsonl"), encoding="utf-8") as f:
        queries = [json.loads(line) for line in f if line.strip()]
    with open(os.path.join(DATA, "text2cypher_queries.databases.txt"), encoding="utf-8") as f:
        databases = [line.strip() for line in f if line.strip()]
    items = [(validators[d], q) for d, q in zip(databases, queries) if d in validators]
    return validators, items


def best_of(runs, fn, clock=time.perf_counter):
    best = float("inf")
    for _ in range(runs):
        start = clock()
        fn()
        best = min(best, clock() - start)
    return best


def main():
    validators, items = load()

    def sample():
        for gv, q in items:
            gv.validate(q)

    t = best_of(20, sample)
    print(f"validate, text2cypher sample ({len(items)} queries, own schemas): {t / len(items) * 1e6:.2f} us/query")

    gv = validators["movies"]
    short = "MATCH (p:Person) RETURN p.name"
    n = 20000
    t = best_of(5, lambda: [gv.validate(short) for _ in range(n)])
    cpu = best_of(5, lambda: [gv.validate(short) for _ in range(n)], time.process_time)
    print(f"validate, one short query: {t / n * 1e6:.2f} us/call ({cpu / n * 1e6:.2f} us CPU)")

    companies = validators["companies"]
    own = [q for v, q in items if v is companies]
    batch = [own[i % len(own)] for i in range(10000)]
    # Alternate the two so that a burst of load elsewhere on the machine
    # hits both alike; the minima are the least disturbed runs.
    loop = par = float("inf")
    ratios = []
    for _ in range(15):
        one_loop = best_of(1, lambda: [companies.validate(q) for q in batch])
        one_par = best_of(1, lambda: companies.validate_batch(batch))
        loop, par = min(loop, one_loop), min(par, one_par)
        ratios.append(one_loop / one_par)
    # CPU time of all threads: equal figures mean the pool adds no work;
    # the wall-clock speed-up needs idle cores.
    loop_cpu = best_of(3, lambda: [companies.validate(q) for q in batch], time.process_time)
    par_cpu = best_of(3, lambda: companies.validate_batch(batch), time.process_time)
    assert [r.to_json() for r in companies.validate_batch(batch)] == [companies.validate(q).to_json() for q in batch]
    print(f"10,000 queries: loop of validate {loop * 1e3:.1f} ms, validate_batch {par * 1e3:.1f} ms, "
          f"speed-up {loop / par:.2f}x on {os.cpu_count()} cores (median of the 15 pairs' "
          f"{statistics.median(ratios):.2f}x); "
          f"CPU time of all threads {loop_cpu * 1e3:.1f} ms vs {par_cpu * 1e3:.1f} ms")


if __name__ == "__main__":
    main()
