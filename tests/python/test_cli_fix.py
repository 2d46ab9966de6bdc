"""--fix beyond .cypher files: the query strings of JSONL records, rewritten in
place, and standard input, written out fixed on standard output."""

import io
import json
import subprocess
import sys

import pytest

from graphvet import Schema
from graphvet._cli import main
from graphvet._inputs import respell_json_string

SCHEMA = Schema(
    {"Person": ["name", "age"], "Movie": ["title", "released"], "Café": ["name"]},
    {"ACTED_IN": ("Person", "Movie", ["roles"])},
)


@pytest.fixture
def schema_file(tmp_path):
    path = tmp_path / "schema.json"
    path.write_text(SCHEMA.to_json())
    return str(path)


def run(*argv, stdin=b""):
    out, err = io.StringIO(), io.StringIO()
    status = main(list(argv), stdin=io.BytesIO(stdin), stdout=out, stderr=err)
    return status, out.getvalue(), err.getvalue()


# ---------------------------------------------------------------------- JSONL

# (record as written, the record --fix leaves); None: left byte for byte.
RECORDS = {
    "label, then the key it lets be checked": (
        b'{"id": 1, "query": "MATCH (p:Persn) RETURN p.nam", "model": "m"}\n',
        b'{"id": 1, "query": "MATCH (p:Person) RETURN p.name", "model": "m"}\n',
    ),
    "spacing, member order, a nested query member, CRLF": (
        b'{ "model" : "m" ,\t"query" :"MATCH (p:Persn) RETURN p", "meta": {"query": "MATCH (p:Persn) RETURN p"} }\r\n',
        b'{ "model" : "m" ,\t"query" :"MATCH (p:Person) RETURN p", "meta": {"query": "MATCH (p:Persn) RETURN p"} }\r\n',
    ),
    "escapes outside the fix keep their spelling": (
        b'{"query": "MATCH (p:Persn {name: \\"Zo\\u00eb\\"})\\r\\n\\tRETURN p \\/\\/ x"}\n',
        b'{"query": "MATCH (p:Person {name: \\"Zo\\u00eb\\"})\\r\\n\\tRETURN p \\/\\/ x"}\n',
    ),
    "raw UTF-8 and a character outside the BMP as a surrogate pair": (
        '{"query": "MATCH (p:Persn {name: \'Zoë \\ud83c\\udfac\'}) RETURN p.nam"}\n'.encode(),
        '{"query": "MATCH (p:Person {name: \'Zoë \\ud83c\\udfac\'}) RETURN p.name"}\n'.encode(),
    ),
    "a fix bringing in a non-ASCII name: escaped in an ASCII record": (
        b'{"query": "MATCH (c:Cafe) RETURN c.name"}\n',
        b'{"query": "MATCH (c:`Caf\\u00e9`) RETURN c.name"}\n',
    ),
    "a fix bringing in a non-ASCII name: as is in a UTF-8 record": (
        '{"query": "MATCH (c:Cafe) RETURN \'é\'"}\n'.encode(),
        '{"query": "MATCH (c:`Café`) RETURN \'é\'"}\n'.encode(),
    ),
    "the member the reader takes: the last of the same name, however spelt": (
        b'{"query": "MATCH (p:Persn) RETURN 1", "\\u0071uery": "MATCH (p:Persn) RETURN p"}\n',
        b'{"query": "MATCH (p:Persn) RETURN 1", "\\u0071uery": "MATCH (p:Person) RETURN p"}\n',
    ),
    "no final line end": (
        b'{"query": "MATCH (m:Movie) RETURN m.titel"}',
        b'{"query": "MATCH (m:Movie) RETURN m.title"}',
    ),
    # as in a .cypher file, the rounds' fixes are kept though an error without one is left
    "a fix ending on an error without one": (
        b'{"query": "MATCH (p:Persn) RETURN p.salary"}\n',
        b'{"query": "MATCH (p:Person) RETURN p.salary"}\n',
    ),
    # records without a fix
    "valid": (b'{"query": "MATCH (p:Person) RETURN p.name", "x": [1, 2.50, "\\u00e9"]}\n', None),
    "an error without a fix": (b'{"query": "MATCH (p:Person) RETURN x"}\n', None),
    "blank line": (b"  \r\n", None),
    "not JSON": (b'{"query": "MATCH (p:Persn) RETURN p"\n', None),
    "no query member": (b'{"text": "MATCH (p:Persn) RETURN p"}\n', None),
}


