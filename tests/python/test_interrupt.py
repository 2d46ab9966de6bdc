"""Ctrl-C during long calls: each long-running entry point answers SIGINT
while it runs, raises KeyboardInterrupt, leaves no partial result and keeps
its object usable.

The signal comes from another process, as a terminal's Ctrl-C does, so it
arrives whatever this process's threads are doing. Each case times a
quarter of its input uninterrupted (grown until it takes a noticeable
time), then sends SIGINT a little into the call on the whole input (an
eighth of the quarter's time): the call must end with KeyboardInterrupt
before the uninterrupted quarter's time (the whole input takes four times
that).
"""

import os
import signal
import subprocess
import time
from collections.abc import Callable, Iterator

import pytest

from graphvet import CypherGenerator, Graphvet, Schema, parse_query

SCHEMA = Schema({"Person": ["name", "age"], "Movie": ["title"]}, {"ACTED_IN": ("Person", "Movie", ["role"])})
UNIT = "MATCH (a:Person {name: 'x'})-[:ACTED_IN]->(b:Movie) WHERE a.age > 3 "
OK_QUERY = "MATCH (p:Person)-[:ACTED_IN]->(m:Movie) RETURN p.name"


@pytest.fixture
def sigint() -> Iterator[Callable[[float], None]]:
    """sigint(delay): SIGINT to this process `delay` seconds from now."""
    senders: list[subprocess.Popen[bytes]] = []

    def send(delay: float) -> None:
        senders.append(subprocess.Popen(["sh", "-c", f"sleep {delay:.3f}; kill -INT {os.getpid()}"]))

    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    try:
        yield send
    finally:
        for sender in senders:
            # A signal that came after the call ended is taken here.
            try:
                sender.wait()
                time.sleep(0.05)
            except KeyboardInterrupt:
                pass
        signal.signal(signal.SIGINT, previous)


def clauses(n: int) -> str:
    return UNIT * n + "RETURN a"


def neo4j_schema(side: int) -> dict[str, object]:
    labels = [f"L{i}" for i in range(side)]
    return {
        "node_props": {label: [{"property": "name", "type": "STRING"}] for label in labels},
        "relationships": [{"start": a, "type": "R", "end": b} for a in labels for b in labels],
    }


def json_schema(labels: int) -> str:
    return Schema({f"L{i}": [f"k{j}" for j in range(20)] for i in range(labels)}, {}).to_json()


GV = Graphvet(SCHEMA)
GV_NEO4J = Graphvet(SCHEMA, dialect="neo4j")

# name -> (the call on an input of `size`, the whole size); a quarter is timed.
CASES: dict[str, tuple[Callable[[int], Callable[[], object]], int]] = {
    "validate_batch": (lambda n: lambda: GV.validate_batch([OK_QUERY + f" LIMIT {i}" for i in range(n)]), 400_000),
    "validate": (lambda n: (lambda q: lambda: GV.validate(q))(clauses(n)), 80_000),
    "validate, neo4j dialect": (lambda n: (lambda q: lambda: GV_NEO4J.validate(q))(clauses(n)), 120_000),
    "validate, syntax error": (lambda n: (lambda q: lambda: GV.validate(q + " a"))(clauses(n)), 40_000),
    "validate, left to the grammar": (
        lambda n: (lambda q: lambda: GV.validate(q))("RETURN " + " + ".join(["1"] * n)), 800_000,
    ),
    "validate_batch of long queries": (lambda n: (lambda q: lambda: GV.validate_batch([q] * 8))(clauses(n)), 40_000),
    "parse_query": (lambda n: (lambda q: lambda: parse_query(q))(clauses(n)), 80_000),
    "Schema.from_neo4j": (lambda n: (lambda d: lambda: Schema.from_neo4j(d))(neo4j_schema(int(n**0.5))), 600_000),
    "Schema.from_json": (lambda n: (lambda t: lambda: Schema.from_json(t))(json_schema(n)), 200_000),
    "generate_batch": (lambda n: lambda: CypherGenerator(SCHEMA, seed=7).generate_batch("match_return", n), 1_600_000),
}


@pytest.mark.parametrize("name", CASES)
def test_sigint_ends_a_long_call_early(name, sigint):
    make, size = CASES[name]
    # A quarter must take long enough that a signal can land inside the
    # whole call on a fast or a loaded machine: grow it until it does.
    n = size // 4
    while True:
        quarter = make(n)
        start = time.perf_counter()
        quarter()
        quarter_time = time.perf_counter() - start
        if quarter_time >= 0.3 or n >= size * 4:
            break
        n *= 2
    whole = make(4 * n)

    sigint(quarter_time / 8)
    start = time.perf_counter()
    with pytest.raises(KeyboardInterrupt):
        whole()
    elapsed = time.perf_counter() - start
    assert elapsed < quarter_time, f"interrupted after {elapsed:.2f} s; a quarter takes {quarter_time:.2f} s"

    # Everything is usable afterwards.
    assert GV.validate(OK_QUERY).is_valid and [r.is_valid for r in GV.validate_batch([OK_QUERY] * 300)] == [True] * 300
    assert parse_query(OK_QUERY).labels_used == ["Movie", "Person"]
    assert Schema.from_json(SCHEMA.to_json()).to_dict() == SCHEMA.to_dict()


def test_interrupted_generate_batch_leaves_the_generator_as_it_was(sigint):
    gen, twin = CypherGenerator(SCHEMA, seed=11), CypherGenerator(SCHEMA, seed=11)
    start = time.perf_counter()
    gen.generate_batch("match_return", 200_000)
    twin.generate_batch("match_return", 200_000)
    sigint((time.perf_counter() - start) / 2)
    with pytest.raises(KeyboardInterrupt):
        gen.generate_batch("match_return", 20_000_000)
    assert gen.generate_batch("match_return", 50) == twin.generate_batch("match_return", 50)


def test_a_signal_whose_handler_returns_does_not_stop_the_call(sigint):
    # Only a handler that raises ends the work: one that returns leaves the
    # batch to finish with every result.
    seen: list[int] = []
    signal.signal(signal.SIGINT, lambda signum, frame: seen.append(signum))
    queries = [OK_QUERY] * 200_000
    start = time.perf_counter()
    GV.validate_batch(queries[:50_000])
    sigint((time.perf_counter() - start) / 2)
    results = GV.validate_batch(queries)
    assert len(results) == len(queries) and all(r.is_valid for r in results[::997])
    long_query = clauses(20_000)
    time.sleep(0.3)  # the sender has long finished
    assert seen == [signal.SIGINT] and GV.validate(long_query).is_valid
