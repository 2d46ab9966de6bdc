"""Hostile inputs at every public entry.

Each input must give a result or the documented exception: never a crash,
a hang or unbounded memory. A crash takes the test process down (and so
fails the run); a hang is turned into a failure with a traceback by the
faulthandler watchdog below.
"""

import faulthandler
import itertools
import json
import string
import threading

import pytest

from graphvet import CypherGenerator, Graphvet, QueryInfo, Schema, ValidationResult, parse_query

N = 100_000  # nesting depth
MB10 = 10 * 1024 * 1024
PLANES = "".join(chr(plane * 0x10000 + 0x100) for plane in range(17))  # one character of every plane


@pytest.fixture(autouse=True)
def watchdog():
    # Generous: a case that needs minutes is stuck, not slow.
    faulthandler.dump_traceback_later(600, exit=True)
    yield
    faulthandler.cancel_dump_traceback_later()


@pytest.fixture(scope="module")
def gv():
    return Graphvet(Schema({"Person": ["name"], "AAA": []}, {"KNOWS": ("Person", "Person", [])}))


def _distinct_names(count):
    # Three-character names, none of them a keyword, each within three edits
    # of the label AAA: every one is an unknown label with its own fix.
    keywords = {"ALL", "AND", "ANY", "ASC", "END", "FOR", "NEW", "NOT", "SET", "XOR"}
    names = ("".join(t) for t in itertools.product(string.ascii_uppercase, string.ascii_letters, string.ascii_letters))
    return list(itertools.islice((n for n in names if n.upper() not in keywords and n != "AAA"), count))


