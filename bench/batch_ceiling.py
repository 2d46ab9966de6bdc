"""What two cores give this machine, set beside what validate_batch gets from them.

Each round times, on the text2cypher sample (every STEP-th query, each against
its own schema): a loop of ``validate`` in this process; ``validate_batch``
over the same queries, one batch per database; and two separate processes
running the loop at the same time. The two processes share nothing, so their
combined speed over the loop's is as much as two cores can give here; a
batch near that figure leaves nothing to its threads' sharing.

Optional, outside the tests: ``python bench/batch_ceiling.py [corpus] [--rounds N]``.
"""

from __future__ import annotations

import argparse
import multiprocessing as mp
import time
from pathlib import Path

from c_parser_bench import DEFAULT_CORPUS, load_jsonl, schema_of

from graphvet import Graphvet, Schema


def groups_of(corpus: Path, step: int) -> tuple[dict[Graphvet, list[str]], int]:
    entries = load_jsonl(corpus / "neo4j-text2cypher-queries.jsonl")[::step]
    validators = {e["database"]: Graphvet(schema_of(e)) for e in load_jsonl(corpus / "neo4j-text2cypher-schemas.jsonl")}
    empty = Graphvet(Schema({}, {}))
    groups: dict[Graphvet, list[str]] = {}
    for e in entries:
        groups.setdefault(validators.get(e["database"], empty), []).append(e["query"])
    return groups, len(entries)


def loop(groups: dict[Graphvet, list[str]]) -> None:
    for gv, queries in groups.items():
        for q in queries:
            gv.validate(q)


def batch(groups: dict[Graphvet, list[str]]) -> None:
    for gv, queries in groups.items():
        gv.validate_batch(queries)


def timed(fn, groups, passes: int) -> float:
    start = time.perf_counter()
    for _ in range(passes):
        fn(groups)
    return time.perf_counter() - start


def loop_process(corpus: str, step: int, passes: int, barrier, out) -> None:
    groups, _ = groups_of(Path(corpus), step)
    loop(groups)
    barrier.wait()
    out.put(timed(loop, groups, passes))


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("corpus", nargs="?", default=str(DEFAULT_CORPUS))
    ap.add_argument("--step", type=int, default=5, help="take every STEP-th query (default 5)")
    ap.add_argument("--passes", type=int, default=60, help="passes over the sample per timing (default 60)")
    ap.add_argument("--rounds", type=int, default=6, help="rounds (default 6)")
    args = ap.parse_args()
    groups, n = groups_of(Path(args.corpus), args.step)
    loop(groups)
    batch(groups)
    per_query = 1e6 / (args.passes * n)
    for _ in range(args.rounds):
        one = timed(loop, groups, args.passes) * per_query
        both = timed(batch, groups, args.passes) * per_query
        barrier = mp.Barrier(2)
        out: mp.Queue[float] = mp.Queue()
        procs = [mp.Process(target=loop_process, args=(args.corpus, args.step, args.passes, barrier, out)) for _ in range(2)]
        for p in procs:
            p.start()
        slowest = max(out.get(), out.get())
        for p in procs:
            p.join()
        pair = slowest * per_query / 2  # both processes' queries over the slower one's time
        print(f"loop {one:.2f} us/query | validate_batch {both:.2f} ({one / both:.2f}x) | "
              f"two processes {pair:.2f} ({one / pair:.2f}x)")


if __name__ == "__main__":
    main()
