import inspect

import pytest

from graphvet import QueryInfo, parse_query


@pytest.mark.parametrize(
    "query, labels, rel_types, properties",
    [
        ("MATCH (p:Person)-[:ACTED_IN]->(m:Movie) RETURN p.name", ["Movie", "Person"], ["ACTED_IN"], ["name"]),
        ("MATCH (n:Person {name: 'x'}) RETURN n.age", ["Person"], [], ["age", "name"]),
        # WITH is not walked, nor SET, nor a relationship's inline map.
        ("MATCH (n:Person) WITH n.name AS nm RETURN nm", ["Person"], [], []),
        ("MATCH (a)-[r:KNOWS {since: 1}]->(b) RETURN a", [], ["KNOWS"], []),
        ("MATCH (n) SET n.age = 1 RETURN n", [], [], []),
        # Every UNION branch counts; names are listed once, sorted by bytes.
        ("MATCH (a:B) RETURN a.x UNION MATCH (a:B)-[:R]->(c:A) RETURN c.y", ["A", "B"], ["R"], ["x", "y"]),
        # Names keep case and backticks as written.
        ("MATCH (a:`Odd name`)-[:r]->(b:person) RETURN b.`first name`", ["`Odd name`", "person"], ["r"],
         ["`first name`"]),
        # Only property keys of an inline node value reach the result.
        ("MATCH (n:A {k: [(x:Hidden)-[:H]->(y) | y.inner]}) RETURN 1", ["A"], [], ["inner", "k"]),
        # Subqueries and pattern expressions are walked.
        ("MATCH (n:A) WHERE EXISTS { (n)-[:E]->(:B) } AND COUNT { MATCH (n)-[:C]->(m:D) RETURN m } > 0 "
         "RETURN [p IN [(n)-[:P]->(q:Q) | q.v] WHERE p.w > 1]", ["A", "B", "D", "Q"], ["C", "E", "P"],
         ["v", "w"]),
        ("CREATE (a:Fresh {k: 1})-[:MADE]->(b:Thing) MERGE (c:Merged) RETURN 1", ["Fresh", "Merged", "Thing"],
         ["MADE"], ["k"]),
        ("CALL db.labels() YIELD label RETURN label", [], [], []),
    ],
)
def test_names_used(query, labels, rel_types, properties):
    info = parse_query(query)
    assert info.is_valid and info.errors == []
    assert (info.labels_used, info.rel_types_used, info.properties_used) == (labels, rel_types, properties)


def test_invalid_query_reports_the_syntax_error():
    info = parse_query("MATCH (n RETURN n")
    assert not info.is_valid
    assert info.labels_used == info.rel_types_used == info.properties_used == []
    assert info.errors == [
        "Parse error:  --> 1:10\n  |\n1 | MATCH (n RETURN n\n  |          ^---\n  |\n"
        "  = expected node_labels or properties"
    ]


def test_repr_and_fresh_lists():
    info = parse_query("RETURN 1")
    assert repr(info) == "QueryInfo(is_valid=true, labels=[], rel_types=[], properties=[], errors=[])"
    bad = parse_query('MATCH (n:`a"b\\\t`) RETURN n')
    assert repr(bad).startswith('QueryInfo(is_valid=true, labels=["`a\\"b\\\\\\t`"]')
    assert info.labels_used is not info.labels_used


def test_surface():
    assert inspect.signature(parse_query) == inspect.Signature(
        [
            inspect.Parameter("query", inspect.Parameter.POSITIONAL_OR_KEYWORD),
            inspect.Parameter("dialect", inspect.Parameter.KEYWORD_ONLY, default="core"),
        ]
    )
    assert QueryInfo.__doc__ == "Information extracted from a parsed query without a schema."
    with pytest.raises(TypeError, match="cannot create"):
        QueryInfo()
    with pytest.raises(TypeError) as err:
        parse_query(b"RETURN 1")
    assert str(err.value) == "argument 'query': 'bytes' object cannot be cast as 'str'"
    with pytest.raises(UnicodeEncodeError):
        parse_query("RETURN '\ud800'")
