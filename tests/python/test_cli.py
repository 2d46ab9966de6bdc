"""The graphvet command line, run on real files in a temporary folder."""

import io
import json
import os
import pathlib
import subprocess
import sys

import pytest

from graphvet import CypherGenerator, Graphvet, Schema
from graphvet._cli import Progress, main
from graphvet._inputs import BOM, read_jsonl, read_statements, split_statements

SCHEMA = Schema(
    {"Person": ["name", "age"], "Movie": ["title", "released"]},
    {"ACTED_IN": ("Person", "Movie", ["roles"])},
)
TYPO_MSG = "Unknown node label: :Persn, did you mean :Person?"


@pytest.fixture
def schema_file(tmp_path):
    path = tmp_path / "schema.json"
    path.write_text(SCHEMA.to_json())
    return str(path)


def run(*argv, stdin=""):
    out, err = io.StringIO(), io.StringIO()
    status = main(list(argv), stdin=io.StringIO(stdin), stdout=out, stderr=err)
    return status, out.getvalue(), err.getvalue()


@pytest.mark.parametrize(
    "text, expected, escapes",
    [
        ("RETURN 1", [("RETURN 1", 1, 1)], False),
        ("RETURN 1;\n  RETURN 2;", [("RETURN 1", 1, 1), ("RETURN 2", 2, 3)], False),
        ("RETURN 'a;b'; RETURN \"c;\\\"d\"", [("RETURN 'a;b'", 1, 1), ('RETURN "c;\\"d"', 1, 15)], True),
        # Under core a backslash is an ordinary character.
        ("RETURN 'C:\\'; RETURN 2", [("RETURN 'C:\\'", 1, 1), ("RETURN 2", 1, 15)], False),
        ("RETURN 'C:\\'; RETURN 2", [("RETURN 'C:\\'; RETURN 2", 1, 1)], True),
        ("MATCH (`a;``b`) RETURN 1", [("MATCH (`a;``b`) RETURN 1", 1, 1)], False),
        ("// x; y\nRETURN 1 /* ; */ + 2 // z;\n;", [("RETURN 1 /* ; */ + 2", 2, 1)], False),
        (" ; /* only a comment */ ;\n\n", [], False),
        ("RETURN 'unterminated; still one", [("RETURN 'unterminated; still one", 1, 1)], False),
        ("RETURN 1;\r\nRETURN '\u00e9';\rRETURN 3", [("RETURN 1", 1, 1), ("RETURN '\u00e9'", 2, 1), ("RETURN 3", 2, 13)], False),
    ],
)
def test_statements_split_outside_strings_comments_and_backticks(text, expected, escapes):
    got = [(s.query, s.line, s.column) for s in split_statements(text, escapes=escapes)]
    assert got == expected
    # Read as a stream, in pieces as small as one byte, the split is the same
    # and each statement knows its bytes in the file (a BOM skipped).
    data = BOM + text.encode()
    for piece in (1, 2, 3, 1 << 20):
        stream = read_statements(io.BytesIO(data), escapes=escapes, max_chars=1 << 20, chunk=piece)
        statements = list(stream)
        assert [(s.query, s.line, s.column) for s in statements] == expected
        assert [data[s.byte_start : s.byte_end].decode() for s in statements] == [e[0] for e in expected]


def test_long_statements_and_lines_are_reported_in_bounded_memory():
    text = b"RETURN 1;\nRETURN '" + b"x" * 5000 + b"';\nRETURN 3"
    got = [(s.query, s.line, s.problem) for s in read_statements(io.BytesIO(text), escapes=False, max_chars=1000, chunk=64)]
    assert got == [("RETURN 1", 1, None), ("", 2, "statement longer than 1000 characters"), ("RETURN 3", 3, None)]
    lines = b'{"query": "RETURN 1"}\n{"query": "' + b"x" * 5000 + b'"}\n{"query": "RETURN 3"}'
    got = [(s.query, s.line, s.problem) for s in read_jsonl(io.BytesIO(lines), max_bytes=1000)]
    assert got == [("RETURN 1", 1, None), ("", 2, "line longer than 1000 bytes"), ("RETURN 3", 3, None)]