def test_fix_rewrites_only_the_query_strings_of_jsonl_records(tmp_path, schema_file):
    # One file holding every case, after a byte order mark; the case without
    # a final line end comes last.
    names = sorted(RECORDS, key=lambda name: name == "no final line end")
    original = b"\xef\xbb\xbf" + b"".join(RECORDS[n][0] for n in names)
    expected = b"\xef\xbb\xbf" + b"".join(RECORDS[n][1] or RECORDS[n][0] for n in names)
    path = tmp_path / "answers.jsonl"
    path.write_bytes(original)
    status, out, err = run("check", str(path), "--schema", schema_file, "--fix")
    assert path.read_bytes() == expected
    fixed = sum(1 for n in names if RECORDS[n][1] is not None)
    assert out.splitlines()[-1].endswith(f"fixed {fixed} queries in 1 file")
    assert "fixed E201 UnknownNodeLabel: :Persn -> :Person" in out
    # Unreadable lines are reported, and the error the fixes could not remove.
    assert status == 2 and err.count(": error: ") == 2
    assert "Unknown property 'salary' on variable 'p' with label :Person" in out
    # Each fixed record reads as before but for its query.
    for name in names:
        before, after = RECORDS[name]
        if after is not None:
            old, new = json.loads(before.decode()), json.loads(after.decode())
            assert {k: v for k, v in old.items() if k != "query"} == {k: v for k, v in new.items() if k != "query"}
            left = run("check", "-", "--schema", schema_file, stdin=new["query"].encode())[0]
            assert left == (1 if "salary" in new["query"] else 0), name
    # Nothing is left to fix.
    assert run("check", str(path), "--schema", schema_file, "--fix")[1].splitlines()[-1].endswith(
        "fixed 0 queries in 0 files")
    assert path.read_bytes() == expected


def test_fix_with_extract_fixes_the_query_inside_the_answer(tmp_path, schema_file):
    answer = "Here it is:\n```cypher\nMATCH (p:Persn) RETURN p.nam\n```\nIt lists people."
    path = tmp_path / "answers.jsonl"
    path.write_text(json.dumps({"id": 7, "query": answer}) + "\n")
    status, out, _ = run("check", str(path), "--schema", schema_file, "--fix", "--extract", "--format", "json")
    [record] = [json.loads(line) for line in out.splitlines()]
    assert status == 0
    assert json.loads(path.read_text()) == {"id": 7, "query": answer.replace("Persn) RETURN p.nam", "Person) RETURN p.name")}
    assert (record["query"], record["fixed_from"], record["record"]) == (
        "MATCH (p:Person) RETURN p.name", "MATCH (p:Persn) RETURN p.nam", {"id": 7})


def test_fix_leaves_a_jsonl_record_whose_fix_touches_an_ignored_code(tmp_path, schema_file):
    path = tmp_path / "q.jsonl"
    text = '{"query": "MATCH (p:Persn) RETURN p"}\n{"query": "MATCH (m:Movie) RETURN m.titel"}\n'
    path.write_text(text)
    status, _, _ = run("check", str(path), "--schema", schema_file, "--fix", "--ignore", "E201")
    assert status == 0 and path.read_text() == text.replace("titel", "title")


