"""Every ```python block of README.md runs as written, in order, in one
namespace (later blocks use the schema and validator of earlier ones). A block
right after an HTML comment `<!-- not run: REASON -->` is left out."""

import contextlib
import io
import pathlib
import re

import pytest

README = pathlib.Path(__file__).parents[2] / "README.md"
BLOCK = re.compile(r"(?P<skip><!-- not run:[^>]*-->\s*\n)?```python\n(?P<code>.*?)^```", re.S | re.M)


def blocks():
    text = README.read_text(encoding="utf-8")
    for m in BLOCK.finditer(text):
        line = text.count("\n", 0, m.start("code")) + 1
        yield line, m.group("code"), m.group("skip") is not None


def test_readme_has_python_blocks():
    found = list(blocks())
    assert len(found) >= 8 and sum(1 for *_, skip in found if skip) <= 2


def test_readme_python_blocks_run(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)  # a block that writes a file writes it here
    namespace: dict[str, object] = {"__name__": "readme"}
    for line, code, skip in blocks():
        if skip:
            continue
        compiled = compile(code, f"README.md:{line}", "exec")
        with contextlib.redirect_stdout(io.StringIO()):
            try:
                exec(compiled, namespace)
            except Exception as e:  # noqa: BLE001 - named with its block
                pytest.fail(f"the block at README.md line {line} raised {type(e).__name__}: {e}")
