"""Today's Neo4j query syntax under the neo4j dialect: every construct parses,
and the checks reach the names written inside it."""

import pytest

from graphvet import Graphvet, Schema


@pytest.fixture(scope="module")
def vet():
    schema = Schema(
        {"Person": ["name", "age"], "Movie": ["title", "year"]},
        {"ACTED_IN": ("Person", "Movie", ["role"]), "KNOWS": ("Person", "Person", [])},
    )
    return Graphvet(schema, dialect="neo4j")


# Correct queries: no error (warnings aside).
VALID = [
    "EXPLAIN MATCH (p:Person) RETURN p.name",
    "PROFILE MATCH (p:Person) RETURN p.name",
    "CYPHER 25 MATCH (p:Person) RETURN p.name",
    "MATCH (p:Person) CALL (p) { MATCH (p)-[:ACTED_IN]->(m:Movie) RETURN count(m) AS c } RETURN p.name, c",
    "MATCH (p:Person) CALL (*) { RETURN p.name AS nm } RETURN nm",
    "MATCH (p:Person) CALL () { MATCH (m:Movie) RETURN count(m) AS c } RETURN p.name, c",
    "MATCH (p:Person) OPTIONAL CALL (p) { MATCH (p)-[:ACTED_IN]->(m:Movie) RETURN m } RETURN p.name, m.title",
    "UNWIND range(1, 10) AS i CALL (i) { CREATE (:Person {age: i}) } IN TRANSACTIONS OF 5 ROWS",
    "LOAD CSV WITH HEADERS FROM 'file:///people.csv' AS row MERGE (p:Person {name: row.name})",
    "LOAD CSV FROM 'file:///people.csv' AS row FIELDTERMINATOR ';' RETURN row[0]",
    "MATCH (n:Person) RETURN n.name ORDER BY n.name OFFSET 5 LIMIT 3",
    "MATCH (n:Person) FILTER n.age > 3 RETURN n.name",
    "MATCH (n:Person) ORDER BY n.age DESC LIMIT 1 RETURN n.name",
    "MATCH (n:Person) LET x = n.age + 1, y = x * 2 RETURN x, y",
    "MATCH (n:Person) SET n.age = 1 FINISH",
    "MATCH (n:Person) RETURN n.name AS name NEXT RETURN name",
    "WHEN $flag THEN RETURN 1 AS x ELSE RETURN 2 AS x",
    "MATCH ((a:Person)-[:KNOWS]->(b:Person)){1,3} RETURN a.name",
    "MATCH (a:Person) ((x:Person)-[:KNOWS]->(y:Person) WHERE x.age < y.age)+ (b:Person) RETURN a.name, b.name",
    "MATCH p = SHORTEST 2 (a:Person)-[:KNOWS]-+(b:Person) RETURN p",
    "MATCH p = ALL SHORTEST (a:Person)-[:KNOWS]-+(b:Person) RETURN p",
    "MATCH (n:Person|Movie) RETURN n",
    "MATCH (n) WHERE n:Person|Movie RETURN n",
    "MATCH (n:Person WHERE n.age > 3) RETURN n.name",
    "MATCH (n:Person)-[r:ACTED_IN WHERE r.role = 'x']->(m:Movie) RETURN n.name",
    "CALL db.labels() YIELD label WHERE label STARTS WITH 'P' RETURN label",
    "RETURN 'a' IS NORMALIZED AS x",
    "MATCH (n:Person) RETURN n.name AS name UNION DISTINCT MATCH (m:Movie) RETURN m.title AS name",
]


@pytest.mark.parametrize("query", VALID)
def test_current_syntax_is_accepted(vet, query):
    result = vet.validate(query)
    assert [d.code for d in result.diagnostics if d.severity == "error"] == []


