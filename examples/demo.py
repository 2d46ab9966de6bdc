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

if hasattr(graphvet, "parse_query"):
    section("parse_query (no schema)")
    info = graphvet.parse_query("MATCH (a:User)-[:FOLLOWS]->(b:User) WHERE a.age > 30 RETURN b.name")
    print(info)

if hasattr(graphvet, "CypherGenerator"):
    section("Generated queries (seed 42)")
    gen = graphvet.CypherGenerator(schema, seed=42)
    for kind in ["match_where_return", "match_relationship", "aggregation", "with_chain"]:
        print(f"{kind:20} {gen.generate(kind)}")
