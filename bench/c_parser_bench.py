"""graphvet against libcypher-parser, a plain C parser of Cypher, in one run.

Same strings, one thread, in this process: graphvet's `validate` (each query
against its own database's schema: parse and every check), graphvet's
`parse_query` (no schema), and libcypher-parser's `cypher_uparse` (parse
only; called through ctypes on the query's UTF-8 bytes, made once beforehand,
and its result freed each time). Prints the mean microseconds per query of
each, the ratios, and the cost of a bare ctypes call for scale; then, for
comparison with the loop of `validate`, graphvet's `validate_batch` on all
cores (one batch per database, in the sample's order within each).

The sample is every 5th query of neo4j-text2cypher-queries.jsonl (the queries
of databases the dataset gives no schema for are validated against an empty
schema). The C library is Debian's libcypher-parser8, fetched on demand by
`scripts/bootstrap --c-parser` (unpacked under the private cache root, never
installed); --lib names another copy.

Usage: python bench/c_parser_bench.py [CORPUS_DIR] [--step 5] [--repeat 7] [--lib PATH]
Not part of the tests.
"""

from __future__ import annotations

import argparse
import ctypes
import json
import os
import statistics
import subprocess
import sys
import time
from pathlib import Path
from typing import Any, Callable

from graphvet import Graphvet, Schema, parse_query

HERE = Path(__file__).resolve().parent
DEFAULT_CORPUS = Path("/work/shared/corpus")


def load_jsonl(path: Path) -> list[dict[str, Any]]:
    with path.open(encoding="utf-8") as f:
        return [json.loads(line) for line in f if line.strip()]


def schema_of(entry: dict[str, Any]) -> Schema:
    """The database's schema with every endpoint pair it has."""
    rels: dict[str, Any] = {t: (v[0], v[1], v[2]) for t, v in entry["relationships"].items()}
    for t, pairs in entry.get("endpoints", {}).items():
        keys = entry["relationships"].get(t, [None, None, []])[2]
        rels[t] = [(source, target, keys) for source, target in pairs]
    return Schema(entry["nodes"], rels)


def c_parser_path(explicit: str | None) -> str:
    if explicit:
        return explicit
    try:
        out = subprocess.run(["bash", str(HERE.parent / "scripts" / "bootstrap"), "--c-parser"],
                             check=True, capture_output=True, text=True)
    except subprocess.CalledProcessError as e:
        sys.exit(f"cannot fetch libcypher-parser (scripts/bootstrap --c-parser failed):\n{e.stderr}")
    return out.stdout.strip().splitlines()[-1]


class CParser:
    """cypher_uparse / cypher_parse_result_free of libcypher-parser."""

    def __init__(self, path: str) -> None:
        try:
            lib = ctypes.CDLL(path)
        except OSError as e:
            sys.exit(f"cannot load {path}: {e}")
        self.parse = lib.cypher_uparse
        # cypher_uparse(const char *s, size_t n, struct cypher_input_position *last,
        #               cypher_parser_config_t *config, uint_fast32_t flags)
        self.parse.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint64]
        self.parse.restype = ctypes.c_void_p
        self.free = lib.cypher_parse_result_free
        self.free.argtypes = [ctypes.c_void_p]
        self.free.restype = None
        self.nerrors = lib.cypher_parse_result_nerrors
        self.nerrors.argtypes = [ctypes.c_void_p]
        self.nerrors.restype = ctypes.c_uint

    def errors(self, text: bytes) -> int:
        result = self.parse(text, len(text), None, None, 0)
        if not result:
            raise MemoryError("cypher_uparse returned NULL")
        try:
            return int(self.nerrors(result))
        finally:
            self.free(result)


