"""The check command's dialect default and hint, --extract, and its linter
options: --select/--ignore, --quiet, --statistics, --color, the [*] marker,
subcommand usage on a bad option, the version."""

import contextlib
import io
import json
import os
import pathlib
import threading
import tomllib

import pytest

import graphvet
from graphvet import Schema
from graphvet._cli import HINT_NEO4J, main

SCHEMA = Schema(
    {"Person": ["name", "age"], "Movie": ["title", "released"]},
    {"ACTED_IN": ("Person", "Movie", ["roles"])},
)
TYPO = "MATCH (p:Persn) RETURN p.name"  # E201, fixable
TYPO_MSG = "Unknown node label: :Persn, did you mean :Person?"
UNFIXABLE = "MATCH (p:Person) RETURN x"  # E501
WARN = "MATCH (n) RETURN n"  # W201
NEO4J_ONLY = "MATCH (p:Person) RETURN p {.name}"  # a map projection: E101 under core
BROKEN = "MATCH (p:Person RETURN p"  # E101 in both dialects


class Terminal(io.StringIO):
    def isatty(self):
        return True


def run(*argv, stdin="", out=None):
    out = out if out is not None else io.StringIO()
    err = io.StringIO()
    status = main(list(argv), stdin=io.StringIO(stdin), stdout=out, stderr=err)
    return status, out.getvalue(), err.getvalue()


@pytest.fixture
def schema_file(tmp_path):
    path = tmp_path / "schema.json"
    path.write_text(SCHEMA.to_json())
    return str(path)


@pytest.fixture
def script(tmp_path):
    def write(*queries, name="q.cypher"):
        path = tmp_path / name
        path.write_text("".join(q + ";\n" for q in queries))
        return str(path)

    return write


def codes(out):
    return [line.split(": ")[1].split()[0] for line in out.splitlines() if line.startswith(("/", "<"))]


# --------------------------------------------------------------- dialect


@pytest.mark.parametrize(
    ("argv", "status", "found", "hint"),
    [
        ([], 0, [], False),  # neo4j by default
        (["--dialect", "neo4j"], 0, [], False),
        (["--dialect", "core"], 1, ["E101"], True),
    ],
)
def test_neo4j_is_the_default_dialect_and_core_hints_at_it(schema_file, script, argv, status, found, hint):
    path = script(NEO4J_ONLY)
    got, out, _ = run("check", path, "--schema", schema_file, *argv)
    assert (got, codes(out)) == (status, found)
    assert (HINT_NEO4J in out) is hint
    if hint:
        # The hint follows the statement's report, before the summary.
        lines = out.splitlines()
        assert lines[-2] == HINT_NEO4J.rstrip("\n") and lines[-1].startswith("Checked 1 query")


def test_no_hint_for_what_neo4j_refuses_too(schema_file, script):
    _, out, _ = run("check", script(BROKEN), "--schema", schema_file, "--dialect", "core")
    assert codes(out) == ["E101"] and "hint:" not in out
    # JSON output holds records only.
    _, out, _ = run("check", script(NEO4J_ONLY), "--schema", schema_file, "--dialect", "core", "--format", "json")
    assert [json.loads(line)["query"] for line in out.splitlines()] == [NEO4J_ONLY]


# --------------------------------------------------------------- --extract


ANSWER = "Sure! Here it is:\n\n```cypher\nMATCH (p:Persn)\nRETURN p.name\n```\n\nThis lists people."


def test_extract_reads_answers_on_stdin_with_positions_in_the_answer(schema_file):
    status, out, _ = run("check", "-", "--schema", schema_file, "--extract", stdin=ANSWER)
    assert status == 1
    # Persn is on line 4, column 10 of the answer.
    assert out.splitlines()[0].startswith("<stdin>:4:10: E201 UnknownNodeLabel:")
    # Without --extract the prose is a syntax error.
    _, out, _ = run("check", "-", "--schema", schema_file, stdin=ANSWER)
    assert codes(out)[0] == "E101"


def test_extract_applies_to_jsonl_queries_not_to_cypher_files(tmp_path, schema_file):
    jsonl = tmp_path / "answers.jsonl"
    rows = [{"query": ANSWER, "id": 1}, {"query": "MATCH (n:Person) RETURN n", "id": 2}, {"query": "no query here"}]
    jsonl.write_text("".join(json.dumps(r) + "\n" for r in rows))
    status, out, _ = run("check", str(jsonl), "--schema", schema_file, "--extract", "--format", "json")
    records = [json.loads(line) for line in out.splitlines()]
    assert [r["query"] for r in records] == ["MATCH (p:Persn)\nRETURN p.name", "MATCH (n:Person) RETURN n",
                                             "no query here"]
    assert [r.get("extracted_from") for r in records] == [ANSWER, None, None]
    assert records[0]["record"] == {"id": 1} and status == 1

    cypher = tmp_path / "answer.cypher"
    cypher.write_text("Here: MATCH (n:Person) RETURN n")
    _, out, _ = run("check", str(cypher), "--schema", schema_file, "--extract")
    assert codes(out) == ["E101"]


