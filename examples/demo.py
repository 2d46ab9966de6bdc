"""A short tour of graphvet: schemas, prompt renderings, validation, parsing, generation."""

import graphvet
from graphvet import Schema


def section(title: str) -> None:
    print()
    print(f"== {title} ==")


schema = Schema(
    {"Person": ["name", "born"], "Movie": ["title", "released", "tagline"]},
    {
        "ACTED_IN": ("Person", "Movie", ["roles"]),
        "DIRECTED": ("Person", "Movie", []),
        "FOLLOWS": ("Person", "Person", []),
    },
)
section("Schema built from dicts")
print(repr(schema))
print("labels:", schema.node_labels())
print("ACTED_IN endpoints:", schema.rel_endpoints("ACTED_IN"))

section("The same schema read back from JSON")
text = schema.to_json()
print(text)
again = Schema.from_json(text)
print("round trip keeps the content:", again.to_dict() == schema.to_dict())

section("to_prompt")
print(schema.to_prompt())
section("to_markdown")
print(schema.to_markdown())
section("to_cypher_context")
print(schema.to_cypher_context())

if hasattr(graphvet, "Graphvet"):
    section("Validation")
    vet = graphvet.Graphvet(schema)
    query = "MATCH (p:Persn)-[:ACTED_IN]->(m:Movie) WHERE m.released > 2000 RETURN p.name, m.title"
    result = vet.validate(query)
    print(query)
    print("valid:", result.is_valid)
    for d in result.diagnostics:
        where = f" at {d.span} ({query[d.span[0]:d.span[1]]!r})" if d.span else ""
        print(f"  {d.code} {d.code_name}{where}: {d.message}")
    print("fixed:", result.fixed_query)
    bad = vet.validate("MATCH (p:Person RETURN p")
    print("syntax error report:")
    print(bad.errors[0] if bad.errors else bad)

section("Several endpoint pairs per relationship type")
shows = Schema(
    {"Person": ["name"], "Movie": ["title"], "TVShow": ["title"]},
    {"ACTED_IN": [("Person", "Movie", ["roles"]), ("Person", "TVShow", ["roles"])]},
)
print("ACTED_IN pairs:", shows.rel_endpoint_pairs("ACTED_IN"))
print(shows.to_cypher_context())
if hasattr(graphvet, "Graphvet"):
    show_vet = graphvet.Graphvet(shows)
    for query in (
        "MATCH (p:Person)-[:ACTED_IN]->(t:TVShow) RETURN t.title",
        "MATCH (t:TVShow)-[:ACTED_IN]->(p:Person) RETURN t.title",
    ):
        print(query)
        for d in show_vet.validate(query).diagnostics:
            print(f"  {d.code}: {d.message}")

    section("Reversed arrows (fix_direction=True)")
    orders = Schema({"Order": ["id"], "Product": ["name"]}, {"ORDERS": ("Order", "Product", ["qty"])})
    backwards = "MATCH (p:Product)-[:ORDERS]->(o:Order) RETURN p.name"
    for checker in (graphvet.Graphvet(orders), graphvet.Graphvet(orders, fix_direction=True)):
        found = checker.validate(backwards)
        print(f"{checker!r}: fixed_query = {found.fixed_query!r}")
        for d in found.diagnostics:
            print(f"  {d.code}: {d.message}; suggestion: {d.suggestion_description}")

section("Schema from Neo4j's structured schema")
imported = Schema.from_neo4j(
    {
        "node_props": {"Person": [{"property": "name", "type": "STRING"}]},
        "rel_props": {"KNOWS": [{"property": "since", "type": "INTEGER"}]},
        "relationships": [
            {"start": "Person", "type": "KNOWS", "end": "Person"},
            {"start": "Person", "type": "WORKS_AT", "end": "Company"},
        ],
        "metadata": {"constraint": [], "index": []},
    }
)
print(imported.to_prompt())

if hasattr(graphvet, "parse_query"):
    section("parse_query (no schema)")
    info = graphvet.parse_query("MATCH (a:User)-[:FOLLOWS]->(b:User) WHERE a.age > 30 RETURN b.name")
    print(info)

if hasattr(graphvet, "CypherGenerator"):
    section("Generated queries (seed 42)")
    gen = graphvet.CypherGenerator(schema, seed=42)
    for kind in ["match_where_return", "match_relationship", "aggregation", "with_chain"]:
        print(f"{kind:20} {gen.generate(kind)}")
