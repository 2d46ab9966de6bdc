"""Times `graphvet check` and `graphvet check --fix` over scripts of fixable
statements (each needs two rounds: a label, then a key), to show that --fix
grows linearly and stays within a small factor of checking.

    python bench/fix_bench.py [N ...]      (default: 10000 40000 80000)
"""

from __future__ import annotations

import subprocess
import sys
import tempfile
import time
from pathlib import Path

from graphvet import Schema

SCHEMA = Schema({"Person": ["name", "age"]}, {})


def script(n: int) -> str:
    return "".join(f"MATCH (p:Persn {{name: 'n{i}'}})\r\nRETURN p.nme;\n" for i in range(n))


def timed(argv: list[str]) -> float:
    start = time.perf_counter()
    subprocess.run([sys.executable, "-m", "graphvet", *argv], stdout=subprocess.DEVNULL, check=False)
    return time.perf_counter() - start


def main() -> None:
    sizes = [int(a) for a in sys.argv[1:]] or [10_000, 40_000, 80_000]
    with tempfile.TemporaryDirectory() as tmp:
        schema = Path(tmp) / "schema.json"
        schema.write_text(SCHEMA.to_json())
        print(f"{'statements':>10} {'check s':>8} {'--fix s':>8} {'ratio':>6}")
        for n in sizes:
            path = Path(tmp) / "q.cypher"
            text = script(n)
            path.write_text(text, newline="")
            check = timed(["check", str(path), "--schema", str(schema)])
            fix = timed(["check", str(path), "--schema", str(schema), "--fix"])
            fixed = path.read_bytes()
            assert fixed == text.replace(":Persn", ":Person").replace("p.nme", "p.name").encode()
            print(f"{n:>10} {check:>8.2f} {fix:>8.2f} {fix / check:>6.2f}")


if __name__ == "__main__":
    main()
