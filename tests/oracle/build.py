"""Generates the oracle's Python parser from Neo4j's grammar (run by scripts/oracle).

    python tests/oracle/build.py --java JAVA --classpath CP --tool-version V [--out DIR]

The grammar in tests/oracle/grammar/ is written for ANTLR's Java target. Before
the tool sees it, a copy is adapted for the Python target:

- rule names and element labels that are Python names the target reserves
  (`type`, `map`, `property`, `from`) get a trailing underscore; the tool of
  this version refuses them rather than renaming them itself;
- rule arguments lose their Java types (`parameter[String paramType]`);
- each lexer action written in Java is replaced by its Python equivalent
  (JAVA_ACTIONS); an action missing from that table stops the build.

The generated modules go to DIR (default build/oracle/cypher25), with a stamp
of everything they were made from: the grammar, this file and the tool's
version. When the stamp matches, nothing is done.
"""

from __future__ import annotations

import argparse
import builtins
import hashlib
import keyword
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent.parent
GRAMMAR = HERE / "grammar"
LEXER = "Cypher25Lexer.g4"
PARSER = "Cypher25Parser.g4"
DEFAULT_OUT = ROOT / "build" / "oracle" / "cypher25"
STAMP = "STAMP"

# Java actions of the lexer and what they do in Python.
JAVA_ACTIONS = {
    "if (!_modeStack.isEmpty()) popMode();": "if self._modeStack: self.popMode()",
}

# Names the Python target reserves for its generated code, beyond Python's
# keywords and built-ins.
_TARGET_NAMES = {"rule", "parserRule"}


def _reserved(name: str) -> bool:
    return keyword.iskeyword(name) or name in _TARGET_NAMES or (
        name[0].islower() and hasattr(builtins, name))


def original_name(name: str) -> str:
    """A generated rule's name as the grammar spells it (`type_` is `type`)."""
    return name[:-1] if name.endswith("_") and _reserved(name[:-1]) else name


# What is not code in each grammar: comments and literals, and the lexer's sets
# (`[{]`, `~["\\]`); the parser's rule arguments hold Java strings (`["ANY"]`).
_NOT_CODE = {
    "parser": re.compile(r"//[^\n]*|/\*.*?\*/|'(?:[^'\\]|\\.)*'|\"(?:[^\"\\]|\\.)*\"", re.DOTALL),
    "lexer": re.compile(r"//[^\n]*|/\*.*?\*/|'(?:[^'\\]|\\.)*'|\[(?:[^\]\\]|\\.)*\]", re.DOTALL),
}


def _map_code(text: str, kind: str, fn) -> str:
    """`text` with `fn` applied to each piece of code between the parts that are
    not code."""
    out = []
    pos = 0
    for m in _NOT_CODE[kind].finditer(text):
        out.append(fn(text[pos:m.start()]))
        out.append(m.group())
        pos = m.end()
    out.append(fn(text[pos:]))
    return "".join(out)


def adapt_parser(text: str) -> str:
    joined = "".join(_NOT_CODE["parser"].split(text))
    names = set(re.findall(r"^\s*([a-z]\w*)\s*(?:\[[^\]]*\])?\s*:", joined, re.MULTILINE))
    names |= set(re.findall(r"\b([a-z]\w*)\s*\+?=(?!=)", joined))
    clashing = sorted(n for n in names if _reserved(n))
    if clashing:
        word = re.compile(r"\b(" + "|".join(clashing) + r")\b")
        text = _map_code(text, "parser", lambda s: word.sub(r"\1_", s))
    # `name[String arg, ...]` where a rule is declared: drop the Java types.
    return _map_code(text, "parser", lambda s: re.sub(
        r"^(\s*[a-z]\w*\s*)\[([^\]\"]*)\]",
        lambda m: m.group(1) + "[" + ", ".join(a.split()[-1] for a in m.group(2).split(",")) + "]",
        s, flags=re.MULTILINE))


def adapt_lexer(text: str) -> str:
    def one(m: re.Match[str]) -> str:
        body = m.group(1).strip()
        if body not in JAVA_ACTIONS:
            raise SystemExit(f"build.py: no Python equivalent for the lexer action {{{body}}}")
        return "{" + JAVA_ACTIONS[body] + "}"
    return _map_code(text, "lexer", lambda s: re.sub(r"\{([^{}]*)\}", one, s))


def stamp(tool_version: str) -> str:
    h = hashlib.sha256()
    for path in (GRAMMAR / LEXER, GRAMMAR / PARSER, Path(__file__)):
        h.update(path.read_bytes())
        h.update(b"\0")
    h.update(tool_version.encode())
    return h.hexdigest()


def generate(java: str, classpath: str, tool_version: str, out: Path) -> bool:
    """Generates the parser into `out` unless its stamp is current; True when it
    generated."""
    want = stamp(tool_version)
    stamp_file = out / STAMP
    if stamp_file.is_file() and stamp_file.read_text().split() == [want, tool_version]:
        return False
    out.parent.mkdir(parents=True, exist_ok=True)
    work = Path(tempfile.mkdtemp(prefix=".oracle-", dir=out.parent))
    try:
        src = work / "src"
        src.mkdir()
        (src / LEXER).write_text(adapt_lexer((GRAMMAR / LEXER).read_text(encoding="utf-8")), encoding="utf-8")
        (src / PARSER).write_text(adapt_parser((GRAMMAR / PARSER).read_text(encoding="utf-8")), encoding="utf-8")
        gen = work / "gen"
        cmd = [java, "-cp", classpath, "org.antlr.v4.Tool", "-Dlanguage=Python3",
               "-no-listener", "-no-visitor", "-Xexact-output-dir", "-o", str(gen), LEXER, PARSER]
        subprocess.run(cmd, cwd=src, check=True)
        (gen / "__init__.py").write_text('"""Generated by tests/oracle/build.py from Neo4j\'s Cypher 25 grammar."""\n')
        (gen / STAMP).write_text(f"{want} {tool_version}\n")
        if out.exists():
            shutil.rmtree(out)
        os.replace(gen, out)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return True


def main(argv: list[str] | None = None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--java", required=True)
    ap.add_argument("--classpath", required=True)
    ap.add_argument("--tool-version", required=True)
    ap.add_argument("--out", type=Path, default=DEFAULT_OUT)
    args = ap.parse_args(argv)
    start = time.monotonic()
    if generate(args.java, args.classpath, args.tool_version, args.out):
        print(f"[oracle] generated the parser in {args.out} ({time.monotonic() - start:.1f} s)", file=sys.stderr)
    else:
        print(f"[oracle] parser in {args.out} is up to date", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
