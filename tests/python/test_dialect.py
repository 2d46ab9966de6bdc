"""The dialect option of Graphvet and parse_query."""

import pytest

from graphvet import Graphvet, Schema, parse_query

NEO4J_ONLY = "MATCH (p:Person) WHERE p:Person AND count{(p)-[:ACTED_IN]->()} > 1 RETURN p.name AS count"


@pytest.fixture(scope="module")
def schema():
    return Schema(
        {"Person": ["name", "age"], "Movie": ["title", "released"]},
        {"ACTED_IN": ("Person", "Movie", ["roles"])},
    )


def test_default_is_core_and_neo4j_accepts_more(schema):
    assert not Graphvet(schema).validate(NEO4J_ONLY).is_valid
    assert Graphvet(schema, dialect="core").validate(NEO4J_ONLY).diagnostics[0].code == "E101"
    assert Graphvet(schema, dialect="neo4j").validate(NEO4J_ONLY).diagnostics == []
    assert not parse_query(NEO4J_ONLY).is_valid
    info = parse_query(NEO4J_ONLY, dialect="neo4j")
    assert (info.is_valid, info.labels_used, info.rel_types_used) == (True, ["Person"], ["ACTED_IN"])


@pytest.mark.parametrize("value", ["", "Neo4j", "NEO4J", "cypher", "core "])
def test_unknown_dialect_is_a_value_error_naming_the_accepted_ones(schema, value):
    message = f"dialect must be 'core' or 'neo4j', not {value!r}"
    with pytest.raises(ValueError) as err:
        Graphvet(schema, dialect=value)
    assert str(err.value) == message
    with pytest.raises(ValueError) as err:
        parse_query("RETURN 1", dialect=value)
    assert str(err.value) == message


@pytest.mark.parametrize(
    ("call", "message"),
    [
        (lambda s: Graphvet(s, dialect=None), "argument 'dialect': 'NoneType' object cannot be cast as 'str'"),
        (lambda s: parse_query("RETURN 1", dialect=b"neo4j"), "argument 'dialect': 'bytes' object cannot be cast as 'str'"),
        (lambda s: Graphvet(s, "neo4j"), "Graphvet.__new__() takes 1 positional arguments but 2 were given"),
        (lambda s: parse_query("RETURN 1", "neo4j"), "parse_query() takes 1 positional arguments but 2 were given"),
    ],
)
def test_dialect_is_a_keyword_only_str(schema, call, message):
    with pytest.raises(TypeError) as err:
        call(schema)
    assert str(err.value) == message


def test_findings_spans_and_fix_inside_the_new_forms(schema):
    vet = Graphvet(schema, dialect="neo4j")
    query = "MATCH (p:Person) WHERE p:Persn AND NOT (p)-[:ACTED]->(:Movi) RETURN p.nam AS end"
    result = vet.validate(query)
    assert [(d.code, query[d.span[0] : d.span[1]]) for d in result.diagnostics] == [
        ("E201", "Persn"),
        ("E211", "ACTED"),
        ("E201", "Movi"),
        ("E303", "nam"),
    ]
    fixed = "MATCH (p:Person) WHERE p:Person AND NOT (p)-[:ACTED_IN]->(:Movie) RETURN p.name AS end"
    assert result.fixed_query == fixed
    assert vet.validate(fixed).is_valid
    assert not Graphvet(schema).validate(fixed).is_valid  # valid only in the dialect it was checked in
    assert [r.to_json() for r in vet.validate_batch([query, fixed])] == [result.to_json(), vet.validate(fixed).to_json()]


def test_syntax_errors_under_neo4j_are_positioned_reports(schema):
    result = Graphvet(schema, dialect="neo4j").validate("MATCH (n)\nWHERE COUNT { (n)--() WHERE } RETURN n")
    (d,) = result.diagnostics
    assert (d.code, d.position_line, d.position_col) == ("E101", 2, 29)
    assert d.message.startswith(" --> 2:29\n")