# name -> (query, whether it parses; None where that depends on the parser's
# nesting limit, which is free to change)
QUERIES = {
    "empty": ("", False),
    "whitespace only": (" \t\r\n  ", False),
    "nul alone": ("\x00", False),
    "nul between clauses": ("MATCH (n:Person)\x00 RETURN n", False),
    "nul in a quoted label": ("MATCH (n:`Per\x00son`) RETURN n", True),
    "nul in a string": ("RETURN 'a\x00b'", True),
    "lone cr as whitespace": ("MATCH (n:Person)\rRETURN n\r", True),
    "lone cr before an error": ("MATCH (n:Person)\r\rRETURN n n", False),
    "unterminated single-quoted string": ("RETURN 'abc", False),
    "unterminated double-quoted string": ('RETURN "abc', False),
    "unterminated block comment": ("RETURN 1 /* abc", False),
    "unterminated backtick name": ("MATCH (n:`Person) RETURN n", False),
    "every plane in strings and names": (f"MATCH (n:`{PLANES}`) RETURN '{PLANES}' AS `{PLANES}`", True),
    "every plane unquoted": (f"RETURN {PLANES}", False),
    "10 MB string literal": ("RETURN '" + "x" * MB10 + "'", True),
    "10 MB of comments": ("RETURN 1 " + "/* c */ " * (MB10 // 8), True),
    "10 MB identifier": ("RETURN " + "a" * MB10, True),
    "10 MB quoted label": ("MATCH (n:`" + "é" * (MB10 // 2) + "`) RETURN n", True),
    "error after 10 MB of spaces": ("RETURN 1" + " " * MB10 + "1", False),
    "error after a million lines": ("\n" * 1_000_000 + "RETURN 1 1", False),
    "deep parentheses": ("RETURN " + "(" * N + "1" + ")" * N, None),
    "deep parentheses unclosed": ("RETURN " + "(" * N, False),
    "deep lists": ("RETURN " + "[" * N + "]" * N, None),
    "deep maps": ("RETURN " + "{a:" * N + "1" + "}" * N, None),
    "deep list comprehensions": ("RETURN " + "[x IN " * N + "[1]" + "]" * N, None),
    "deep CALL subqueries": ("CALL { " * N + "RETURN 1 AS x" + " }" * N + " RETURN x", None),
    "deep COUNT subqueries": ("RETURN " + "COUNT { " * N + "MATCH (n) RETURN n" + " }" * N, False),
    "deep NOT": ("RETURN " + "NOT " * N + "true", None),
    "long property chain": ("MATCH (n:Person) RETURN n" + ".a" * N, None),
    "long flat sum": ("RETURN " + " + ".join(["1"] * N), None),
    # unterminated nesting below the guard's depth: work that once doubled per level
    "unterminated subscripts": ("RETURN " + "a[" * 60, False),
    "unterminated lists of parentheses": ("RETURN " + "[(a)" * 60, False),
    "unterminated lists and subscripts": ("RETURN " + "[a[" * 40, False),
    "unterminated COUNT subqueries": ("MATCH (n) WHERE " + "COUNT { MATCH (m) WHERE " * 40, False),
    "unterminated CASE and subscripts": ("RETURN " + "CASE WHEN a[" * 40, False),
    "unterminated comprehensions and subscripts": ("RETURN " + "[x IN a[" * 40, False),
    "closed list comprehensions": ("RETURN " + "[x IN " * 60 + "[1]" + " | x]" * 60, True),
    # work that once grew with the square of the input
    "100,000 distinct labels on one node": ("MATCH (n" + "".join(f":L{i}" for i in range(N)) + ") RETURN n", True),
    "100,000 distinct relationship types": (
        "MATCH (a)-[r" + "".join(f"|T{i}" if i else f":T{i}" for i in range(N)) + "]->(b) RETURN r",
        True,
    ),
    "one label repeated against many keys": (
        "MATCH (n" + ":Person" * 5000 + " {" + ", ".join(f"k{i}: 1" for i in range(5000)) + "}) RETURN n",
        True,
    ),
    "40,000 distinct fixes": ("MATCH (n" + "".join(":" + x for x in _distinct_names(40_000)) + ") RETURN n", True),
}


# Forms of the "neo4j" dialect, nested or repeated.
NEO4J_QUERIES = {
    "deep pattern predicates in parentheses": ("RETURN " + "(" * N + "(a)-->(b)" + ")" * N, None),
    "deep COUNT short forms": ("RETURN " + "COUNT { (a)-->(b) WHERE " * N + "true" + " }" * N, None),
    "deep EXISTS subqueries": ("RETURN " + "EXISTS { MATCH (a) WHERE " * N + "true" + " }" * N, None),
    "deep map projections": ("RETURN " + "n {k: " * N + "1" + "}" * N, None),
    "deep list types": ("RETURN x IS :: " + "LIST<" * N + "INTEGER" + ">" * N, None),
    "100,000 label predicates": ("MATCH (n) WHERE n" + ":A" * N + " RETURN n", True),
    "100,000 quantified relationships": ("MATCH (a)" + "-[:KNOWS]->{1,2}(b)" * N + " RETURN a", True),
    "keywords as names, 100,000 times": ("RETURN " + ", ".join(["count.end"] * N), True),
}


@pytest.mark.parametrize(
    ("dialect", "name"), [("core", n) for n in QUERIES] + [("neo4j", n) for n in {**QUERIES, **NEO4J_QUERIES}]
)
def test_validate_and_parse_query_answer(dialect, name):
    query, parses = {**QUERIES, **NEO4J_QUERIES}[name]
    gv = Graphvet(Schema({"Person": ["name"], "AAA": []}, {"KNOWS": ("Person", "Person", [])}), dialect=dialect)
    r = gv.validate(query)
    assert isinstance(r, ValidationResult)
    assert r.is_valid == (r.errors == [])
    info = parse_query(query, dialect=dialect)
    assert isinstance(info, QueryInfo)
    assert info.is_valid == (r.syntax_errors == [])
    if parses is not None:
        assert info.is_valid == parses
    if r.syntax_errors:
        (d,) = r.diagnostics
        assert d.code == "E101" and r.errors == r.syntax_errors == [d.message]
        assert r.fixed_query is None
        (message,) = info.errors
        assert message.startswith("Parse error: ")


def test_specific_outcomes(gv):
    # a name quoted with a NUL inside is an ordinary (unknown) label
    r = gv.validate("MATCH (n:`Per\x00son`) RETURN n")
    assert r.errors == ["Unknown node label: :`Per\x00son`, did you mean :`Person`?"]
    # one label per distinct name, however many
    r = gv.validate(QUERIES["100,000 distinct labels on one node"][0])
    assert len(r.errors) == N
    # a label written 5,000 times is still one label: one finding per key
    r = gv.validate(QUERIES["one label repeated against many keys"][0])
    assert len(r.errors) == 5000
    # thousands of distinct fixes over a long query: every error keeps its
    # suggestion, and the combined fix (one pass over the query) is built
    r = gv.validate(QUERIES["40,000 distinct fixes"][0])
    assert len(r.errors) == 40_000
    assert all(d.suggestion_replacement == ":AAA" for d in r.diagnostics)
    assert r.fixed_query == "MATCH (n" + ":AAA" * 40_000 + ") RETURN n"
    # CR alone separates like any whitespace and is kept in the report
    assert gv.validate("MATCH (n:Person)\rRETURN n").is_valid


def test_validate_batch_on_worker_threads(gv):
    names = list(QUERIES)
    queries = [QUERIES[n][0] for n in names]
    expected = [gv.validate(q).to_json() for q in queries]
    failures = []

    def run():
        try:
            got = [r.to_json() for r in gv.validate_batch(queries)]
            if got != expected:
                failures.append([n for n, a, b in zip(names, got, expected) if a != b])
        except BaseException as e:  # noqa: BLE001 - reported below
            failures.append(e)

    threads = [threading.Thread(target=run) for _ in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []


LONE_SURROGATES = ["\ud800", "\udfff", "RETURN '\ud800'", "MATCH (n:`\udc00`) RETURN n"]


@pytest.mark.parametrize("text", LONE_SURROGATES)
def test_lone_surrogates_raise_the_documented_errors(gv, text):
    gen = CypherGenerator(Schema({}, {}), seed=1)
    calls = [
        (UnicodeEncodeError, lambda: gv.validate(text)),
        (UnicodeEncodeError, lambda: gv.validate_batch(["RETURN 1", text])),
        (UnicodeEncodeError, lambda: parse_query(text)),
        (UnicodeEncodeError, lambda: Schema({text: []}, {})),
        (UnicodeEncodeError, lambda: Schema({}, {text: ("A", "B", [])})),
        (UnicodeEncodeError, lambda: Schema.from_json(text)),
        (UnicodeEncodeError, lambda: Schema.from_dict({"nodes": {text: []}, "relationships": {}})),
        (UnicodeEncodeError, lambda: gen.generate(text)),
        (UnicodeEncodeError, lambda: gen.generate_batch(text, 2)),
        # a property list or endpoint that fails to convert is reported as a shape error
        (TypeError, lambda: Schema({"A": [text]}, {})),
        (TypeError, lambda: Schema({}, {"R": (text, "B", [])})),
    ]
    for error, call in calls:
        with pytest.raises(error):
            call()
    # nothing is left half-done
    assert gv.validate_batch(["MATCH (n:Person) RETURN n"])[0].is_valid


SCHEMA_NAMES = ["", " ", "\x00", "a\x00b", "\r", "`", "a`b", "My Label", "Order", PLANES, "\U0010ffff", "x" * (MB10 // 10)]


@pytest.mark.parametrize("name", SCHEMA_NAMES, ids=lambda n: repr(n[:12]))
def test_hostile_schema_names(name):
    schema = Schema({name: [name], "Person": ["name"]}, {name: (name, name, [name])})
    assert schema.node_labels() == sorted([name, "Person"], key=lambda s: s.encode())
    again = Schema.from_json(schema.to_json())
    assert again.to_dict() == schema.to_dict()
    # Names are rendered verbatim but for their control characters, which are escaped.
    shown = name.replace("\x00", "\\x00").replace("\r", "\\x0d")
    for text in (schema.to_prompt(), schema.to_markdown(), schema.to_cypher_context()):
        assert isinstance(text, str) and shown in text

    gv = Graphvet(schema)
    r = gv.validate("MATCH (n:Persn)-[:X]->(m:Person) RETURN n.nmae")
    assert not r.is_valid and len(r.errors) == 2
    if "`" not in name:
        # a name can always be written quoted, and then it matches
        quoted = f"MATCH (n:`{name}`)-[r:`{name}` {{`{name}`: 1}}]->(m:`{name}`) RETURN n.`{name}`, r.`{name}`"
        assert gv.validate(quoted).errors == []

    gen = CypherGenerator(schema, seed=7)
    for query_type in CypherGenerator.supported_types():
        assert isinstance(gen.generate(query_type), str)


def test_many_endpoint_pairs():
    # Repeats are found through a hash, the labels of a node through a set:
    # nothing here is quadratic in the pairs or the labels.
    count = 100_000
    triples = [(f"S{i}", "T", []) for i in range(count)] * 2
    nodes: dict[str, list[str]] = {f"S{i}": [] for i in range(count)}
    schema = Schema(nodes | {"T": [], "X": []}, {"R": triples})
    assert len(schema.rel_endpoint_pairs("R")) == count
    again = Schema.from_json(schema.to_json())
    assert again.rel_endpoint_pairs("R") == schema.rel_endpoint_pairs("R")
    assert len(schema.merge(again).rel_endpoint_pairs("R")) == count
    assert len(schema.to_dict()["relationships"]["R"]) == count
    many_labels = ":".join(f"S{i}" for i in range(0, count, 7))
    gv = Graphvet(schema)
    assert gv.validate(f"MATCH (a:{many_labels})-[:R]->(t:T) RETURN a").is_valid
    wrong = gv.validate("MATCH (x:X)-[:R]->(t:T) " * 1000 + "RETURN 1")
    assert [d.code for d in wrong.diagnostics].count("E401") == 1000
    assert max(len(d.message) for d in wrong.diagnostics) < 1000


HOSTILE_JSON = [
    "",
    " ",
    "\r",
    "\x00",
    '"abc',
    '{"nodes',
    '{"nodes":{"\x00":[]},"relationships":{}}',
    '{"nodes":{"\\ud800":[]},"relationships":{}}',
    '{"nodes":{"\\udc00":[]},"relationships":{}}',
    '{"nodes":{},"relationships":{}}\x00',
    "[" * N,
    "[" * N + "]" * N,
    '{"a":' * N,
    "{" * N,
    '{"nodes":{"A":["' + "x" * MB10,
    '{"x":' + "[" * MB10,
]


@pytest.mark.parametrize("text", HOSTILE_JSON, ids=lambda t: repr(t[:24]))
def test_hostile_schema_json_raises_value_error(text):
    with pytest.raises(ValueError, match="^Invalid Schema JSON: "):
        Schema.from_json(text)


def test_schema_json_with_odd_but_legal_text():
    text = json.dumps({"nodes": {"\x00": ["\r"], PLANES: []}, "relationships": {}})
    assert Schema.from_json(text).node_labels() == ["\x00", PLANES]
    big = json.dumps({"nodes": {"A": ["x" * MB10]}, "relationships": {}})
    assert Schema.from_json(big).node_properties("A") == ["x" * MB10]


@pytest.mark.parametrize("query_type", ["", " ", "\r", "\x00", "match_return\x00", "x" * MB10])
def test_generator_refuses_hostile_query_types(query_type):
    gen = CypherGenerator(Schema({"Person": ["name"]}, {}), seed=1)
    for call in (lambda: gen.generate(query_type), lambda: gen.generate_batch(query_type, 3)):
        with pytest.raises(ValueError, match="^Generator error: Unknown query type: "):
            call()
    assert gen.generate_batch(query_type, 0) == []


@pytest.mark.parametrize("n, error", [(-1, OverflowError), (2**64, OverflowError), (2**62, MemoryError)])
def test_generator_batch_counts_out_of_reach(n, error):
    gen = CypherGenerator(Schema({"Person": ["name"]}, {}), seed=1)
    with pytest.raises(error):
        gen.generate_batch("match_return", n)
    assert len(gen.generate_batch("match_return", 2)) == 2
