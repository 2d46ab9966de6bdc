"""Schema.from_falkordb on FalkorDB embedded: the movie graph against the
structured schema Neo4j's tooling computed from the same data, the northwind
subset, the bound on the work, and labels that travel together."""

import hashlib
import json
import runpy
import subprocess
import sys
from pathlib import Path

import pytest

import northwind
from graphvet import Graphvet, Schema

DATA = Path(__file__).resolve().parents[1] / "data"
EXAMPLES = Path(__file__).resolve().parents[2] / "examples"

# `db`, the embedded server, comes from conftest.py.


@pytest.fixture(scope="module")
def movies(db):
    graph = db.select_graph("facts_movies")
    graph.query((DATA / "falkordb" / "movies.cypher").read_text(encoding="utf-8"))
    return graph


@pytest.fixture(scope="module")
def northwind_graph(db):
    graph = db.select_graph("facts_northwind")
    northwind.load(graph)
    return graph


def reference(name):
    text = (DATA / "neo4j" / f"{name}.structured_schema.json").read_text(encoding="utf-8")
    return Schema.from_neo4j(json.loads(text))


def same_names(read, expected):
    assert read.node_labels() == expected.node_labels()
    assert read.rel_types() == expected.rel_types()
    for label in expected.node_labels():
        assert read.node_properties(label) == expected.node_properties(label), label
    for rel_type in expected.rel_types():
        assert read.rel_endpoint_pairs(rel_type) == expected.rel_endpoint_pairs(rel_type), rel_type
        assert read.rel_properties(rel_type) == expected.rel_properties(rel_type), rel_type


def same_type(read_type, expected_type):
    # Neo4j's tooling names a list's type without its elements.
    return read_type == expected_type or (expected_type == "LIST" and read_type.startswith("LIST<"))


def test_movies_agree_with_the_structured_schema_of_the_same_data(movies):
    read = Schema.from_falkordb(movies)
    expected = reference("movies")
    same_names(read, expected)
    owners = [(label, read.property_facts, expected.property_facts, expected.node_properties(label))
              for label in expected.node_labels()]
    owners += [(rel_type, read.rel_property_facts, expected.rel_property_facts, expected.rel_properties(rel_type))
               for rel_type in expected.rel_types()]
    compared = 0
    for owner, read_facts, expected_facts, keys in owners:
        for key in keys:
            got, want = read_facts(owner, key), expected_facts(owner, key)
            assert same_type(got["type"], want["type"]), (owner, key)
            # Every node is in the sample: counts, ranges and sizes are exact.
            for fact in ("distinct_count", "min", "max", "min_size", "max_size"):
                if fact in want:
                    assert got[fact] == want[fact], (owner, key, fact)
                    compared += 1
    assert compared == 15
    assert read.implied_labels("Person") == [] and read.implied_labels("Movie") == []


def test_northwind_types_and_pairs(northwind_graph):
    read = Schema.from_falkordb(northwind_graph)
    expected = reference("northwind")
    same_names(read, expected)
    for label in expected.node_labels():
        for key in expected.node_properties(label):
            assert read.property_type(label, key) == expected.property_type(label, key), (label, key)
    assert read.rel_property_type("ORDERS", "quantity") == "INTEGER"
    # Prices came from CSV as text on orders and as numbers on products.
    assert read.property_type("Order", "freight") == "STRING"
    assert read.property_facts("Product", "unitPrice") == {
        "type": "FLOAT", "distinct_count": 62, "min": 2.5, "max": 263.5}
    assert read.property_facts("Order", "shipVia") == {"type": "STRING", "values": ["2", "1", "3"], "distinct_count": 3}
    assert "freight: STRING, e.g. " in read.to_prompt(facts=True)


@pytest.mark.parametrize("sample", [1, 5])
def test_a_sample_bounds_the_work_and_claims_nothing_it_did_not_see(movies, sample):
    read = Schema.from_falkordb(movies, sample=sample)
    # One movie and one person show every key of their label.
    assert read.node_properties("Person") == ["born", "name"]
    assert read.property_type("Movie", "released") == "INTEGER"
    facts = [read.property_facts(label, key) for label in read.node_labels() for key in read.node_properties(label)]
    facts += [read.rel_property_facts(t, key) for t in read.rel_types() for key in read.rel_properties(t)]
    for f in facts:
        assert not {"distinct_count", "min", "max", "min_size", "max_size"} & f.keys()
        assert len(f.get("values", [])) <= sample
    # Whole: every count and range is there.
    whole = Schema.from_falkordb(movies, sample=None)
    assert whole.to_json() == Schema.from_falkordb(movies, sample=1000).to_json()


