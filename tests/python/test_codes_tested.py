"""Every diagnostic code of codes.def is expected by some test.

The test suites state the findings they expect by code: "E201" in the Python
tests, the C++ tables of queries and the expected JSONL data,
DiagnosticCode::UnknownNodeLabel in C++ assertions. A code that no test names
so is a finding no test produces. The table test of the codes themselves
(test_diagnostics.cpp) names every code without producing any and is left
out, as are whole-line comments.
"""

import re
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
TABLE = (ROOT / "src/diagnostics/codes.def").read_text()
CODES = re.findall(r'^GRAPHVET_DIAGNOSTIC\((\w+), "([EW]\d{3})"', TABLE, re.M)
LEFT_OUT = {ROOT / "tests/cpp/test_diagnostics.cpp", Path(__file__).resolve()}
SUFFIXES = {".py", ".cpp", ".hpp", ".json", ".jsonl"}


def suite_text():
    text = []
    for path in sorted((ROOT / "tests").rglob("*")):
        if path.suffix not in SUFFIXES or path.resolve() in LEFT_OUT or not path.is_file():
            continue
        for line in path.read_text(errors="replace").splitlines():
            if not line.lstrip().startswith(("#", "//")):
                text.append(line)
    return "\n".join(text)


def test_every_code_is_expected_by_some_test():
    assert len(CODES) == TABLE.count("\nGRAPHVET_DIAGNOSTIC(")  # every row was read
    text = suite_text()
    missing = [
        code
        for name, code in CODES
        if not re.search(rf"\b{code}\b", text) and not re.search(rf"\bDiagnosticCode::{name}\b", text)
    ]
    assert missing == [], f"codes no test expects: {missing}"
