"""Seeded mutation run over every Python entry point: the slowest call wins.

Mutates the benchmark queries and schemas (truncations, repeated openers and
substrings, deletions, inserted keywords and bytes) and times each call of
validate (every option set and dialect), validate_batch, parse_query,
to_prompt, Schema.from_json, the renderings, the generator and the command
line (`check --fix` over mutated .cypher and .jsonl files, bytes that are not
UTF-8 included). Prints the slowest calls and exits non-zero when one takes
longer than the limit or the command line fails with anything but its own
exit statuses.

Usage: python bench/mutation_run.py [--seed S] [--rounds N] [--limit-ms MS]

Not part of the tests (it measures time); the fuzz targets check the same
entry points for crashes and broken properties.
"""

from __future__ import annotations

import argparse
import heapq
import io
import json
import random
import tempfile
import time
from pathlib import Path
from typing import Callable

from graphvet import CypherGenerator, Graphvet, Schema, parse_query
from graphvet._cli import main as cli_main

DATA = Path(__file__).resolve().parent / "data"
OPENERS = ["a[", "[a", "[(a)", "[a[", "{a: ", "f(", "(a.", "COUNT { MATCH (m) WHERE ", "EXISTS { ",
           "CALL { ", "CASE WHEN ", "[x IN ", "[(a)-->(b) | ", "(", "[", "{", "-[", "<-[", "`", "'", '"', "/*"]
WORDS = ["MATCH", "WHERE", "RETURN", "WITH", "ORDER BY", "COUNT", "EXISTS", "{", "}", "(", ")", "[", "]", ":",
         "->", "<-", "|", ",", ".", "*", "..", "$p", "'s'", "1E8", ".5", "IS :: INTEGER", "n {.name}", "\x00", "\ud800",
         "é", "\n"]