def test_check_cypher_text_output_positions_and_exit_status(tmp_path, schema_file):
    good = tmp_path / "good.cypher"
    good.write_text("MATCH (p:Person) RETURN p.name;\n")
    assert run("check", str(good), "--schema", schema_file) == (
        0,
        "Checked 1 query in 1 file, 0 errors, 0 warnings\n",
        "",
    )

    bad = tmp_path / "bad.cypher"
    bad.write_text("MATCH (p:Person) RETURN p;\n\n  MATCH (q:Persn) RETURN q;\nMATCH (n:Person RETURN n")
    status, out, err = run("check", str(bad), "--schema", schema_file)
    assert status == 1 and err == ""
    lines = out.splitlines()
    # A finding about a name points at the name; [*]: --fix would fix it.
    assert lines[0] == f"{bad}:3:12: E201 UnknownNodeLabel: {TYPO_MSG} [*]"
    # The syntax error's position is in file coordinates; its report follows.
    assert lines[1] == f"{bad}:4:17: E101 ParseError: expected ')', a property map such as {{key: value}}, or WHERE"
    assert lines[2:8] == [
        "     --> 1:17",
        "      |",
        "    1 | MATCH (n:Person RETURN n",
        "      |                 ^---",
        "      |",
        "      = expected ')', a property map such as {key: value}, or WHERE",
    ]
    assert lines[-2:] == ["[*] 1 error fixable with --fix", "Checked 3 queries in 1 file, 2 errors, 0 warnings"]


def test_check_jsonl_json_output_passes_other_members_through(tmp_path, schema_file):
    data = tmp_path / "model.jsonl"
    data.write_text(
        json.dumps({"id": 7, "query": "MATCH (q:Persn) RETURN q"}) + "\n\n"
        + json.dumps({"query": "MATCH (p:Person) RETURN p", "model": "m"}) + "\n"
        + "not json\n"
        + json.dumps({"question": "no query"}) + "\n"
        + '{"query": "RETURN \'\\ud800\'"}\n'
    )
    status, out, err = run("check", str(data), "--schema", schema_file, "--format", "json")
    assert status == 2  # some lines could not be read
    records = [json.loads(line) for line in out.splitlines()]
    vet = Graphvet(SCHEMA)
    assert records[0] == {
        "path": str(data),
        "line": 1,
        "column": 1,
        "query": "MATCH (q:Persn) RETURN q",
        "result": vet.validate("MATCH (q:Persn) RETURN q").to_dict(),
        "positions": [[1, 1]],
        "spans": [[9, 14]],
        "record": {"id": 7},
    }
    assert records[1]["line"] == 3 and records[1]["record"] == {"model": "m"}
    assert records[1]["result"]["is_valid"] is True
    assert [(r["line"], r["error"].split(":")[0]) for r in records[2:]] == [
        (4, "not JSON"),
        (5, "not a JSON object with a string 'query' member"),
        (6, "the query holds a lone surrogate (\\ud800)"),
    ]
    # Each unreadable line is also said on stderr; the summary goes there too,
    # so that stdout holds records only.
    assert err.splitlines() == [
        f"{data}:4:1: error: not JSON: Expecting value",
        f"{data}:5:1: error: not a JSON object with a string 'query' member",
        f"{data}:6:1: error: the query holds a lone surrogate (\\ud800)",
        "Checked 2 queries in 1 file, 1 error, 0 warnings, 3 unreadable entries",
    ]


