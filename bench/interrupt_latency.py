"""Latency of Ctrl-C (SIGINT) during each long-running entry point.

Each case starts one long call; another process sends SIGINT DELAY seconds
later (as a terminal's Ctrl-C comes from outside: a thread of this process
could not run while a call holds the interpreter lock) and notes when. The
time from the signal to KeyboardInterrupt reaching Python is printed, or,
when the call ran to its end regardless, how long after the signal it
ended. Usage: python bench/interrupt_latency.py [name ...]
"""

import os
import subprocess
import sys
import tempfile
import time
from collections.abc import Callable

from graphvet import CypherGenerator, Graphvet, Schema, parse_query

DELAY = 0.5
MB = 1024 * 1024

SCHEMA = Schema({"Person": ["name", "age"], "Movie": ["title"]}, {"ACTED_IN": ("Person", "Movie", ["role"])})
UNIT = "MATCH (a:Person {name: 'x'})-[:ACTED_IN]->(b:Movie) WHERE a.age > 3 "


def cases() -> dict[str, Callable[[], object]]:
    gv = Graphvet(SCHEMA)
    batch = [f"MATCH (p:Person)-[:ACTED_IN]->(m:Movie) WHERE p.age > {i} RETURN p.name, m.title" for i in range(250_000)]
    clauses = UNIT * (33 * MB // len(UNIT)) + "RETURN a"
    flat_sum = "RETURN " + " + ".join(["a.age"] * (33 * MB // 8))  # left to the grammar
    syntax_error = UNIT * (33 * MB // len(UNIT)) + "RETURN a a"
    labels = [f"L{i}" for i in range(3000)]
    neo4j = {
        "node_props": {label: [{"property": "name", "type": "STRING"}] for label in labels},
        "rel_props": {},
        "relationships": [{"start": a, "type": "R", "end": b} for a in labels[:600] for b in labels[:600]],
        "metadata": {},
    }
    big_json = Schema({f"L{i}": [f"k{j}" for j in range(20)] for i in range(400_000)}, {}).to_json()
    gen = CypherGenerator(SCHEMA, seed=1)
    return {
        "validate_batch 250k": lambda: gv.validate_batch(batch),
        "validate 33 MB clauses": lambda: gv.validate(clauses),
        "validate 33 MB flat sum": lambda: gv.validate(flat_sum),
        "validate 33 MB syntax error": lambda: gv.validate(syntax_error),
        "parse_query 33 MB": lambda: parse_query(clauses),
        "from_neo4j 360k pairs": lambda: Schema.from_neo4j(neo4j),
        "from_json %d MB" % (len(big_json) // MB): lambda: Schema.from_json(big_json),
        "generate_batch 3M": lambda: gen.generate_batch("match_return", 3_000_000),
    }


def latency(call: Callable[[], object]) -> str:
    with tempfile.NamedTemporaryFile("r") as stamp:
        script = f"sleep {DELAY}; date +%s.%N > {stamp.name}; kill -INT {os.getpid()}"
        sender = subprocess.Popen(["sh", "-c", script])
        start = time.time()
        try:
            call()
            ended, interrupted = time.time(), False
        except KeyboardInterrupt:
            ended, interrupted = time.time(), True
        try:
            sender.wait()
            time.sleep(0.05)  # a signal the call left pending is raised here
        except KeyboardInterrupt:
            pass
        sent = float(stamp.read() or "nan")
    if ended < sent:
        return f"ended before the signal ({ended - start:.2f} s)"
    if interrupted:
        return f"interrupted {1000 * (ended - sent):8.1f} ms after the signal"
    return f"ran on    {1000 * (ended - sent):8.1f} ms after the signal (call took {ended - start:.2f} s)"


def main() -> None:
    table = cases()
    for name in sys.argv[1:] or table:
        print(f"{name:30} {latency(table[name])}", flush=True)


if __name__ == "__main__":
    main()
