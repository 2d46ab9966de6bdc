"""Graphvet, ValidationResult and ValidationDiagnostic as Python sees them."""

import json
import os
import pickle
import threading

import pytest

from graphvet import Graphvet, Schema, ValidationDiagnostic, ValidationResult


@pytest.fixture(scope="module")
def schema():
    return Schema(
        {"Person": ["name", "age"], "Movie": ["title", "released"]},
        {"ACTED_IN": ("Person", "Movie", ["roles"]), "DIRECTED": ("Person", "Movie", [])},
    )


@pytest.fixture(scope="module")
def gv(schema):
    return Graphvet(schema)


VALID = "MATCH (p:Person)-[:ACTED_IN]->(m:Movie) RETURN p.name, m.title"
TYPO_TWICE = "MATCH (a:Persn) MATCH (b:Persn) RETURN a, b"
SYNTAX = "MATCH (n:Person RETURN n"

EMPTY_JSON = (
    '{"diagnostics":[],"errors":[],"fixed_query":null,"is_valid":true,'
    '"semantic_errors":[],"syntax_errors":[],"warnings":[]}'
)

DIAG_KEYS = [
    "code",
    "code_name",
    "severity",
    "message",
    "suggestion_original",
    "suggestion_replacement",
    "suggestion_description",
    "position_line",
    "position_col",
]


# ------------------------------------------------------------------ Graphvet


def test_construction_repr_and_schema_copy(schema):
    gv = Graphvet(schema)
    assert repr(gv) == "Graphvet()"
    assert repr(Graphvet(schema=Schema({}, {}))) == "Graphvet()"
    first, second = gv.schema, gv.schema
    assert isinstance(first, Schema)
    assert first is not second and first is not schema
    assert first.to_dict() == schema.to_dict() == second.to_dict()