def test_check_directory_and_stdin(tmp_path, schema_file):
    tree = tmp_path / "queries"
    (tree / "sub").mkdir(parents=True)
    (tree / "a.cypher").write_text("MATCH (p:Persn) RETURN p")
    (tree / "sub" / "b.jsonl").write_text('{"query": "MATCH (m:Movie) RETURN m.titel"}\n')
    (tree / "notes.txt").write_text("MATCH (x:Nope) RETURN x")
    (tree / "sub" / "latin1.cypher").write_bytes(b"RETURN '\xe9'")
    status, out, err = run("check", str(tree), "-", "--schema", schema_file, stdin="MATCH (z:Persn) RETURN z")
    assert status == 2  # a statement is not UTF-8
    lines = out.splitlines()
    paths = [line.split(":")[0] for line in lines[:-2]]
    assert paths == [str(tree / "a.cypher"), str(tree / "sub" / "b.jsonl"), "<stdin>"]
    # --fix fixes each of them: in the files, and on standard output.
    assert [line.endswith(" [*]") for line in lines[:-2]] == [True, True, True]
    assert lines[-2] == "[*] 3 errors fixable with --fix"
    assert err == f"{tree / 'sub' / 'latin1.cypher'}:1:1: error: the statement is not valid UTF-8 (byte 0xe9)\n"
    assert lines[-1] == "Checked 3 queries in 4 files, 3 errors, 0 warnings, 1 unreadable entry"


def test_fix_rewrites_cypher_files_in_place_and_reports_changes(tmp_path, schema_file):
    path = tmp_path / "q.cypher"
    path.write_text(
        "// typos below\nMATCH (p:Persn) RETURN p;\nMATCH (m:Movie) RETURN m.title;\n"
        "MATCH (n:Persn) RETURN n.nme;\nMATCH (x:Zzzzzz) RETURN x;\n"
    )
    jsonl = tmp_path / "q.jsonl"
    jsonl_text = '{"query": "MATCH (p:Persn) RETURN p"}\n'
    jsonl.write_text(jsonl_text)
    status, out, _ = run("check", str(path), str(jsonl), "--schema", schema_file, "--fix")
    assert path.read_text() == (
        "// typos below\nMATCH (p:Person) RETURN p;\nMATCH (m:Movie) RETURN m.title;\n"
        "MATCH (n:Person) RETURN n.name;\nMATCH (x:Zzzzzz) RETURN x;\n"
    )
    # A JSONL record's query is fixed in its string (tests/python/test_cli_fix.py).
    assert jsonl.read_text() == jsonl_text.replace(":Persn", ":Person")
    assert out.splitlines() == [
        f"{path}:2:10: fixed E201 UnknownNodeLabel: :Persn -> :Person",
        # The property is checked once the label is known: a second round.
        f"{path}:4:10: fixed E201 UnknownNodeLabel: :Persn -> :Person",
        f"{path}:4:27: fixed E303 UnknownNodePropertyOnVar: nme -> name",
        f"{path}:5:10: E201 UnknownNodeLabel: Unknown node label: :Zzzzzz",
        f"{jsonl}:1:1: fixed E201 UnknownNodeLabel: :Persn -> :Person",
        "Checked 5 queries in 2 files, 1 error, 0 warnings, fixed 3 queries in 2 files",
    ]
    assert status == 1  # the unfixable label remains

    # In JSON, a rewritten query's record carries the query as written.
    one = tmp_path / "one.cypher"
    one.write_text("MATCH (n:Persn) RETURN n.nme")
    status, out, _ = run("check", str(one), "--schema", schema_file, "--fix", "--format", "json")
    [record] = [json.loads(line) for line in out.splitlines()]
    assert status == 0 and one.read_text() == "MATCH (n:Person) RETURN n.name"
    assert (record["query"], record["fixed_from"], record["result"]["is_valid"]) == (
        "MATCH (n:Person) RETURN n.name", "MATCH (n:Persn) RETURN n.nme", True)

    # A second run finds nothing left to fix in the rewritten file.
    path.write_text(path.read_text().replace("MATCH (x:Zzzzzz) RETURN x;\n", ""))
    assert run("check", str(path), "--schema", schema_file, "--fix")[0] == 0


# Neo4j's structured schema, as LangChain's Neo4jGraph.get_structured_schema gives it.
NEO4J_SCHEMA = {
    "node_props": {
        "Order": [{"property": "id", "type": "STRING"}],
        "Product": [{"property": "name", "type": "STRING"}],
        "Person": [{"property": "name", "type": "STRING"}],
    },
    "rel_props": {"ORDERS": [{"property": "qty", "type": "INTEGER"}]},
    "relationships": [
        {"start": "Order", "type": "ORDERS", "end": "Product"},
        {"start": "Person", "type": "ORDERS", "end": "Product"},
    ],
    "metadata": {"constraint": [], "index": []},
}