def mutate(rng: random.Random, text: str) -> str:
    kind = rng.randrange(6)
    n = len(text)
    if kind == 0 and n:  # truncation, as a model that ran out of tokens
        return text[: rng.randrange(n)]
    if kind == 1:  # an opener repeated, unterminated or closed further on
        opener = rng.choice(OPENERS)
        at = rng.randrange(n + 1)
        return text[:at] + opener * rng.choice([8, 16, 32, 64, 128]) + text[at:]
    if kind == 2 and n:  # a substring repeated
        a = rng.randrange(n)
        b = min(n, a + rng.randrange(1, 40))
        return text[:b] + text[a:b] * rng.choice([2, 16, 256]) + text[b:]
    if kind == 3 and n:  # a piece deleted
        a = rng.randrange(n)
        return text[:a] + text[a + rng.randrange(1, 20):]
    if kind == 4:  # words inserted
        out = text
        for _ in range(rng.randrange(1, 8)):
            at = rng.randrange(len(out) + 1)
            out = out[:at] + " " + rng.choice(WORDS) + " " + out[at:]
        return out
    # a mutation of a mutation
    return mutate(rng, mutate(rng, text)) if n else text


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--rounds", type=int, default=20000)
    ap.add_argument("--limit-ms", type=float, default=100.0)
    args = ap.parse_args()
    rng = random.Random(args.seed)

    queries = [json.loads(line) for line in (DATA / "text2cypher_queries.jsonl").read_text().splitlines()]
    databases = (DATA / "text2cypher_queries.databases.txt").read_text().split()
    schema_dicts = {}
    for line in (DATA / "text2cypher_schemas.jsonl").read_text().splitlines():
        row = json.loads(line)
        schema_dicts[row["database"]] = row["schema"]
    schemas = {db: Schema.from_json(json.dumps(d)) for db, d in schema_dicts.items()}
    option_sets = [{}, {"fix_direction": True}, {"dialect": "neo4j"}, {"dialect": "neo4j", "fix_direction": True}]
    validators = {db: [Graphvet(s, **o) for o in option_sets] for db, s in schemas.items()}  # type: ignore[arg-type]

    slowest: list[tuple[float, str, str]] = []

    def timed(name: str, subject: str, call: Callable[[], object]) -> None:
        start = time.perf_counter()
        try:
            call()
        except (ValueError, TypeError, MemoryError):
            pass  # a clear error is a fine answer; only the time counts here
        ms = (time.perf_counter() - start) * 1000
        item = (ms, name, subject[:120])
        if len(slowest) < 10:
            heapq.heappush(slowest, item)
        else:
            heapq.heappushpop(slowest, item)

    folder = Path(tempfile.mkdtemp(prefix="graphvet-mutation-"))
    cli_faults: list[str] = []

    def run_cli(db: str) -> None:
        """The command line over a mutated script and JSONL file."""
        schema_path = folder / "schema.json"
        schema_path.write_text(json.dumps(schema_dicts[db]))
        script = folder / "q.cypher"
        pieces = [mutate(rng, rng.choice(queries)).encode("utf-8", "surrogatepass") for _ in range(8)]
        raw = [b";", b";\r\n", b"\n;\r", b"\xff", b"\xef\xbb\xbf", b"'", b"`", b"/*", b"\\"]
        script.write_bytes(b"".join(p + rng.choice(raw) for p in pieces))
        jsonl = folder / "q.jsonl"
        lines = [mutate(rng, json.dumps({"query": rng.choice(queries), "id": k})) for k in range(8)]
        jsonl.write_bytes("\n".join(lines).encode("utf-8", "surrogatepass") + rng.choice(raw))
        argv = ["check", str(script), str(jsonl), "--schema", str(schema_path), "--fix",
                "--dialect", rng.choice(["core", "neo4j"]), "--format", rng.choice(["text", "json"])]
        try:
            status = cli_main(argv, stdout=io.StringIO(), stderr=io.StringIO())
        except Exception as e:  # noqa: BLE001 - any escape is a fault
            cli_faults.append(f"{type(e).__name__}: {e} on {script.read_bytes()[:200]!r}")
            return
        if status not in (0, 1, 2):
            cli_faults.append(f"exit status {status}")

    run_cli(next(iter(validators)))  # the first call starts the worker pool: not timed

    for _ in range(args.rounds):
        i = rng.randrange(len(queries))
        query = mutate(rng, queries[i])
        db = databases[i] if databases[i] in validators else next(iter(validators))
        for vet in validators[db]:
            timed(f"validate {vet!r}", query, lambda: vet.validate(query))
            try:
                result = vet.validate(query)
            except ValueError:  # a str that is no UTF-8 text (lone surrogates)
                continue
            timed("to_prompt", query, result.to_prompt)
        timed("parse_query core", query, lambda: parse_query(query))
        timed("parse_query neo4j", query, lambda: parse_query(query, dialect="neo4j"))
        if rng.randrange(50) == 0:
            batch = [mutate(rng, rng.choice(queries)) for _ in range(64)]
            timed("validate_batch", "64 queries", lambda: validators[db][0].validate_batch(batch))
        if rng.randrange(20) == 0:
            timed("graphvet check --fix", "8 statements, 8 JSONL lines", lambda: run_cli(db))
        if rng.randrange(4) == 0:
            text = mutate(rng, json.dumps(schema_dicts[db]))
            timed("Schema.from_json", text, lambda: Schema.from_json(text))
            try:
                schema = Schema.from_json(text)
            except (ValueError, TypeError):
                continue
            for render in (schema.to_prompt, schema.to_markdown, schema.to_cypher_context, schema.to_json):
                timed(render.__name__, text, render)
            gen = CypherGenerator(schema, rng.randrange(2**32))
            for query_type in CypherGenerator.supported_types():
                timed(f"generate {query_type}", text, lambda: gen.generate_batch(query_type, 4))

    worst = sorted(slowest, reverse=True)
    for ms, name, subject in worst:
        print(f"{ms:8.2f} ms  {name}: {subject!r}")
    over = [w for w in worst if w[0] > args.limit_ms]
    for fault in cli_faults:
        print(f"command line fault: {fault}")
    print(f"seed {args.seed}, {args.rounds} rounds: slowest call {worst[0][0]:.2f} ms; "
          f"{len(over)} over {args.limit_ms} ms; {len(cli_faults)} command line faults")
    return 1 if over or cli_faults else 0


if __name__ == "__main__":
    raise SystemExit(main())
