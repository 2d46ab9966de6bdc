"""What a schema knows beyond its names: keys' types and value facts, and the
labels that travel together. Their construction and faults, round trips,
renderings, Neo4j's structured schema with LangChain's value facts, and the
checks that honour implied labels."""

import json
import pickle
from pathlib import Path

import pytest

from graphvet import Graphvet, Schema

DATA = Path(__file__).resolve().parents[1] / "data"

NODES = {"Person": ["born", "name"], "Movie": ["title", "released"]}
RELS = {"ACTED_IN": ("Person", "Movie", ["roles"])}
PROPERTIES = {
    "nodes": {
        "Person": {
            "born": {"type": "INTEGER", "min": 1929, "max": 1996, "distinct_count": 51},
            "name": {"type": "STRING", "values": ["Tom Hanks", "Meg Ryan"], "distinct_count": 133},
        },
        "Movie": {"released": "integer", "title": {"values": ["The Matrix"]}},
    },
    "relationships": {"ACTED_IN": {"roles": {"type": "LIST OF STRING", "min_size": 1, "max_size": 6}}},
}


@pytest.fixture
def facts():
    return Schema(NODES, RELS, properties=PROPERTIES)


def test_facts_are_read_back_in_canonical_form(facts):
    assert facts.property_type("Person", "born") == "INTEGER"
    assert facts.property_type("Movie", "released") == "INTEGER"  # a type name alone, in any case
    assert facts.property_type("Movie", "title") is None  # facts without a type
    assert facts.property_facts("Movie", "title") == {"values": ["The Matrix"]}
    assert facts.property_facts("Person", "born") == {"type": "INTEGER", "distinct_count": 51, "min": 1929, "max": 1996}
    assert facts.rel_property_facts("ACTED_IN", "roles") == {"type": "LIST<STRING>", "min_size": 1, "max_size": 6}
    assert facts.rel_property_type("ACTED_IN", "roles") == "LIST<STRING>"
    # Unknown owners and keys, and keys without facts, have none.
    for lookup in (facts.property_type, facts.property_facts):
        assert lookup("Person", "age") is None and lookup("Nobody", "born") is None
    assert facts.rel_property_facts("KNOWS", "roles") is None and facts.property_facts("Movie", "nope") is None


@pytest.mark.parametrize(
    "copy",
    [
        lambda s: Schema.from_json(s.to_json()),
        lambda s: Schema.from_dict(s.to_dict()),
        lambda s: pickle.loads(pickle.dumps(s)),
        lambda s: s.merge(Schema({}, {})),
        lambda s: Schema({}, {}).merge(s),
    ],
)
def test_facts_and_implications_survive_every_copy(copy):
    schema = Schema(
        {"Stream": ["followers"], "User": ["name"], "Game": ["name"]},
        {"PLAYS": ("Stream", "Game", [])},
        properties={"nodes": {"Stream": {"followers": {"type": "INTEGER", "values": [0, 2.5, True, "x"]}}}},
        implies={"Stream": ["User"]},
    )
    twin = copy(schema)
    assert twin.to_json() == schema.to_json()
    assert twin.to_dict() == schema.to_dict()
    assert twin.property_facts("Stream", "followers") == {"type": "INTEGER", "values": [0, 2.5, True, "x"]}
    assert [type(v) for v in twin.property_facts("Stream", "followers")["values"]] == [int, float, bool, str]
    assert twin.implied_labels("Stream") == ["User"]


def test_a_schema_without_facts_keeps_its_dict_and_json():
    plain = Schema(NODES, RELS)
    empty = Schema(NODES, RELS, properties={"nodes": {"Person": {}}}, implies={})
    assert plain.to_dict() == empty.to_dict() == {"nodes": plain.to_dict()["nodes"], "relationships": plain.to_dict()["relationships"]}
    assert plain.to_json() == empty.to_json()
    assert "properties" not in plain.to_json() and "implies" not in plain.to_json()


