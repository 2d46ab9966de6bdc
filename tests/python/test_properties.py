"""Properties of the Python surface over generated inputs: schema round trips
through dicts and JSON for any names, automatic fixes that really remove what
they fix, generated queries that are clean against their own schema, and
--fix touching nothing but the fixed queries."""

import io
import json
import re

import pytest
from hypothesis import HealthCheck, example, given, settings
from hypothesis import strategies as st

from graphvet import CypherGenerator, Graphvet, Schema

# Any text a Python str can carry into UTF-8: every code point but the lone
# surrogates; empty names, quotes, backslashes and controls included.
any_name = st.text(st.characters(exclude_categories=("Cs",)), max_size=12)
awkward_name = st.one_of(
    any_name,
    st.sampled_from(["", '"', "'", "\\", "`", "``", '\\"', "\u0000", "\n", "MATCH", "My Label", "🙂", "é"]),
)


@st.composite
def schema_parts(draw, names=awkward_name):
    nodes = draw(st.dictionaries(names, st.lists(names, max_size=4), max_size=5))
    rels = draw(st.dictionaries(names, st.tuples(names, names, st.lists(names, max_size=3)), max_size=4))
    return nodes, rels


def _by_bytes(names):
    return sorted(set(names), key=lambda s: s.encode("utf-8"))


def expected_dict(nodes, rels):
    """The schema's dict form, worked out from the constructor's arguments."""
    return {
        "nodes": {label: _by_bytes(nodes[label]) for label in _by_bytes(nodes)},
        "relationships": {t: (rels[t][0], rels[t][1], _by_bytes(rels[t][2])) for t in _by_bytes(rels)},
    }


def content(schema):
    d = schema.to_dict()
    return (list(d["nodes"].items()), list(d["relationships"].items()))


@settings(max_examples=150, deadline=None)
@given(schema_parts())
def test_schema_round_trips_through_dict_and_json(parts):
    nodes, rels = parts
    schema = Schema(nodes, rels)
    want = expected_dict(nodes, rels)
    assert content(schema) == (list(want["nodes"].items()), list(want["relationships"].items()))

    text = schema.to_json()
    # The JSON text is what an independent reader sees as the same schema.
    loaded = json.loads(text)
    assert loaded["nodes"] == want["nodes"]
    assert {t: tuple(v[:2]) + (v[2],) for t, v in loaded["relationships"].items()} == want["relationships"]

    for copy in (Schema.from_json(text), Schema.from_dict(schema.to_dict()), Schema(**schema.to_dict())):
        assert content(copy) == content(schema)
        assert copy.to_json() == text
    assert content(schema.merge(Schema.from_json(text))) == content(schema)
    for render in (schema.to_prompt(), schema.to_markdown(), schema.to_cypher_context()):
        assert isinstance(render, str)


# --------------------------------------------------------------------------
# Automatic fixes: queries whose names are near misses of the schema's.

PLAIN = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")
word = st.text("abcdefgXYZ_ é", min_size=1, max_size=8)


def spell(name):
    return name if PLAIN.fullmatch(name) else f"`{name}`"


@st.composite
def near_miss(draw, name):
    """The name with one small slip: a dropped, doubled or re-cased letter."""
    i = draw(st.integers(0, max(len(name) - 1, 0)))
    slip = draw(st.sampled_from(["drop", "double", "case", "none"]))
    if slip == "drop" and len(name) > 1:
        return name[:i] + name[i + 1 :]
    if slip == "double":
        return name[: i + 1] + name[i:]
    if slip == "case":
        return name.swapcase()
    return name


@st.composite
def schema_and_query(draw):
    labels = draw(st.lists(word, min_size=1, max_size=3, unique=True))
    keys = draw(st.lists(word, min_size=1, max_size=3, unique=True))
    types = draw(st.lists(word.map(str.upper), min_size=1, max_size=2, unique=True))
    nodes = {label: keys for label in labels}
    rels = {t: (labels[0], labels[-1], keys[:1]) for t in types}
    a = draw(near_miss(draw(st.sampled_from(labels))))
    b = draw(near_miss(draw(st.sampled_from(labels))))
    t = draw(near_miss(draw(st.sampled_from(types))))
    k1 = draw(near_miss(draw(st.sampled_from(keys))))
    k2 = draw(near_miss(draw(st.sampled_from(keys))))
    shape = draw(st.sampled_from([
        "MATCH (x:{a})-[r:{t}]->(y:{b}) WHERE x.{k1} = 1 RETURN y.{k2}",
        "MATCH (x:{a}) RETURN x.{k1}, x.{k2}",
        "CREATE (x:{a} {{{k1}: 1}}) RETURN x",
        "MATCH (x:{a})<-[:{t}]-(y) SET y.{k2} = 2",
    ]))
    query = shape.format(a=spell(a), b=spell(b), t=spell(t), k1=spell(k1), k2=spell(k2))
    return Schema(nodes, rels), query