@pytest.mark.parametrize(
    ("written", "old", "new", "respelt"),
    [
        ('"a\\u0062c"', "abc", "abXc", '"a\\u0062Xc"'),
        ('"abc"', "abc", "", '""'),
        ('""', "", "é", '"\\u00e9"'),
        ('"é"', "é", "é\u2028", '"é\\u2028"'),  # a line break some readers split at
        ('"\\ud83c\\udfac!"', "\U0001f3ac!", "\U0001f3ac?", '"\\ud83c\\udfac?"'),
        ('"aaa"', "aaa", "aa", '"aa"'),  # the shared start and end overlap
        ('"x\\"y"', 'x"y', 'x"zy', '"x\\"zy"'),
    ],
)
def test_respelt_strings_keep_the_spelling_of_what_they_share(written, old, new, respelt):
    assert json.loads(written) == old
    assert respell_json_string(written, old, new) == respelt
    assert json.loads(respelt) == new


# ------------------------------------------------------------- standard input

STDIN_CASES = {
    "two rounds": (b"MATCH (p:Persn) RETURN p.nam", [], b"MATCH (p:Person) RETURN p.name"),
    "statements, comments, CRLF, no final line end": (
        b"// typos\r\nMATCH (p:Persn) RETURN p;\r\nMATCH (x:Zzzzzz) RETURN x;\r\nMATCH (m:Movie) RETURN m.titel",
        [],
        b"// typos\r\nMATCH (p:Person) RETURN p;\r\nMATCH (x:Zzzzzz) RETURN x;\r\nMATCH (m:Movie) RETURN m.title",
    ),
    "a byte order mark and non-ASCII text": (
        "\ufeffMATCH (p:Persn {name: 'Zoë 🎬'}) RETURN p\n".encode(),
        [],
        "\ufeffMATCH (p:Person {name: 'Zoë 🎬'}) RETURN p\n".encode(),
    ),
    "nothing to fix: the text as it came": (b"MATCH (p:Person) RETURN p;\n", [], b"MATCH (p:Person) RETURN p;\n"),
    "with --extract, the query alone": (
        "Sure — here:\n```cypher\nMATCH (p:Persn) RETURN p.nam\n```\nIt lists people.".encode(),
        ["--extract"],
        b"MATCH (p:Person) RETURN p.name\n",
    ),
}


@pytest.mark.parametrize("name", list(STDIN_CASES))
def test_fix_writes_standard_input_fixed_to_standard_output(schema_file, name):
    given, options, expected = STDIN_CASES[name]
    status, out, err = run("check", "-", "--schema", schema_file, "--fix", *options, stdin=given)
    assert out.encode() == expected
    # The report, fixes included, goes to standard error.
    assert err.splitlines()[-1].startswith("Checked ")
    assert ("fixed E201" in err) == (given != expected)
    assert status == (1 if b"Zzzzzz" in given else 0)


def test_fix_on_standard_input_in_a_pipe(tmp_path, schema_file):
    given = "MATCH (p:Persn {name: 'Zoë'}) RETURN p;\r\nRETURN 1;\r\n".encode()
    done = subprocess.run([sys.executable, "-m", "graphvet", "check", "-", "--schema", schema_file, "--fix"],
                          input=given, capture_output=True)
    assert done.stdout == given.replace(b":Persn", b":Person")
    assert done.returncode == 0
    assert done.stderr.decode().splitlines() == [
        "<stdin>:1:10: fixed E201 UnknownNodeLabel: :Persn -> :Person",
        "Checked 2 queries in 1 file, 0 errors, 0 warnings, fixed 1 query in 1 file",
    ]
    # JSON records, and the report of other inputs, go to standard error too.
    other = tmp_path / "q.cypher"
    other.write_text("MATCH (m:Movie) RETURN m.titel")
    done = subprocess.run(
        [sys.executable, "-m", "graphvet", "check", str(other), "-", "--schema", schema_file, "--fix", "--format", "json"],
        input=given, capture_output=True)
    assert done.stdout == given.replace(b":Persn", b":Person")
    assert other.read_text() == "MATCH (m:Movie) RETURN m.title"
    records = [json.loads(line) for line in done.stderr.decode().splitlines() if line.startswith("{")]
    assert [r["path"] for r in records] == [str(other), "<stdin>", "<stdin>"]