@pytest.mark.parametrize(
    ("values", "facts"),
    [
        ("[1, 2.5, 2]", {"type": "FLOAT", "values": [1.0, 2.5, 2.0], "distinct_count": 3, "min": 1.0, "max": 2.5}),
        ("['a', 3]", {"values": ["a", 3], "distinct_count": 2}),  # no type they share
        ("[true, false, true]", {"type": "BOOLEAN", "values": [True, False], "distinct_count": 2}),
        ("[['x'], []]", {"type": "LIST<STRING>", "min_size": 0, "max_size": 1}),
        ("[['x', 1], [2]]", {"type": "LIST", "min_size": 1, "max_size": 2}),
        ("[date('2020-01-02'), date('2019-05-01')]",
         {"type": "DATE", "values": ["2020-01-02", "2019-05-01"], "distinct_count": 2,
          "min": "2019-05-01", "max": "2020-01-02"}),
        ("[localdatetime('2020-01-02T10:00:00')]",
         {"type": "LOCAL_DATE_TIME", "values": ["2020-01-02T10:00:00"], "distinct_count": 1,
          "min": "2020-01-02T10:00:00", "max": "2020-01-02T10:00:00"}),
        ("[point({latitude: 1.0, longitude: 2.0})]", {"type": "POINT"}),
        ("[duration('P1D')]", {"type": "DURATION"}),
        ("['" + "x" * 101 + "', 'y']", {"type": "STRING", "values": ["y"], "distinct_count": 2}),
    ],
)
def test_types_and_facts_of_values(db, values, facts):
    # A graph of its own, whose nodes are read back in the order they were made.
    graph = db.select_graph("facts_values_" + hashlib.sha256(values.encode()).hexdigest()[:12])
    graph.query(f"UNWIND range(0, size({values}) - 1) AS i CREATE (:Thing {{v: {values}[i]}})")
    assert Schema.from_falkordb(graph).property_facts("Thing", "v") == facts


@pytest.mark.parametrize("sample", [0, -3, True, 2.5, "10"])
def test_sample_must_be_a_positive_int_or_none(movies, sample):
    with pytest.raises(ValueError, match="^sample must be a positive int or None"):
        Schema.from_falkordb(movies, sample=sample)


def test_labels_that_travel_together(db):
    graph = db.select_graph("facts_twitch")
    graph.query(
        "CREATE (a:Stream:User {name: 'a', followers: 10}), (b:Stream:User {name: 'b', followers: 5}),"
        " (c:User {name: 'c'}), (d:User {name: 'd'}), (g:Game {name: 'Rust'}),"
        " (a)-[:PLAYS]->(g), (b)-[:PLAYS]->(g), (c)-[:MODERATOR]->(a), (d)-[:MODERATOR]->(b), (a)-[:MODERATOR]->(b)"
    )
    read = Schema.from_falkordb(graph)
    assert read.implied_labels("Stream") == ["User"] and read.implied_labels("User") == []
    # A Stream's keys and relationships stay with Stream, its most specific label.
    assert read.node_properties("Stream") == ["followers", "name"] and read.node_properties("User") == ["name"]
    assert read.rel_endpoint_pairs("PLAYS") == [("Stream", "Game")]
    # The most frequent pair is the main pair.
    assert read.rel_endpoint_pairs("MODERATOR") == [("User", "Stream"), ("Stream", "Stream")]
    vet = Graphvet(read, dialect="neo4j")
    query = "MATCH (u:User)-[:PLAYS]->(g:Game) WHERE u.followers > 1 RETURN u.name, g.name"
    assert vet.validate(query).is_valid
    assert sorted(graph.query(query).result_set) == [["a", "Rust"], ["b", "Rust"]]
    assert not vet.validate("MATCH (g:Game)-[:PLAYS]->(u:User) RETURN u").is_valid


def test_schema_example_story(tmp_path):
    example = runpy.run_path(str(EXAMPLES / "falkordb_schema.py"))
    story = example["run"](tmp_path)
    assert story["schema"].implied_labels("Stream") == ["User"]
    assert story["rows_before"] == []
    assert "E301 UnknownNodeProperty: Unknown property 'title' for node label :Game" in story["feedback"]
    assert '  keys of :Game: name: STRING, one of "Rust", "Chess"' in story["feedback"].splitlines()
    assert story["answer_valid"] is True
    # A moderator that is a Stream has followers; one that is only a User has none.
    assert story["rows_after"] == [["chesslady", 812], ["viewer1", None]]
    done = subprocess.run([sys.executable, str(EXAMPLES / "falkordb_schema.py")], capture_output=True, text=True,
                          timeout=300)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines()[-1] == "database answers: [['chesslady', 812], ['viewer1', None]]"


@pytest.mark.parametrize(
    ("wrong", "correct"),
    [
        ("MATCH (o:Order) WHERE o.freight > 100 RETURN o.orderID", "MATCH (o:Order) WHERE toFloat(o.freight) > 100 RETURN o.orderID"),
        ("MATCH (o:Order {shipVia: 1}) RETURN o.orderID", "MATCH (o:Order {shipVia: '1'}) RETURN o.orderID"),
        ("MATCH (p:Product) WHERE p.unitPrice > '20' RETURN p.productName",
         "MATCH (p:Product) WHERE p.unitPrice > 20 RETURN p.productName"),
        ("MATCH (o:Order)-[d:ORDERS]->(p:Product) WHERE d.quantity >= '50' RETURN p.productName",
         "MATCH (o:Order)-[d:ORDERS]->(p:Product) WHERE d.quantity >= 50 RETURN p.productName"),
    ],
)
def test_typed_keys_explain_queries_that_return_nothing(northwind_graph, wrong, correct):
    vet = Graphvet(Schema.from_falkordb(northwind_graph), dialect="neo4j")
    result = vet.validate(wrong)
    assert [d.code for d in result.diagnostics] == ["E746"]
    assert northwind_graph.query(wrong).result_set == []
    assert vet.validate(correct).is_valid and northwind_graph.query(correct).result_set != []
    if result.fixed_query is not None:  # the toFloat() fix gives the correct query's rows
        assert northwind_graph.query(result.fixed_query).result_set != []