def timed(repeat: int, fn: Callable[[], object]) -> tuple[float, float]:
    """(best, median) wall-clock seconds of `repeat` calls of fn."""
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times), statistics.median(times)


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("corpus", nargs="?", default=str(DEFAULT_CORPUS),
                    help="folder with neo4j-text2cypher-queries.jsonl and neo4j-text2cypher-schemas.jsonl")
    ap.add_argument("--step", type=int, default=5, help="take every STEP-th query (default 5)")
    ap.add_argument("--repeat", type=int, default=7, help="timed passes per tool (default 7)")
    ap.add_argument("--lib", help="path of libcypher-parser.so (default: fetched by scripts/bootstrap --c-parser)")
    args = ap.parse_args()

    corpus = Path(args.corpus)
    entries = load_jsonl(corpus / "neo4j-text2cypher-queries.jsonl")[:: args.step]
    validators = {e["database"]: Graphvet(schema_of(e)) for e in load_jsonl(corpus / "neo4j-text2cypher-schemas.jsonl")}
    empty = Graphvet(Schema({}, {}))
    items = [(validators.get(e["database"], empty), e["query"]) for e in entries]
    queries = [q for _, q in items]
    encoded = [q.encode("utf-8") for q in queries]
    c = CParser(c_parser_path(args.lib))

    def run_validate() -> None:
        for gv, q in items:
            gv.validate(q)

    def run_parse_query() -> None:
        for q in queries:
            parse_query(q)

    groups: dict[Graphvet, list[str]] = {}
    for gv, q in items:
        groups.setdefault(gv, []).append(q)

    def run_batch() -> None:
        for gv, qs in groups.items():
            gv.validate_batch(qs)

    def run_c() -> None:
        parse, free = c.parse, c.free
        for b in encoded:
            free(parse(b, len(b), None, None, 0))

    nop = ctypes.CDLL(None).labs
    nop.argtypes = [ctypes.c_long]
    nop.restype = ctypes.c_long

    def run_ctypes_call() -> None:
        for b in encoded:
            nop(len(b))

    rejected_c = sum(1 for b in encoded if c.errors(b))
    rejected_gv = sum(1 for q in queries if not parse_query(q).is_valid)
    n = len(items)
    mean_bytes = sum(map(len, encoded)) / n
    print(f"{n} queries (every {args.step}th of {corpus.name}/neo4j-text2cypher-queries.jsonl), "
          f"{mean_bytes:.0f} bytes mean; rejected by the grammar: graphvet {rejected_gv}, libcypher-parser {rejected_c}")

    runs = {"validate": run_validate, "parse_query": run_parse_query, "c": run_c, "ctypes": run_ctypes_call,
            "batch": run_batch}
    best = {k: float("inf") for k in runs}
    samples: dict[str, list[float]] = {k: [] for k in runs}
    # Interleave the tools pass by pass so that load elsewhere on the machine
    # hits them alike.
    for _ in range(args.repeat):
        for name, fn in runs.items():
            b, _ = timed(1, fn)
            best[name] = min(best[name], b)
            samples[name].append(b)
    us = {k: best[k] / n * 1e6 for k in runs}
    med = {k: statistics.median(v) / n * 1e6 for k, v in samples.items()}
    print(f"{'':34}{'best':>9}{'median':>9}  us/query")
    print(f"{'graphvet validate (own schema)':34}{us['validate']:9.2f}{med['validate']:9.2f}")
    print(f"{'graphvet parse_query':34}{us['parse_query']:9.2f}{med['parse_query']:9.2f}")
    print(f"{'libcypher-parser cypher_uparse':34}{us['c']:9.2f}{med['c']:9.2f}")
    print(f"{'  (one bare ctypes call, for scale)':34}{us['ctypes']:9.2f}{med['ctypes']:9.2f}")
    print(f"libcypher-parser / graphvet validate: {us['c'] / us['validate']:.1f}x (best), "
          f"{med['c'] / med['validate']:.1f}x (median)")
    print(f"libcypher-parser / graphvet parse_query: {us['c'] / us['parse_query']:.1f}x (best), "
          f"{med['c'] / med['parse_query']:.1f}x (median)")
    print(f"graphvet validate_batch, {len(groups)} batches on {os.cpu_count()} cores: {us['batch']:.2f} us/query (best), "
          f"{med['batch']:.2f} (median); {us['validate'] / us['batch']:.2f}x the loop of validate (best), "
          f"{med['validate'] / med['batch']:.2f}x (median)")


if __name__ == "__main__":
    main()