# A mistake inside each construct: (query, code, fixed query or None).
MISTAKES = [
    ("EXPLAIN MATCH (p:Persn) RETURN p.name", "E201", "EXPLAIN MATCH (p:Person) RETURN p.name"),
    (
        "MATCH (p:Person) CALL (p) { MATCH (p)-[:ACTED_IN]->(m:Movi) RETURN count(m) AS c } RETURN c",
        "E201",
        "MATCH (p:Person) CALL (p) { MATCH (p)-[:ACTED_IN]->(m:Movie) RETURN count(m) AS c } RETURN c",
    ),
    # A scoped subquery sees only the names it lists.
    ("MATCH (p:Person), (q:Person) CALL (p) { RETURN q.name AS nm } RETURN nm", "E501", None),
    (
        "LOAD CSV WITH HEADERS FROM 'x' AS row MERGE (p:Persn {name: row.name})",
        "E201",
        "LOAD CSV WITH HEADERS FROM 'x' AS row MERGE (p:Person {name: row.name})",
    ),
    ("MATCH (n:Person) FILTER n.agee > 3 RETURN n.name", "E303", "MATCH (n:Person) FILTER n.age > 3 RETURN n.name"),
    ("MATCH (n:Person) LET x = m.age RETURN x", "E501", None),
    ("MATCH ((a:Person)-[:ACTED_IN]->(b:Person)){1,3} RETURN a.name", "E401", None),
    ("MATCH (n:Person WHERE n.agee > 3) RETURN n.name", "E303", "MATCH (n:Person WHERE n.age > 3) RETURN n.name"),
    (
        "MATCH (n:Person)-[r:ACTED_IN WHERE r.rol = 'x']->(m:Movie) RETURN n.name",
        "E304",
        "MATCH (n:Person)-[r:ACTED_IN WHERE r.role = 'x']->(m:Movie) RETURN n.name",
    ),
    ("MATCH (n:Person) RETURN n.name AS name NEXT RETURN nme", "E501", None),
    ("MATCH (n) WHERE n:Persn|Movie RETURN n", "E201", "MATCH (n) WHERE n:Person|Movie RETURN n"),
    ("MATCH (n:Person) RETURN n.name AS a UNION DISTINCT MATCH (m:Movie) RETURN m.title AS b", "E709", None),
    ("WHEN x THEN RETURN 1 AS x ELSE RETURN 2 AS x", "E501", None),
]


@pytest.mark.parametrize(("query", "code", "fixed"), MISTAKES)
def test_checks_reach_inside_current_syntax(vet, query, code, fixed):
    result = vet.validate(query)
    assert code in [d.code for d in result.diagnostics]
    assert result.fixed_query == fixed


def test_negated_and_any_labels_do_not_narrow_the_node(vet):
    # :!Movie and :% say nothing of which labels the node has: its keys and
    # relationships are not checked against one label.
    for query in ["MATCH (n:!Movie)-[:KNOWS]->(m:Person) RETURN n.name", "MATCH (n:%)-[:ACTED_IN]->(m) RETURN n.name"]:
        assert vet.validate(query).is_valid, query


def test_the_core_grammar_still_refuses_them():
    core = Graphvet(Schema({"Person": ["name"]}, {}))
    for query in ["EXPLAIN MATCH (p:Person) RETURN p", "MATCH (p:Person WHERE p.name = 'a') RETURN p"]:
        assert [d.code for d in core.validate(query).diagnostics] == ["E101"]


def test_a_call_subquery_sees_only_what_it_imports(vet):
    # Without a leading WITH (or a scope clause) the outer names are not there.
    for query in [
        "MATCH (p:Person) CALL { MATCH (m:Movie) RETURN p.name AS t } RETURN t",
        "MATCH (p:Person) CALL { MATCH (m:Movie) WITH p, m RETURN m.title AS t } RETURN t",
        "MATCH (p:Person) CALL { WITH p RETURN p.name AS t UNION RETURN p.age AS t } RETURN t",
    ]:
        assert [d.code for d in vet.validate(query).diagnostics if d.severity == "error"] == ["E501"], query


def test_every_union_branch_of_a_subquery_sees_the_enclosing_scope(vet):
    query = "MATCH (p:Person) CALL { WITH p RETURN p.name AS t UNION WITH p RETURN p.age AS t } RETURN t"
    assert vet.validate(query).is_valid


@pytest.mark.parametrize(
    ("query", "fixed"),
    [
        ("MATCH (p:Person) WHERE p.name = {name} RETURN p", "MATCH (p:Person) WHERE p.name = $name RETURN p"),
        ("CREATE (p:Person { props }) RETURN p", "CREATE (p:Person $props) RETURN p"),
        # Other findings keep their places; a {name} inside a string is text.
        ("MATCH (p:Persn {name: {n}}) RETURN '{x}' AS x", "MATCH (p:Person {name: $n}) RETURN '{x}' AS x"),
    ],
)
def test_cypher_3_parameters_are_removed_syntax_with_a_fix(vet, query, fixed):
    result = vet.validate(query)
    assert "E745" in [d.code for d in result.diagnostics]
    assert result.fixed_query == fixed


def test_cypher_3_parameters_stay_a_syntax_error_in_core():
    core = Graphvet(Schema({"Person": ["name"]}, {}))
    assert [d.code for d in core.validate("MATCH (p:Person) WHERE p.name = {name} RETURN p").diagnostics] == ["E101"]