@settings(max_examples=200, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(schema_and_query())
def test_validating_the_fixed_query_raises_none_of_the_fixed_diagnostics(case):
    schema, query = case
    vet = Graphvet(schema)
    result = vet.validate(query)
    if result.fixed_query is None:
        return
    errors = [d for d in result.diagnostics if d.severity == "error"]
    assert errors and all(d.suggestion_replacement is not None for d in errors)
    again = vet.validate(result.fixed_query)
    # A fix may reveal new findings of the same code (a key on a variable
    # whose label was unknown is checked once the label is mended), but none
    # of the fixed ones comes back.
    assert again.syntax_errors == [], (query, result.fixed_query)
    fixed = {(d.code, d.message) for d in errors}
    assert not fixed & {(d.code, d.message) for d in again.diagnostics}, (query, result.fixed_query, again.errors)


# --------------------------------------------------------------------------
# Generated queries against their own schema.

# Any schema the constructor accepts: names with backticks (which no query
# can write, so the generator leaves them out), relationship ends that are
# not declared labels, relationships without any labels, the empty schema.
@settings(max_examples=60, deadline=None)
@given(schema_parts(), st.integers(0, 2**64 - 1))
def test_generated_queries_are_clean_against_their_own_schema(parts, seed):
    schema = Schema(*parts)
    gen = CypherGenerator(schema, seed)
    vet = Graphvet(schema)
    for query_type in CypherGenerator.supported_types():
        for query in gen.generate_batch(query_type, 4):
            assert vet.validate(query).errors == [], query


@pytest.mark.parametrize(
    ("nodes", "rels", "absent"),
    [
        ({}, {}, [":"]),
        ({}, {"R": ("A", "B", ["since"])}, [":A", ":B"]),
        ({"Person": ["name"]}, {"LIKES": ("Person", "Undeclared Thing", []), "R": ("X", "Person", [])}, ["Undecl", ":X"]),
        ({"a`b": ["k`"], "Plain": ["x`y", "ok"]}, {"T`": ("a`b", "Plain", []), "U": ("a`b", "a`b", ["p`"])}, ["a`", "x`", "T`"]),
    ],
    ids=["empty", "relationships_only", "undeclared_endpoints", "backticks"],
)
def test_generated_queries_leave_out_labels_validation_refuses(nodes, rels, absent):
    schema = Schema(nodes, rels)
    gen = CypherGenerator(schema, 3)
    vet = Graphvet(schema)
    for query_type in CypherGenerator.supported_types():
        for query in gen.generate_batch(query_type, 20):
            assert vet.validate(query).errors == [], query
            assert not [text for text in absent if text in query], query


# ----------------------------------------------------- the command line's inputs

# Bytes a script or a JSONL file may hold: the splitter's special characters,
# line breaks of every kind, a BOM, bytes that are not UTF-8, and pieces of
# queries with typos that --fix corrects.
_script_piece = st.sampled_from(
    [b";", b"'", b'"', b"`", b"``", b"//", b"/*", b"*/", b"\\", b"\n", b"\r", b"\r\n", b" ", b"\t", b"\xef\xbb\xbf",
     b"\xff", b"\xc3", b"\xc3\xa9", "\u2028".encode(), b"\x00", b"\x1b[31m", b"{", b"}", b'"query"', b":",
     b"MATCH (p:Persn) RETURN p.nme", b"RETURN 1", b"MATCH (m:Movie) RETURN m.titel"]
)
_file_bytes = st.lists(_script_piece, max_size=30).map(b"".join)
_CLI_SCHEMA = Schema({"Person": ["name"], "Movie": ["title"]}, {})


@settings(max_examples=150, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(data=_file_bytes, chunk=st.integers(1, 7), escapes=st.booleans())
def test_the_splitter_reads_any_bytes_the_same_in_any_pieces(data, chunk, escapes):
    from graphvet._inputs import read_statements, split_statements

    statements = list(read_statements(io.BytesIO(data), escapes=escapes, max_chars=1 << 20, chunk=chunk))
    whole = data.removeprefix(b"\xef\xbb\xbf").decode("utf-8", "surrogateescape")
    expected = [(s.query, s.line, s.column, s.problem) for s in split_statements(whole, escapes=escapes)]
    assert [(s.query, s.line, s.column, s.problem) for s in statements] == expected
    for s in statements:
        if s.problem is None:
            assert data[s.byte_start : s.byte_end].decode() == s.query


# Statements that --fix corrects, between arbitrary bytes.
_fixable_file = st.lists(
    st.one_of(_script_piece, st.just(b";MATCH (p:Persn) RETURN p.nme;"), st.just(b";\nMATCH (m:Movie) RETURN m.titel\n")),
    max_size=20,
).map(b"".join)


@settings(max_examples=80, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(data=st.one_of(_file_bytes, _fixable_file), dialect=st.sampled_from(["core", "neo4j"]))
@example(data=b"\xef\xbb\xbfMATCH (p:Persn) RETURN p.nme;\r\nRETURN '\xff';MATCH (m:Movie) RETURN m.titel", dialect="core")
def test_the_command_takes_any_file_and_fix_touches_only_fixed_statements(tmp_path_factory, data, dialect):
    from graphvet._cli import main
    from graphvet._inputs import read_statements

    folder = tmp_path_factory.mktemp("cli")
    schema = folder / "schema.json"
    schema.write_text(_CLI_SCHEMA.to_json())
    script, jsonl = folder / "q.cypher", folder / "q.jsonl"
    script.write_bytes(data)
    jsonl.write_bytes(data)
    out, err = io.StringIO(), io.StringIO()
    argv = ["check", str(script), str(jsonl), "--schema", str(schema), "--dialect", dialect, "--fix"]
    status = main(argv, stdout=out, stderr=err)
    assert status in (0, 1, 2)
    assert all(c == "\n" or c == "\t" or c.isprintable() for c in out.getvalue() + err.getvalue())
    assert jsonl.read_bytes() == data
    # The statements that had a fix are replaced by what repeated fixing
    # reaches; every other byte stays where it was.
    vet = Graphvet(_CLI_SCHEMA, dialect=dialect)
    expected, at = [], 0
    for s in read_statements(io.BytesIO(data), escapes=dialect == "neo4j", max_chars=1 << 20):
        if s.problem is not None:
            continue
        query = s.query
        for _ in range(8):
            fixed = vet.validate(query).fixed_query
            if fixed is None or fixed == query:
                break
            query = fixed
        if query != s.query:
            expected += [data[at : s.byte_start], query.encode()]
            at = s.byte_end
    expected.append(data[at:])
    assert script.read_bytes() == b"".join(expected)


# Records whose query --fix corrects in one or two rounds, or not at all.
_record_queries = st.sampled_from([
    "MATCH (p:Persn) RETURN p.nme",
    "MATCH (m:Movie {title: 'Zoë'}) RETURN m.titel",
    "MATCH (p:Person) RETURN p",
    "MATCH (x:Zzzzzz) RETURN x",
])
_record = st.tuples(
    st.dictionaries(st.sampled_from(["id", "note", "meta", "model"]),
                    st.one_of(st.integers(), any_name, st.lists(any_name, max_size=2)), max_size=3),
    _record_queries,
    st.integers(0, 3),  # where the query member stands among the others
    st.booleans(),  # written in ASCII
    st.sampled_from(["\n", "\r\n"]),
)


@settings(max_examples=80, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(records=st.lists(_record, max_size=10))
def test_fix_changes_only_the_query_string_of_each_jsonl_record(tmp_path_factory, records):
    from graphvet._cli import main

    folder = tmp_path_factory.mktemp("jsonl")
    schema = folder / "schema.json"
    schema.write_text(_CLI_SCHEMA.to_json())
    vet = Graphvet(_CLI_SCHEMA, dialect="neo4j")
    lines, expected = [], []
    for others, query, at, ascii_only, end in records:
        members = list(others.items())
        members.insert(min(at, len(members)), ("query", query))
        line = json.dumps(dict(members), ensure_ascii=ascii_only) + end
        # What the rounds of the fix reach, spelt as the record spells its strings;
        # inside the other strings a quote is escaped, so the member is found once.
        reached = vet._fix_rounds(query)[-1][0]
        member = f'"query": {json.dumps(query, ensure_ascii=ascii_only)}'
        assert line.count(member) == 1
        lines.append(line)
        expected.append(line.replace(member, f'"query": {json.dumps(reached, ensure_ascii=ascii_only)}'))
    path = folder / "q.jsonl"
    path.write_bytes("".join(lines).encode())
    main(["check", str(path), "--schema", str(schema), "--fix"], stdout=io.StringIO(), stderr=io.StringIO())
    assert path.read_bytes().decode() == "".join(expected)