# ------------------------------------------------------- --select / --ignore


@pytest.mark.parametrize(
    ("options", "found", "status"),
    [
        ([], ["E201", "E501", "W201"], 1),
        (["--select", "E2"], ["E201"], 1),
        (["--select", "e201,w"], ["E201", "W201"], 1),
        (["--select", "E2", "--select", "W"], ["E201", "W201"], 1),
        (["--ignore", "E"], ["W201"], 0),
        (["--ignore", "E5,W201"], ["E201"], 1),
        (["--select", "E", "--ignore", "E201"], ["E501"], 1),
        (["--select", "E9"], [], 0),
    ],
)
def test_select_and_ignore_decide_output_counts_and_status(schema_file, script, options, found, status):
    path = script(TYPO, UNFIXABLE, WARN)
    got, out, _ = run("check", path, "--schema", schema_file, *options)
    assert (codes(out), got) == (found, status)
    errors = sum(1 for c in found if c.startswith("E"))
    warnings = len(found) - errors
    assert f", {errors} error" in out.splitlines()[-1] and f", {warnings} warning" in out.splitlines()[-1]


def test_select_filters_json_records(schema_file, script):
    path = script("MATCH (p:Persn) RETURN x")
    _, out, _ = run("check", path, "--schema", schema_file, "--format", "json", "--ignore", "E5")
    (record,) = [json.loads(line) for line in out.splitlines()]
    result = record["result"]
    assert [d["code"] for d in result["diagnostics"]] == ["E201"]
    assert len(result["errors"]) == len(result["semantic_errors"]) == 1 and "Persn" in result["errors"][0]
    assert len(record["positions"]) == len(record["spans"]) == 1


@pytest.mark.parametrize("bad", ["", "X1", "E20a", "E1234", "E2,,"])
def test_bad_code_lists_are_usage_errors(schema_file, script, bad, capsys):
    if bad == "E2,,":  # empty items are skipped
        assert run("check", script(TYPO), "--schema", schema_file, "--select", bad)[0] == 1
        return
    with pytest.raises(SystemExit) as exc:
        main(["check", script(TYPO), "--schema", schema_file, "--select", bad])
    assert exc.value.code == 2
    err = capsys.readouterr().err
    assert err.startswith("usage: graphvet check") and "not a list of codes" in err


def test_fix_leaves_statements_whose_fix_touches_an_ignored_code(schema_file, script):
    path = script(TYPO, "MATCH (m:Movie) RETURN m.titel")
    status, out, _ = run("check", path, "--schema", schema_file, "--fix", "--ignore", "E201")
    assert pathlib.Path(path).read_text() == TYPO + ";\nMATCH (m:Movie) RETURN m.title;\n"
    assert "fixed E3" in out and "E201" not in out and status == 0


# ------------------------------------------------------ --quiet, --statistics


def test_quiet_prints_errors_and_the_summary(schema_file, script):
    path = script(TYPO, WARN, WARN)
    status, out, _ = run("check", path, "--schema", schema_file, "--quiet")
    assert codes(out) == ["E201"] and status == 1
    assert out.splitlines()[-1] == "Checked 3 queries in 1 file, 1 error, 2 warnings"
    _, out, _ = run("check", path, "--schema", schema_file, "--quiet", "--format", "json")
    assert [json.loads(line)["query"] for line in out.splitlines()] == [TYPO]
    _, out, _ = run("check", script(TYPO), "--schema", schema_file, "--quiet", "--fix")
    assert out.splitlines() == ["Checked 1 query in 1 file, 0 errors, 0 warnings, fixed 1 query in 1 file"]


def test_statistics_counts_per_code_most_frequent_first(schema_file, script):
    path = script(WARN, TYPO, WARN, UNFIXABLE, WARN, TYPO)
    _, out, _ = run("check", path, "--schema", schema_file, "--statistics")
    # The counts, then the fixable note and the summary.
    lines = out.splitlines()
    assert lines[-5:] == ["3  W201  UnlabeledFullScan", "2  E201  UnknownNodeLabel", "1  E501  UnboundVariable",
                          "[*] 2 errors fixable with --fix", "Checked 6 queries in 1 file, 3 errors, 3 warnings"]
    _, out, err = run("check", path, "--schema", schema_file, "--statistics", "--format", "json")
    assert all(line.startswith("{") for line in out.splitlines())
    assert [line.split()[:2] for line in err.splitlines()[:3]] == [["3", "W201"], ["2", "E201"], ["1", "E501"]]