@pytest.mark.parametrize(
    ("properties", "implies", "error", "message"),
    [
        ({"nodes": {"Person": {"born": "NUMBER"}}}, None, ValueError,
         'properties["nodes"]["Person"]["born"]: unknown property type "NUMBER"'),
        ({"nodes": {"Person": {"age": "INTEGER"}}}, None, ValueError,
         "facts for undeclared key \"age\" of label :Person"),
        ({"relationships": {"KNOWS": {"since": "DATE"}}}, None, ValueError,
         "facts for undeclared relationship type :KNOWS"),
        ({"nodes": {"Person": {"born": {"min": [1]}}}}, None, TypeError,
         'properties["nodes"]["Person"]["born"]["min"]: expected str, int, float or bool, got list'),
        ({"nodes": {"Person": {"born": {"min": float("nan")}}}}, None, ValueError,
         'properties["nodes"]["Person"]["born"]["min"]: expected a finite float'),
        ({"nodes": {"Person": {"born": {"distinct_count": -1}}}}, None, ValueError,
         'properties["nodes"]["Person"]["born"]["distinct_count"]: expected a non-negative int'),
        ({"nodes": {"Person": {"born": {"min_size": True}}}}, None, TypeError,
         'properties["nodes"]["Person"]["born"]["min_size"]: expected int, got bool'),
        ({"nodes": {"Person": {"born": {"kind": "INTEGER"}}}}, None, ValueError,
         'properties["nodes"]["Person"]["born"]["kind"]: unknown fact'),
        ({"labels": {}}, None, ValueError, 'properties["labels"]: unknown member'),
        (None, {"Person": ["Human"]}, ValueError, "label :Person implies undeclared label :Human"),
        (None, {"Person": "Movie"}, TypeError, 'implies["Person"]: expected list, got str'),
    ],
)
def test_malformed_facts_name_their_path(properties, implies, error, message):
    with pytest.raises(error) as info:
        Schema(NODES, RELS, properties=properties, implies=implies)
    assert type(info.value) is error
    assert str(info.value).startswith(message)


def test_implications_are_transitive_and_merge_closes_them_again():
    nodes = {"A": [], "B": [], "C": []}
    chain = Schema(nodes, {}, implies={"A": ["B"], "B": ["C"]})
    assert chain.implied_labels("A") == ["B", "C"] and chain.implied_labels("C") == []
    left = Schema(nodes, {}, implies={"A": ["B"]})
    right = Schema(nodes, {}, implies={"B": ["C"]})
    assert left.merge(right).implied_labels("A") == ["B", "C"]
    assert left.implied_labels("A") == ["B"]  # the receiver is left alone


def test_renderings_show_facts_only_when_asked(facts):
    plain = Schema(NODES, RELS)
    for render in ("to_prompt", "to_markdown", "to_cypher_context"):
        assert getattr(facts, render)() == getattr(plain, render)()
        assert getattr(plain, render)(facts=True) == getattr(plain, render)()
        with pytest.raises(TypeError):
            getattr(facts, render)(True)  # keyword-only
        with pytest.raises(TypeError):
            getattr(facts, render)(facts=1)  # a flag, not a truthy value
    assert facts.to_prompt(facts=True).splitlines()[5:10] == [
        "  :Movie",
        "      released: INTEGER",
        '      title: e.g. "The Matrix"',
        "  :Person",
        "      born: INTEGER, 1929..1996 (51 distinct values)",
    ]
    assert "(:Person {born: INTEGER, name: STRING})" in facts.to_cypher_context(facts=True)
    assert "| :ACTED_IN | roles | LIST<STRING> | size 1..6 |" in facts.to_markdown(facts=True)


def test_implied_labels_are_shown_by_default():
    schema = Schema({"Stream": [], "User": ["name"]}, {}, implies={"Stream": ["User"]})
    assert schema.to_prompt().endswith("Implied labels\n--------------\n  :Stream" + " " * 22 + "is also :User\n")
    assert schema.to_cypher_context().endswith("(:Stream:User)\n")


# --------------------------------------------------------------------------
# Neo4j's structured schema with LangChain's value facts


def structured(name):
    return json.loads((DATA / "neo4j" / f"{name}.structured_schema.json").read_text(encoding="utf-8"))


def test_from_neo4j_reads_the_enhanced_schema():
    movies = Schema.from_neo4j(structured("movies"))
    # min and max come as strings; the key's type reads them back as numbers.
    assert movies.property_facts("Person", "born") == {"type": "INTEGER", "distinct_count": 51, "min": 1929, "max": 1996}
    assert movies.rel_property_facts("ACTED_IN", "roles") == {"type": "LIST", "min_size": 1, "max_size": 6}
    name = movies.property_facts("Person", "name")
    assert name["type"] == "STRING" and name["distinct_count"] == 133 and name["values"][0] == "Keanu Reeves"
    assert movies.rel_property_facts("REVIEWED", "summary")["distinct_count"] == 9  # every value listed
    assert movies.to_prompt(facts=True).count("\n      ") == 8  # every key with facts on a line of its own
    northwind = Schema.from_neo4j(structured("northwind"))
    assert northwind.property_type("Order", "freight") == "STRING"
    assert northwind.property_facts("Product", "unitPrice") == {
        "type": "FLOAT", "distinct_count": 62, "min": 2.5, "max": 263.5}
    assert northwind.property_type("Product", "discontinued") == "BOOLEAN"
    assert northwind.implied_labels("Order") == []  # the structured schema says nothing of label sets