@pytest.mark.parametrize(
    ("query", "at", "core_says", "neo4j_says"),
    [
        ("MATCH (p:Person-[:ACTED_IN]->(m) RETURN m", 16, "expected properties",
         "expected ')', a property map such as {key: value}, or WHERE"),
        ("MATCH (n) RETURN n.name n.age", 25,
         "expected EOI, union_clause, order_clause, skip_clause, limit_clause, or_kw, xor_kw, and_kw, comparison_op, "
         "or postfix_op",
         "expected an operator such as AND, OR or =; a clause such as ORDER BY, SKIP or LIMIT; or the end of the query"),
        ("MATCH (n:Person) RETURN count(n", 32, "expected or_kw, xor_kw, and_kw, comparison_op, or postfix_op",
         "expected ')' or an operator such as AND, OR or ="),
    ],
)
def test_neo4j_words_syntax_errors_for_people_where_core_names_rules(schema, query, at, core_says, neo4j_says):
    for dialect, says in (("core", core_says), ("neo4j", neo4j_says)):
        (d,) = Graphvet(schema, dialect=dialect).validate(query).diagnostics
        assert (d.code, d.position_line, d.position_col) == ("E101", 1, at)
        assert d.message.endswith(f"^---\n  |\n  = {says}")
        # parse_query reads the query the same way.
        assert parse_query(query, dialect=dialect).errors == [f"Parse error: {d.message}"]


@pytest.mark.parametrize(
    ("query", "codes"),
    [
        ("MATCH (p:Person) RETURN toUpper(1), p.name", [("E732", "ArgumentTypeMismatch")]),
        ("MATCH (p:Person) RETURN p.name, p.age + count(*)", [("E738", "AmbiguousAggregation")]),
        ("MATCH (p:Person) RETURN p.name SKIP -1", [("E741", "NegativePagination")]),
        ("MATCH (p:Person) RETURN p.name, p.age, count(*) AS n ORDER BY n LIMIT 3", []),
    ],
)
def test_neo4j_compile_time_value_rules_are_neo4j_only(schema, query, codes):
    neo4j = Graphvet(schema, dialect="neo4j").validate(query)
    assert [(d.code, d.code_name) for d in neo4j.diagnostics if d.code.startswith("E7")] == codes
    assert neo4j.is_valid == (not codes)
    assert Graphvet(schema).validate(query).is_valid


# Neo4j's own variable and clause rules: the code, its name, and the text the
# finding points at (str indices, so a name after non-ASCII text still lines up).
@pytest.mark.parametrize(
    ("query", "code", "code_name", "at"),
    [
        ("MATCH ()-[r]-() MATCH (r) RETURN r", "E701", "VariableTypeConflict", "r"),
        ("MATCH (`ä`) CREATE (`ä` {name: 'ö'})", "E702", "VariableAlreadyBound", "`ä`"),
        ("MATCH (a) RETURN size((a)-->()) AS n", "E703", "PatternExpressionInSize", "size((a)-->())"),
        ("RETURN 'é' AS a UNION RETURN 2 AS b", "E709", "DifferentColumnsInUnion", None),
        ("MATCH (a)-[r]->()-[r]->(a) RETURN r", "E714", "RelationshipUniquenessViolation", "r"),
        ("MATCH (n) WHERE (n)-[r]->() RETURN n", "E501", "UnboundVariable", "r"),
    ],
)
def test_neo4j_scope_rules_only_under_neo4j(schema, query, code, code_name, at):
    found = [d for d in Graphvet(schema, dialect="neo4j").validate(query).diagnostics if d.code == code]
    assert [(d.code_name, d.severity) for d in found] == [(code_name, "error")]
    if at is None:
        assert found[0].span is None
    else:
        assert found[0].span is not None
        start, end = found[0].span
        assert query[start:end] == at
    assert code not in [d.code for d in Graphvet(schema).validate(query).diagnostics]


def test_size_of_a_pattern_is_fixed_to_count(schema):
    r = Graphvet(schema, dialect="neo4j").validate(
        "MATCH (p:Person) WHERE size((p)-[:ACTED_IN]->(:Movie)) > 2 RETURN p.name AS name")
    assert r.fixed_query == "MATCH (p:Person) WHERE COUNT { (p)-[:ACTED_IN]->(:Movie) } > 2 RETURN p.name AS name"
    d = r.diagnostics[0]
    assert (d.suggestion_original, d.suggestion_replacement) == (
        "size((p)-[:ACTED_IN]->(:Movie))", "COUNT { (p)-[:ACTED_IN]->(:Movie) }")