# -------------------------------------------------------- --color, [*] marker


@pytest.mark.parametrize(
    ("mode", "stream", "no_color", "coloured"),
    [
        ("always", io.StringIO, None, True),
        ("never", Terminal, None, False),
        ("auto", io.StringIO, None, False),
        ("auto", Terminal, None, True),
        ("auto", Terminal, "1", False),
        ("auto", Terminal, "", True),
    ],
)
def test_color(schema_file, script, monkeypatch, mode, stream, no_color, coloured):
    if no_color is None:
        monkeypatch.delenv("NO_COLOR", raising=False)
    else:
        monkeypatch.setenv("NO_COLOR", no_color)
    path = script(TYPO, WARN)
    _, out, _ = run("check", path, "--schema", schema_file, "--color", mode, out=stream())
    assert ("\033[" in out) is coloured
    if coloured:
        assert out.startswith(f"\033[1m{path}\033[0m:1:10: \033[1;31mE201\033[0m UnknownNodeLabel:")
        assert "\033[1;33mW201\033[0m" in out
    _, out, _ = run("check", path, "--schema", schema_file, "--color", mode, "--format", "json", out=stream())
    assert "\033" not in out and all(json.loads(line) for line in out.splitlines())


def test_fixable_marker_only_without_fix_and_where_fix_writes(tmp_path, schema_file, script):
    path = script(TYPO, UNFIXABLE, "MATCH (p:Persn) RETURN x")
    _, out, _ = run("check", path, "--schema", schema_file)
    lines = out.splitlines()
    marked = [line.endswith(" [*]") for line in lines[:-2]]
    # Only the first statement's fix is whole; the third has an error without one.
    assert marked == [True, False, False, False]
    assert lines[-2] == "[*] 1 error fixable with --fix"
    _, out, _ = run("check", path, "--schema", schema_file, "--fix")
    assert "[*]" not in out
    # JSONL records and standard input are fixed too; a JSONL file read
    # through a pipe is not, as a .cypher file is not.
    jsonl = tmp_path / "q.jsonl"
    jsonl.write_text(json.dumps({"query": TYPO}) + "\n")
    _, out, _ = run("check", str(jsonl), "--schema", schema_file)
    assert out.splitlines()[-2] == "[*] 1 error fixable with --fix"
    _, out, _ = run("check", "-", "--schema", schema_file, stdin=TYPO)
    assert out.splitlines()[-2] == "[*] 1 error fixable with --fix"
    fifo = tmp_path / "piped.jsonl"
    os.mkfifo(fifo)
    writer = threading.Thread(target=fifo.write_text, args=(json.dumps({"query": TYPO}) + "\n",))
    writer.start()
    _, out, _ = run("check", str(fifo), "--schema", schema_file)
    writer.join()
    assert out.splitlines()[-2:] == [f"{fifo}:1:1: E201 UnknownNodeLabel: {TYPO_MSG}",
                                     "Checked 1 query in 1 file, 1 error, 0 warnings"]
    # A query taken out of a JSONL answer is fixed where it stands in it.
    jsonl.write_text(json.dumps({"query": f"Query: {TYPO}"}) + "\n")
    _, out, _ = run("check", str(jsonl), "--schema", schema_file, "--extract")
    assert out.splitlines()[-2] == "[*] 1 error fixable with --fix"


# ------------------------------------------------------- usage and version


@pytest.mark.parametrize(
    ("argv", "usage"),
    [
        (["check", "q.cypher", "--schema", "s.json", "--bogus"], "usage: graphvet check"),
        (["schema", "s.json", "--bogus"], "usage: graphvet schema"),
        (["generate", "s.json", "--type", "create", "extra"], "usage: graphvet generate"),
        (["check", "q.cypher"], "usage: graphvet check"),
        (["bogus"], "usage: graphvet [-h]"),
    ],
)
def test_bad_options_print_the_subcommands_usage(capsys, argv, usage):
    with pytest.raises(SystemExit) as exc:
        main(argv)
    assert exc.value.code == 2
    err = capsys.readouterr().err
    assert err.startswith(usage)
    if "--bogus" in argv or "extra" in argv:
        assert err.splitlines()[-1].endswith(("unrecognized arguments: --bogus", "unrecognized arguments: extra"))


def test_version_is_the_projects():
    pyproject = tomllib.loads((pathlib.Path(__file__).parents[2] / "pyproject.toml").read_text())
    assert graphvet.__version__ == pyproject["project"]["version"]
    with pytest.raises(SystemExit), contextlib.redirect_stdout(io.StringIO()) as out:
        main(["--version"])
    assert out.getvalue() == f"graphvet {graphvet.__version__}\n"