def test_neo4j_schema_file_and_the_direction_fix(tmp_path):
    schema_path = tmp_path / "neo4j.json"
    schema_path.write_text(json.dumps(NEO4J_SCHEMA))
    assert run("schema", str(schema_path), "--format", "json") == (
        0, Schema.from_neo4j(NEO4J_SCHEMA).to_json() + "\n", "")

    path = tmp_path / "q.cypher"
    text = "MATCH (p:Product)-[r:ORDERS]->(o:Order) RETURN r.qty;\nMATCH (p:Person)-[:ORDERS]->(x:Product) RETURN p;\n"
    path.write_text(text)
    # Without the option the reversed arrow is only reported, and --fix leaves it.
    status, out, _ = run("check", str(path), "--schema", str(schema_path), "--fix")
    assert status == 1 and path.read_text() == text
    assert out.splitlines()[0] == (
        f"{path}:1:22: E401 WrongEndpointLabel: Relationship :ORDERS expects source label :Order or :Person, "
        "but node has label(s): :Product"
    )
    status, out, _ = run("check", str(path), "--schema", str(schema_path), "--fix-direction")
    assert status == 1 and "(fix: " not in out and path.read_text() == text
    status, out, _ = run("check", str(path), "--schema", str(schema_path), "--fix", "--fix-direction")
    assert status == 0
    assert path.read_text() == text.replace("-[r:ORDERS]->", "<-[r:ORDERS]-")
    assert out.splitlines()[0] == f"{path}:1:22: fixed E401 WrongEndpointLabel: -[r:ORDERS]-> -> <-[r:ORDERS]-"


@pytest.mark.parametrize(
    "make, argv, message",
    [
        (None, ["check", "q.cypher", "--schema", "missing.json"], "schema file not found: missing.json"),
        ("{not json", ["check", "q.cypher", "--schema", "s.json"], "schema file s.json is not JSON"),
        ("[1, 2]", ["check", "q.cypher", "--schema", "s.json"], "schema file s.json does not hold a JSON object"),
        ('{"nodes": 3}', ["check", "q.cypher", "--schema", "s.json"], "schema file s.json is not a graphvet schema"),
        ('{"node_props": {}, "relationships": [{"start": "A", "type": "R"}]}', ["schema", "s.json"],
         'schema file s.json is not a Neo4j structured schema: relationships[0]: missing "end"'),
        (SCHEMA.to_json(), ["check", "nowhere.cypher", "--schema", "s.json"], "no such file or directory: nowhere.cypher"),
        (None, ["schema", "missing.json"], "schema file not found: missing.json"),
        (SCHEMA.to_json(), ["generate", "s.json", "--type", "create", "-n", "-1"], "-n must not be negative"),
    ],
)
def test_usage_errors_exit_2_with_one_line(tmp_path, monkeypatch, make, argv, message):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "q.cypher").write_text("RETURN 1")
    if make is not None:
        (tmp_path / "s.json").write_text(make)
    status, out, err = run(*argv)
    assert (status, out) == (2, "")
    assert err.startswith(f"graphvet: error: {message}") and err.count("\n") == 1


@pytest.mark.parametrize(
    "argv",
    [[], ["check", "q.cypher"], ["check", "q.cypher", "--schema", "s.json", "--format", "xml"],
     ["check", "q.cypher", "--schema", "s.json", "--dialect", "cypher5"],
     ["generate", "s.json", "--type", "no_such_type"], ["bogus"]],
)
def test_argument_errors_exit_2(argv, capsys):
    with pytest.raises(SystemExit) as exc:
        main(argv)
    assert exc.value.code == 2
    assert capsys.readouterr().err.splitlines()[-1].startswith("graphvet")


def test_version(capsys):
    with pytest.raises(SystemExit) as exc:
        main(["--version"])
    assert exc.value.code == 0
    assert capsys.readouterr().out == "graphvet 0.1.0\n"