@pytest.mark.parametrize(
    ("record", "facts"),
    [
        # The plain structured schema: types only.
        ({"property": "k", "type": "STRING"}, {"type": "STRING"}),
        ({"property": "k", "type": "LIST OF INTEGER"}, {"type": "LIST<INTEGER>"}),
        # Unknown types and facts of the wrong kind are left out, other members ignored.
        ({"property": "k", "type": "MAP", "values": ["a", None, 3], "distinct_count": "2"}, {"values": ["a", 3]}),
        ({"property": "k", "type": 5, "min": None, "max": float("inf"), "min_size": True}, None),
        ({"property": "k", "type": "FLOAT", "min": "3", "max": "1e3", "values": ["x"]},
         {"type": "FLOAT", "min": 3.0, "max": 1000.0, "values": ["x"]}),
        ({"property": "k", "type": "BOOLEAN", "values": ["true", "false"], "distinct_count": 2},
         {"type": "BOOLEAN", "values": [True, False], "distinct_count": 2}),
        # A driver's own values are kept as their str().
        ({"property": "k", "type": "DATE", "min": Path("2020-01-01")}, {"type": "DATE", "min": "2020-01-01"}),
    ],
)
def test_from_neo4j_reads_facts_leniently(record, facts):
    schema = Schema.from_neo4j({"node_props": {"A": [record]}, "relationships": []})
    assert schema.property_facts("A", "k") == facts
    assert schema.node_properties("A") == ["k"]


def test_from_neo4j_drops_facts_of_types_it_leaves_out():
    schema = Schema.from_neo4j({
        "node_props": {},
        "rel_props": {"LONELY": [{"property": "w", "type": "STRING"}], "R": [{"property": "w", "type": "DATE"}]},
        "relationships": [{"start": "A", "type": "R", "end": "B"}],
    })
    assert schema.rel_types() == ["R"] and schema.rel_property_type("R", "w") == "DATE"


# --------------------------------------------------------------------------
# Checks with labels that travel together

TWITCH_NODES = {"Stream": ["followers", "url"], "User": ["name"], "Game": ["name"], "Team": ["name"]}
TWITCH_RELS = {
    "PLAYS": ("Stream", "Game", []),
    "VIP": [("Stream", "Stream", []), ("Stream", "User", [])],
    "MEMBER_OF": ("User", "Team", []),
}


@pytest.mark.parametrize("dialect", ["core", "neo4j"])
@pytest.mark.parametrize(
    ("query", "without", "with_implies"),
    [
        ("MATCH (s:Stream) RETURN s.name", ["E303"], []),
        ("MATCH (s:Stream)-[:MEMBER_OF]->(t:Team) RETURN t", ["E401"], []),
        ("MATCH (u:User) WHERE u.followers > 10 RETURN u", ["E303"], []),
        ("MATCH (u:User)-[:VIP]->(s:Stream) RETURN s", ["E401"], []),
        ("MATCH (s:Stream)-[:VIP]->(:User)-[:PLAYS]->(g:Game) RETURN g", ["E401"], []),
        ("MATCH (t:Team) RETURN t.followers", ["E303"], ["E303"]),
        ("MATCH (g:Game)-[:PLAYS]->(u:User) RETURN u", ["E401", "E401"], ["E401", "E401"]),
    ],
)
def test_checks_honour_implied_labels(dialect, query, without, with_implies):
    plain = Graphvet(Schema(TWITCH_NODES, TWITCH_RELS), dialect=dialect)
    implying = Graphvet(Schema(TWITCH_NODES, TWITCH_RELS, implies={"Stream": ["User"]}), dialect=dialect)
    assert [d.code for d in plain.validate(query).diagnostics if d.severity == "error"] == without
    assert [d.code for d in implying.validate(query).diagnostics if d.severity == "error"] == with_implies


def test_feedback_lists_keys_with_facts_when_asked(facts):
    result = Graphvet(facts).validate("MATCH (p:Person) RETURN p.nme")
    plain = result.to_prompt()
    assert plain.splitlines()[2] == "  keys of :Person: born, name"
    assert result.to_prompt(facts=True).splitlines()[2] == (
        '  keys of :Person: born: INTEGER, 1929..1996 (51 distinct values); '
        'name: STRING, e.g. "Tom Hanks", "Meg Ryan" (133 distinct values)'
    )
    again = pickle.loads(pickle.dumps(result))
    assert again.to_prompt(facts=True) == result.to_prompt(facts=True) and again.to_prompt() == plain
    with pytest.raises(TypeError):
        result.to_prompt(True)