@pytest.mark.parametrize(
    ("call", "message"),
    [
        (lambda: Graphvet([]), "argument 'schema': 'list' object cannot be cast as 'Schema'"),
        (lambda: Graphvet(), "Graphvet.__new__() missing 1 required positional argument: 'schema'"),
    ],
)
def test_constructor_argument_errors(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message


ORDERS = Schema(
    {"Order": ["id"], "Product": ["name"], "Person": ["name"]},
    {"ORDERS": ("Order", "Product", ["qty"]), "LIKES": ("Person", "Product", [])},
)


@pytest.mark.parametrize(
    ("query", "fixed"),
    [
        ("MATCH (p:Product)-[:ORDERS]->(o:Order) RETURN p", "MATCH (p:Product)<-[:ORDERS]-(o:Order) RETURN p"),
        # str indices: the edits land right after a multi-byte character
        ("MATCH (p:Product {name: 'é'})-[:ORDERS]->(o:Order) RETURN p",
         "MATCH (p:Product {name: 'é'})<-[:ORDERS]-(o:Order) RETURN p"),
        ("MATCH (o:Order)<-[:ORDERS*2]-(p:Product) RETURN o", "MATCH (o:Order)-[:ORDERS*2]->(p:Product) RETURN o"),
        ("MATCH (p:Person)-[:ORDERS]->(o:Order) RETURN p", None),  # fits neither way
    ],
)
def test_fix_direction_is_opt_in(query, fixed):
    default = Graphvet(ORDERS).validate(query)
    result = Graphvet(ORDERS, fix_direction=True).validate(query)
    assert result.errors == default.errors and default.fixed_query is None
    e401 = [d for d in result.diagnostics if d.code == "E401"]
    assert e401 and all(d.suggestion_original is None for d in default.diagnostics)
    assert result.fixed_query == fixed
    if fixed is None:
        assert all(d.suggestion_replacement is None for d in e401)
    else:
        assert all(d.suggestion_description == f"Reverse the arrow: {d.suggestion_replacement}" for d in e401)
        assert query.replace(e401[0].suggestion_original, e401[0].suggestion_replacement) == fixed
        assert Graphvet(ORDERS, fix_direction=True).validate(fixed).is_valid
    assert Graphvet(ORDERS, fix_direction=False).validate(query).to_dict() == default.to_dict()


def test_fix_direction_argument():
    assert repr(Graphvet(ORDERS, fix_direction=True)) == "Graphvet(fix_direction=True)"
    assert repr(Graphvet(ORDERS, fix_direction=False)) == "Graphvet()"
    with pytest.raises(TypeError, match="takes 1 positional"):
        Graphvet(ORDERS, True)
    with pytest.raises(TypeError, match="argument 'fix_direction': 'int' object cannot be cast as 'bool'"):
        Graphvet(ORDERS, fix_direction=1)


def test_method_docstrings_and_signatures():
    assert Graphvet.validate.__text_signature__ == "($self, query)"
    assert Graphvet.correct.__text_signature__ == "($self, query, *, max_rounds=8)"
    assert Graphvet.correct.__doc__.startswith(
        "Validate *query* and repeat its automatic fix until nothing fixable is left.\n\n")
    assert Graphvet.validate_batch.__text_signature__ == "($self, queries)"
    doc = Graphvet.validate_batch.__doc__
    assert doc.startswith("Validate multiple queries at once and return one ``ValidationResult`` per query.\n\n")
    assert len(doc.split("\n\n", 1)[1].splitlines()) == 3
    assert Graphvet.schema.__doc__ == "The schema this validator was constructed with."
    assert ValidationResult.to_dict.__doc__ == "Return the result as a plain Python dict."
    assert ValidationResult.to_json.__doc__ == "Return the result as a compact JSON string."
    assert ValidationResult.warnings.__doc__ == (
        "Advisory warnings (not errors \u2014 query still runs, but may be slow or incorrect)."
    )
    assert ValidationDiagnostic.to_dict.__text_signature__ == "($self)"
    assert ValidationDiagnostic.code.__doc__ == 'Short error code (e.g. "E201").'
    assert ValidationDiagnostic.position_col.__doc__ == "1-based column number (parse errors only), or None."


# ------------------------------------------------------------------- correct

EVERY_ERROR_FIXED = "\nEvery error has an automatic fix."


@pytest.mark.parametrize(
    ("query", "max_rounds", "fixed"),
    [
        # the key is checked once the label is known: a second round
        ("MATCH (p:Persn) RETURN p.nam", 8, "MATCH (p:Person) RETURN p.name"),
        ("MATCH (p:Persn) RETURN p.nam", 2, "MATCH (p:Person) RETURN p.name"),
        ("MATCH (p:Persn) RETURN p.nam", 1, None),
        # the second round finds a key without a fix
        ("MATCH (p:Persn) RETURN p.salary", 8, None),
        (TYPO_TWICE, 1, "MATCH (a:Person) MATCH (b:Person) RETURN a, b"),
        ("MATCH (a:Persn) RETURN x", 8, None),
        (VALID, 8, None),
        (SYNTAX, 8, None),
        # spans count characters of the query as written, not of a later round
        ("MATCH (p:Persn {name: 'Zoë 🎬'}) RETURN p.nam", 8, "MATCH (p:Person {name: 'Zoë 🎬'}) RETURN p.name"),
    ],
)
def test_correct_repeats_the_fix_and_reports_the_querys_own_findings(gv, query, max_rounds, fixed):
    result = gv.correct(query, max_rounds=max_rounds)
    plain = gv.validate(query)
    assert result.fixed_query == fixed
    assert result.is_valid == plain.is_valid and result.errors == plain.errors
    assert [(d.to_dict(), d.span) for d in result.diagnostics] == [(d.to_dict(), d.span) for d in plain.diagnostics]
    for d in result.diagnostics:
        if d.span is not None:
            assert query[d.span[0]:d.span[1]] in d.message
    if fixed is not None:
        assert gv.validate(fixed).is_valid
    assert result.to_prompt().endswith(EVERY_ERROR_FIXED) == (fixed is not None)
    # The result pickles with what its prompt says.
    copied = pickle.loads(pickle.dumps(result))
    assert copied.fixed_query == fixed and copied.to_prompt() == result.to_prompt()


def test_validate_keeps_one_round_and_its_prompt_follows_the_repeated_fix(gv):
    # One round's fix is not clean, the repeated fix is: the line is there.
    first = gv.validate("MATCH (p:Persn) RETURN p.nam")
    assert first.fixed_query == "MATCH (p:Person) RETURN p.nam"
    assert first.to_prompt().endswith(EVERY_ERROR_FIXED)
    # The repeated fix ends on a key without a fix: the prompt lists the
    # label's fix and promises nothing more.
    stuck = gv.validate("MATCH (p:Persn) RETURN p.salary")
    assert stuck.fixed_query == "MATCH (p:Person) RETURN p.salary"
    assert stuck.to_prompt() == (
        "The query has 1 error:\n- E201 UnknownNodeLabel: Unknown node label: :Persn, did you mean :Person? "
        "(fix: Replace :Persn with :Person)"
    )
    assert stuck.to_dict() == gv.correct("MATCH (p:Persn) RETURN p.salary").to_dict() | {"fixed_query": stuck.fixed_query}
    # validate_batch agrees.
    queries = ["MATCH (p:Persn) RETURN p.nam", "MATCH (p:Persn) RETURN p.salary"]
    assert [r.to_prompt() for r in gv.validate_batch(queries)] == [first.to_prompt(), stuck.to_prompt()]


@pytest.mark.parametrize(
    ("call", "error", "message"),
    [
        (lambda gv: gv.validate(1), TypeError, "argument 'query': 'int' object cannot be cast as 'str'"),
        (lambda gv: gv.validate(), TypeError, "Graphvet.validate() missing 1 required positional argument: 'query'"),
        (lambda gv: gv.validate("a", "b"), TypeError, None),
        (lambda gv: gv.validate(q="a"), TypeError, "Graphvet.validate() got an unexpected keyword argument 'q'"),
        (lambda gv: gv.validate("\ud800"), UnicodeEncodeError, None),
        (lambda gv: gv.validate_batch(5), TypeError, "argument 'queries': 'int' object cannot be cast as 'Sequence'"),
        (lambda gv: gv.validate_batch(["RETURN 1", 2]), TypeError, "argument 'queries': 'int' object cannot be cast as 'str'"),
        (lambda gv: gv.validate_batch({"RETURN 1"}), TypeError, "argument 'queries': 'set' object cannot be cast as 'Sequence'"),
        (lambda gv: gv.correct("RETURN 1", max_rounds=0), ValueError, "max_rounds must be at least 1, not 0"),
        (lambda gv: gv.correct("RETURN 1", max_rounds=-(2**70)), ValueError,
         f"max_rounds must be at least 1, not {-(2**70)}"),
        (lambda gv: gv.correct("RETURN 1", max_rounds=True), TypeError,
         "argument 'max_rounds': 'bool' object cannot be cast as 'int'"),
        (lambda gv: gv.correct("RETURN 1", max_rounds=2.0), TypeError,
         "argument 'max_rounds': 'float' object cannot be cast as 'int'"),
        (lambda gv: gv.correct("RETURN 1", 2), TypeError, "Graphvet.correct() takes 1 positional arguments but 2 were given"),
        (lambda gv: gv.correct(None), TypeError, "argument 'query': 'NoneType' object cannot be cast as 'str'"),
    ],
)
def test_argument_errors(gv, call, error, message):
    with pytest.raises(error) as info:
        call(gv)
    if message is not None:
        assert str(info.value) == message


def test_batch_refuses_a_str_before_validating_anything(gv):
    with pytest.raises(TypeError) as info:
        gv.validate_batch("MATCH (n) RETURN n")
    assert str(info.value).startswith("argument 'queries': ")

    # An item of the wrong type late in the sequence stops the call before
    # any query runs: the sequence is read to its end first.
    seen = []

    class Recording(list):
        def __iter__(self):
            for item in list.__iter__(self):
                seen.append(item)
                yield item

    with pytest.raises(TypeError):
        gv.validate_batch(Recording(["RETURN 1", "RETURN 2", None]))
    assert seen == ["RETURN 1", "RETURN 2", None]


# ----------------------------------------------------------- ValidationResult


def test_valid_query(gv):
    r = gv.validate(VALID)
    assert r.is_valid is True
    assert (r.errors, r.syntax_errors, r.semantic_errors, r.warnings, r.diagnostics) == ([], [], [], [], [])
    assert r.fixed_query is None
    assert repr(r) == "ValidationResult(is_valid=true, errors=[])"
    assert r.to_json() == EMPTY_JSON
    assert r.to_dict() == {
        "is_valid": True,
        "errors": [],
        "syntax_errors": [],
        "semantic_errors": [],
        "warnings": [],
        "fixed_query": None,
        "diagnostics": [],
    }
    assert list(r.to_dict()) == [
        "is_valid", "errors", "syntax_errors", "semantic_errors", "warnings", "fixed_query", "diagnostics"
    ]


def test_label_typo_twice_gives_two_errors_and_one_fix(gv):
    r = gv.validate(TYPO_TWICE)
    assert not r.is_valid
    msg = "Unknown node label: :Persn, did you mean :Person?"
    assert r.errors == r.semantic_errors == [msg, msg]
    assert r.syntax_errors == [] and r.warnings == []
    assert r.fixed_query == "MATCH (a:Person) MATCH (b:Person) RETURN a, b"
    assert gv.validate(r.fixed_query).is_valid
    assert repr(r) == f'ValidationResult(is_valid=false, errors=["{msg}", "{msg}"])'

    d = r.diagnostics[0]
    assert isinstance(d, ValidationDiagnostic)
    assert (d.code, d.code_name, d.severity, d.message) == ("E201", "UnknownNodeLabel", "error", msg)
    assert (d.suggestion_original, d.suggestion_replacement) == (":Persn", ":Person")
    assert isinstance(d.suggestion_description, str) and d.suggestion_description
    assert d.position_line is None and d.position_col is None
    assert repr(d) == f"ValidationDiagnostic(code='E201', severity='error', message='{msg}', suggestion=':Person')"

    expected = {
        "code": "E201",
        "code_name": "UnknownNodeLabel",
        "severity": "error",
        "message": msg,
        "suggestion_original": ":Persn",
        "suggestion_replacement": ":Person",
        "suggestion_description": d.suggestion_description,
        "position_line": None,
        "position_col": None,
    }
    assert list(d.to_dict()) == DIAG_KEYS
    assert d.to_dict() == expected
    assert r.to_dict()["diagnostics"] == [expected, expected]

    dumped = json.loads(r.to_json())
    assert list(dumped["diagnostics"][0]) == [
        "code", "code_name", "message", "severity",
        "suggestion_description", "suggestion_original", "suggestion_replacement",
    ]
    assert dumped["fixed_query"] == r.fixed_query


def test_backtick_quoted_names_match_the_schema_and_fixes_quote_them():
    gv = Graphvet(
        Schema(
            {"Person": ["name", "first name"], "My Label": [], "Order": ["total"]},
            {"ACTED IN": ("Person", "My Label", ["since"])},
        )
    )
    clean = "MATCH (p:`Person`)-[r:`ACTED IN` {`since`: 1}]->(o:`My Label`) RETURN p.`first name`, r.since, o"
    r = gv.validate(clean)
    assert r.is_valid and r.diagnostics == [], r.errors

    r = gv.validate("MATCH (p:Person)-[:ACTEDIN]->(o:MyLabel) RETURN p.firstname")
    assert r.errors == [
        "Unknown relationship type: :ACTEDIN, did you mean :`ACTED IN`?",
        "Unknown node label: :MyLabel, did you mean :`My Label`?",
        "Unknown property 'firstname' on variable 'p' with label :Person, did you mean .`first name`?",
    ]
    assert r.fixed_query == "MATCH (p:Person)-[:`ACTED IN`]->(o:`My Label`) RETURN p.`first name`"
    assert gv.validate(r.fixed_query).is_valid

    (d,) = gv.validate("MATCH (o:`Ordr`) RETURN o").diagnostics
    assert (d.suggestion_original, d.suggestion_replacement) == (":`Ordr`", ":`Order`")


def test_syntax_error(gv):
    r = gv.validate(SYNTAX)
    assert not r.is_valid
    assert len(r.errors) == 1 and r.errors == r.syntax_errors
    assert r.semantic_errors == [] and r.fixed_query is None
    report = r.errors[0]
    assert "\n" in report
    assert repr(r) == "ValidationResult(is_valid=false, errors=[" + json.dumps(report) + "])"

    (d,) = r.diagnostics
    assert (d.code, d.code_name, d.severity, d.message) == ("E101", "ParseError", "error", report)
    assert (d.position_line, d.position_col) == (1, 17)
    assert d.suggestion_replacement is None
    assert repr(d) == f"ValidationDiagnostic(code='E101', severity='error', message='{report}')"
    obj = json.loads(r.to_json())["diagnostics"][0]
    assert list(obj) == ["code", "code_name", "message", "position_col", "position_line", "severity"]
    assert (obj["position_line"], obj["position_col"]) == (1, 17)


@pytest.mark.parametrize(
    ("query", "after", "note"),
    [
        # Under an unknown key, the keys the label or type has; under an endpoint finding, the type's pairs.
        ("MATCH (p:Person) RETURN p.nme", "- E303 ", "keys of :Person: age, name"),
        ("MATCH (:Person {nam: 'x'}) RETURN 1", "- E301 ", "keys of :Person: age, name"),
        ("MATCH ()-[r:DIRECTED]->() RETURN r.year", "- E304 ", "keys of :DIRECTED: (none)"),
        ("MATCH (m:Movie)-[:ACTED_IN]->(p:Person) RETURN p", "- E401 ", "endpoints of :ACTED_IN: (Person)-->(Movie)"),
        # A syntax error under "core" in what the "neo4j" dialect reads.
        ("MATCH (p:Person) RETURN p.name AS count", "    = expected ",
         'hint: this query is valid Neo4j Cypher; the "neo4j" dialect accepts it'),
    ],
)
def test_prompt_notes_what_a_model_needs_to_repair_the_query(gv, query, after, note):
    result = gv.validate(query)
    lines = result.to_prompt().splitlines()
    at = lines.index(f"  {note}")
    assert lines[at - 1].startswith(after)
    assert sum(line.strip() == note for line in lines) == 1
    # Only the prompt carries it: not the messages, the dict or the JSON form.
    assert note not in json.dumps(result.to_dict()) and note not in result.to_json()
    # The command line's hint starts the same way.
    if note.startswith("hint:"):
        from graphvet._cli import HINT_NEO4J

        assert HINT_NEO4J.strip().split(";")[0] == note.split(";")[0]


@pytest.mark.parametrize(
    ("raw", "escaped"),
    [("\x1b[31m", "\\x1b[31m"), ("\x1b]0;title\x07", "\\x1b]0;title\\x07"), ("\x00", "\\x00"),
     ("\b", "\\x08"), ("\u202e", "\\u202e"), ("\u2028", "\\u2028")],
)
def test_control_characters_from_the_query_are_escaped(gv, raw, escaped):
    def controls(text):
        return [c for c in text if c not in "\n\t" and (ord(c) < 0x20 or 0x7F <= ord(c) <= 0x9F or c in "\u202e\u2028")]

    # In names that messages and fixes quote.
    r = gv.validate(f"MATCH (n:`Pers{raw}`) RETURN n.`na{raw}me`")
    assert [d.code for d in r.diagnostics] == ["E201"]
    assert escaped in r.to_prompt() and controls(r.to_prompt()) == []
    # In the line a syntax error shows: the position still counts characters,
    # and the caret stands under the failing character past the escape.
    r = gv.validate(f"MATCH (n:Person) WHERE n.name = '{raw}' RETURN n +")
    (d,) = r.diagnostics
    assert (d.code, d.position_line, d.position_col) == ("E101", 1, 46 + len(raw))
    for report in (d.message, r.to_prompt()):
        assert controls(report) == [], report
        lines = report.splitlines()
        (row,) = [i for i, line in enumerate(lines) if line.lstrip().startswith("1 | ")]
        assert escaped in lines[row]
        assert lines[row + 1].index("^") == len(lines[row])


def test_empty_query_reports_line_1_column_1(gv):
    (d,) = gv.validate("").diagnostics
    assert (d.code, d.position_line, d.position_col) == ("E101", 1, 1)


def test_warnings_only_and_unfixable_errors(gv):
    r = gv.validate("MATCH (n) RETURN n")
    assert r.is_valid and r.errors == [] and r.fixed_query is None
    (d,) = r.diagnostics
    assert (d.code, d.severity) == ("W201", "warning")
    assert r.warnings == [d.message]
    assert repr(d) == f"ValidationDiagnostic(code='W201', severity='warning', message='{d.message}')"
    assert len(json.loads(r.to_json())["diagnostics"][0]) == 4

    r = gv.validate("MATCH (a:Persn) RETURN x")
    assert [d.code for d in r.diagnostics] == ["E201", "E501"]
    assert r.fixed_query is None


def test_repr_escapes_and_json_keeps_text(gv):
    # A label with a zero-width space, a quote and a tab in its backticks.
    r = gv.validate('MATCH (n:`Pe\u200bo"p\tle`) RETURN n')
    assert not r.is_valid
    text = repr(r)
    assert "\\u{200b}" in text and '\\"' in text and "\\t" in text
    assert "\u200b" not in text and "\t" not in text
    loaded = json.loads(r.to_json())
    assert loaded["errors"] == r.errors
    assert "\u200b" in r.to_json()  # non-ASCII written as itself


def test_attributes_are_fresh_snapshots(gv):
    r = gv.validate(TYPO_TWICE)
    r.errors.append("x")
    r.diagnostics.clear()
    assert len(r.errors) == 2 and len(r.diagnostics) == 2
    assert r.diagnostics[0] is not r.diagnostics[0]
    with pytest.raises(AttributeError):
        r.is_valid = True
    with pytest.raises(TypeError):
        ValidationResult()
    with pytest.raises(TypeError):
        ValidationDiagnostic()


def test_diagnostics_outlive_their_result(gv):
    query = "MATCH (p:Person {`näme`: 1}) RETURN p.nme"
    diagnostics = gv.validate(query).diagnostics  # the result itself is gone at once
    filler = [gv.validate(TYPO_TWICE) for _ in range(50)]  # reuse freed memory
    assert [d.to_dict() for d in diagnostics] == [d.to_dict() for d in gv.validate(query).diagnostics]
    assert [d.span for d in diagnostics] == [(17, 23), (38, 41)] and len(filler) == 50


# ---------------------------------------------------------------- batches


def test_batch_order_and_shapes(gv):
    assert gv.validate_batch([]) == []
    first, second = gv.validate_batch(("MATCH (p:Person) RETURN p", "MATCH (p:Person RETURN p"))
    assert first.is_valid
    (d,) = second.diagnostics
    assert d.code == "E101" and d.position_line == 1

    queries = [VALID, TYPO_TWICE, SYNTAX, "", "MATCH (n) RETURN n", "RETURN 1"] * 50
    results = gv.validate_batch(queries)
    assert len(results) == len(queries)
    assert [r.to_json() for r in results] == [gv.validate(q).to_json() for q in queries]


class FreshStrings:
    """A sequence whose iteration makes new str objects that nothing else holds."""

    def __init__(self, n):
        self.n = n

    def __len__(self):
        return self.n

    def __getitem__(self, i):
        raise AssertionError("read by iteration only")

    def __iter__(self):
        for i in range(self.n):
            yield "".join(["MATCH (p:Person {`näme`: 'x", str(i), "'}) RETURN p.", "name" if i % 2 else "nme"])


def test_batch_keeps_the_query_texts_alive_while_it_runs(gv):
    results = gv.validate_batch(FreshStrings(400))
    assert [r.to_json() for r in results] == [gv.validate(q).to_json() for q in FreshStrings(400)]
    assert [len(r.errors) for r in results[:2]] == [2, 1]


def test_concurrent_validate_and_batch_equal_a_sequential_run(schema):
    validators = [Graphvet(schema), Graphvet(schema)]
    queries = [
        VALID,
        TYPO_TWICE,
        SYNTAX,
        "MATCH (p:Person {nme: 'x'}) RETURN p.agee",
        "MATCH (p:Person)-[r:ACTED_IN]->(m) RETURN r.rols, count(*)",
        "MATCH (n) RETURN n LIMIT 'x'",
        "UNWIND [1, 2] AS x RETURN x",
    ] * 40
    expected = [validators[0].validate(q).to_json() for q in queries]
    failures = []
    start = threading.Barrier(8)

    def run(k):
        try:
            start.wait()
            gv = validators[k % 2]
            for _ in range(3):
                if k % 2:
                    got = [r.to_json() for r in gv.validate_batch(queries)]
                else:
                    got = [gv.validate(q).to_json() for q in queries]
                if got != expected:
                    failures.append(k)
        except Exception as e:  # pragma: no cover - reported below
            failures.append(repr(e))

    threads = [threading.Thread(target=run, args=(k,)) for k in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []


def _resident_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * 4096


@pytest.mark.skipif(not os.path.exists("/proc/self/statm"), reason="needs /proc")
def test_memory_stays_flat_over_many_validations(gv):
    queries = [VALID, TYPO_TWICE, SYNTAX, "MATCH (n) RETURN n", "MATCH (p:Person) RETURN p.nme"] * 200

    def round_trip():
        for r in gv.validate_batch(queries):
            r.diagnostics, r.to_dict(), r.to_json(), repr(r)
        for q in queries:
            gv.validate(q).errors

    for _ in range(3):
        round_trip()
    before = _resident_bytes()
    for _ in range(15):  # 30,000 validations
        round_trip()
    grown = _resident_bytes() - before
    assert grown < 8 * 1024 * 1024, f"resident memory grew by {grown} bytes"


# ---------------------------------------------------------------- spans


@pytest.mark.parametrize(
    "query, fixed, spans",
    [
        # a longer label containing the misspelt one stays
        (
            "MATCH (a:Movi), (m:Movie) RETURN a, m",
            "MATCH (a:Movie), (m:Movie) RETURN a, m",
            [("E201", "Movi")],
        ),
        # a string literal and a longer key stay
        (
            'MATCH (p:Person) WHERE p.nam = "nam" RETURN p.name',
            'MATCH (p:Person) WHERE p.name = "nam" RETURN p.name',
            [("E303", "nam")],
        ),
        # comments naming the label stay
        (
            "MATCH (p:Persn) // not :Persn\nRETURN p /* Persn */",
            "MATCH (p:Person) // not :Persn\nRETURN p /* Persn */",
            [("E201", "Persn")],
        ),
        # non-ASCII text before the names: spans are str indices, not bytes
        (
            "MATCH (p:Person {name: 'Zoë ☃ 𝄞'})-[:ACTED_IM]->(m:Movie) RETURN p.nme, m.titel",
            "MATCH (p:Person {name: 'Zoë ☃ 𝄞'})-[:ACTED_IN]->(m:Movie) RETURN p.name, m.title",
            [("E211", "ACTED_IM"), ("E303", "nme"), ("E303", "titel")],
        ),
        # an unbound variable points at itself and blocks the fix
        ("MATCH (`ä`:Persn) RETURN `ghöst`", None, [("E201", "Persn"), ("E501", "`ghöst`")]),
    ],
)
def test_spans_point_at_the_names_and_the_fix_edits_only_there(gv, query, fixed, spans):
    r = gv.validate(query)
    assert r.fixed_query == fixed
    errors = [d for d in r.diagnostics if d.severity == "error"]
    assert [(d.code, query[d.span[0] : d.span[1]]) for d in errors] == spans
    if fixed is not None:
        assert gv.validate(fixed).is_valid
    # the span is no member of the dict or JSON forms
    assert all("span" not in d.to_dict() for d in r.diagnostics)
    assert all("span" not in obj for obj in json.loads(r.to_json())["diagnostics"])


def test_span_is_none_where_no_name_is_at_fault_and_batch_agrees(gv):
    assert gv.validate("MATCH (n) RETURN n").diagnostics[0].span is None
    assert gv.validate("MATCH (p:Person) RETURN p LIMIT 'x'").diagnostics[0].span is None
    assert gv.validate(SYNTAX).diagnostics[0].span is None
    query = "RETURN 'ü' + ghost"
    (batch,) = gv.validate_batch([query])
    assert batch.diagnostics[0].span == gv.validate(query).diagnostics[0].span == (13, 18)


class _Str(str):
    pass


def test_batch_spans_match_validate_when_ascii_and_other_text_alternate(gv):
    # Each query's spans are converted (or not) by its own text: a batch that
    # mixes ASCII queries with others (and str subclasses) must give every
    # result the spans validate gives it.
    queries = [
        "MATCH (p:Persn) RETURN p.nme",
        "MATCH (p:Person {name: 'Zoë ☃ 𝄞'}) RETURN p.nme",
        _Str("MATCH (`ä`:Persn) RETURN `ghöst`"),
        _Str("MATCH (p:Person) RETURN p.nme"),
        "RETURN 'ü' + ghost",
    ] * 40
    batch = gv.validate_batch(tuple(queries))
    expected = [[d.span for d in gv.validate(q).diagnostics] for q in queries]
    assert [[d.span for d in r.diagnostics] for r in batch] == expected
    # str indices where bytes and characters differ
    assert expected[1] == [(44, 47)] and expected[2] == [(11, 16), (25, 32)]


def test_endpoint_check_over_several_pairs():
    schema = Schema(
        {"Person": [], "Movie": [], "TVShow": [], "Genre": []},
        {"ACTED_IN": [("Person", "Movie", []), ("Person", "TVShow", [])]},
    )
    vet = Graphvet(schema)
    for query in (
        "MATCH (p:Person)-[:ACTED_IN]->(m:Movie) RETURN p",
        "MATCH (t:TVShow)<-[:ACTED_IN]-(p:Person) RETURN p",
    ):
        assert vet.validate(query).is_valid, query
    result = vet.validate("MATCH (m:Movie)-[:ACTED_IN]->(p:Person) RETURN p")
    assert [(d.code, d.message, d.suggestion_replacement) for d in result.diagnostics] == [
        ("E401", "Relationship :ACTED_IN expects source label :Person, but node has label(s): :Movie", None),
        ("E401", "Relationship :ACTED_IN expects target label :Movie or :TVShow, but node has label(s): :Person", None),
    ]
    assert result.fixed_query is None