@pytest.mark.parametrize(
    "fmt, render",
    [("prompt", Schema.to_prompt), ("markdown", Schema.to_markdown),
     ("cypher", Schema.to_cypher_context), ("json", Schema.to_json)],
)
def test_schema_renderings(schema_file, fmt, render):
    status, out, _ = run("schema", schema_file, "--format", fmt)
    assert status == 0 and out.rstrip("\n") == render(SCHEMA).rstrip("\n")


@pytest.mark.parametrize("fmt", ["prompt", "markdown", "cypher", "json"])
def test_schema_renderings_with_facts(tmp_path, fmt):
    typed = Schema({"Person": ["born"]}, {}, properties={"nodes": {"Person": {"born": {"type": "INTEGER", "min": 1929}}}})
    path = tmp_path / "typed.json"
    path.write_text(typed.to_json())
    _, plain, _ = run("schema", str(path), "--format", fmt)
    status, out, _ = run("schema", str(path), "--format", fmt, "--facts")
    assert status == 0
    assert ("INTEGER" in out) and (("INTEGER" in plain) == (fmt == "json"))


def test_generate_is_seeded_and_its_output_checks_clean(tmp_path, schema_file):
    status, out, _ = run("generate", schema_file, "--type", "match_relationship", "-n", "5", "--seed", "3")
    assert status == 0
    expected = CypherGenerator(SCHEMA, seed=3).generate_batch("match_relationship", 5)
    assert out.splitlines() == [q + ";" for q in expected]
    script = tmp_path / "gen.cypher"
    script.write_text(out)
    status, text, _ = run("check", str(script), "--schema", schema_file)
    assert (status, text.splitlines()[-1]) == (0, "Checked 5 queries in 1 file, 0 errors, 0 warnings")

    _, out, _ = run("generate", schema_file, "--type", "create", "-n", "2", "--seed", "3", "--format", "jsonl")
    assert [json.loads(line)["query"] for line in out.splitlines()] == CypherGenerator(SCHEMA, seed=3).generate_batch(
        "create", 2
    )


class Terminal(io.StringIO):
    def isatty(self):
        return True


def test_progress_only_on_a_terminal():
    for stream, shown in [(io.StringIO(), False), (Terminal(), True)]:
        bar = Progress(stream, files=4)
        bar.update(5)
        bar.file_done(10)
        bar.close()
        text = stream.getvalue()
        assert ("0/4 files, 5 queries" in text and "1/4 files, 10 queries" in text) is shown
        assert text.endswith("\r\033[K") is shown


@pytest.mark.parametrize("command", [["-m", "graphvet"], None])
def test_entry_points_run_without_traceback(tmp_path, schema_file, command):
    if command is None:
        prefix = [str(pathlib.Path(sys.executable).parent / "graphvet")]
    else:
        prefix = [sys.executable, *command]
    q = tmp_path / "q.cypher"
    q.write_text("MATCH (p:Persn) RETURN p")
    env = {**os.environ, "PYTHONPATH": ""}
    done = subprocess.run([*prefix, "check", str(q), "--schema", schema_file], capture_output=True, text=True, env=env)
    assert done.returncode == 1 and "E201" in done.stdout
    done = subprocess.run([*prefix, "check", str(q), "--schema", "nope.json"], capture_output=True, text=True, env=env)
    assert done.returncode == 2
    assert done.stderr == "graphvet: error: schema file not found: nope.json\n"


def test_dialect_option_accepts_neo4j_cypher(tmp_path, schema_file):
    path = tmp_path / "q.cypher"
    path.write_text("MATCH (p:Person) WHERE p.name IN ['a'] RETURN p {.name, .agee};\n")
    status, out, _ = run("check", str(path), "--schema", schema_file, "--dialect", "core")
    assert status == 1 and "E101 ParseError" in out
    for neo4j in ([], ["--dialect", "neo4j"]):  # neo4j is the default
        status, out, _ = run("check", str(path), "--schema", schema_file, *neo4j)
        assert status == 1 and "E101" not in out
        assert out.splitlines()[0].startswith(f"{path}:1:58: E303 UnknownNodePropertyOnVar:")
