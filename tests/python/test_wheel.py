"""The wheel from scripts/wheel, installed into a fresh virtual environment
made by the interpreter's own `-m venv` (the one .venv was made from), with no
compiler on PATH, passes the tests of the validator, the schema and the
command line. Runs when GRAPHVET_WHEEL names the wheel (`scripts/test --full`
sets it)."""

import os
import pathlib
import shutil
import subprocess
import sys

import pytest

WHEEL = os.environ.get("GRAPHVET_WHEEL")
HERE = pathlib.Path(__file__).parent
TESTS = ["test_validator.py", "test_schema.py", "test_cli.py"]
COMPILERS = ["cc", "c++", "gcc", "g++", "clang", "clang++"]

pytestmark = pytest.mark.skipif(not WHEEL, reason="GRAPHVET_WHEEL does not name a wheel")


def test_wheel_in_a_fresh_environment_passes_the_tests(tmp_path):
    assert WHEEL is not None and pathlib.Path(WHEEL).is_file(), WHEEL
    assert "manylinux" in pathlib.Path(WHEEL).name
    venv = tmp_path / "venv"
    base = getattr(sys, "_base_executable", sys.executable)
    subprocess.run([base, "-m", "venv", str(venv)], check=True)
    bin_dir = venv / "bin"
    py = str(bin_dir / "python")
    # Nothing on PATH but the environment's own commands: no compiler to build from source.
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "VIRTUAL_ENV", "PYTHONHOME")}
    env["PATH"] = str(bin_dir)
    assert [c for c in COMPILERS if shutil.which(c, path=env["PATH"])] == []

    subprocess.run([py, "-m", "pip", "install", "-q", "--only-binary=:all:", WHEEL, "pytest"], check=True, env=env)
    where = subprocess.run(
        [py, "-c", "import graphvet, graphvet._graphvet as m; print(graphvet.__file__); print(m.__file__)"],
        check=True, env=env, capture_output=True, text=True, cwd=tmp_path,
    ).stdout.split()
    assert all(pathlib.Path(p).is_relative_to(venv) for p in where), where

    done = subprocess.run(
        [py, "-m", "pytest", "-q", "-p", "no:cacheprovider", *(str(HERE / t) for t in TESTS)],
        env=env, capture_output=True, text=True, cwd=tmp_path,
    )
    assert done.returncode == 0, done.stdout[-4000:] + done.stderr[-2000:]
    assert " passed" in done.stdout.splitlines()[-1]
