"""Reference-leak check of the extension under the debug interpreter.

Calls every entry point of graphvet._graphvet, on its success and its error
paths, in rounds; after warm-up rounds the interpreter's total reference count
(sys.gettotalrefcount) and its count of allocated memory blocks
(sys.getallocatedblocks) must stay flat. Run by scripts/test with python3.14d
against a module built for that interpreter. Exits non-zero on a leak.
"""

import gc
import sys
import threading

from graphvet import _graphvet as gv

NODES = {"Person": ["name", "age"], "Movie": ["title"], "My Label": ["first name"]}
RELS = {"ACTED_IN": ("Person", "Movie", ["roles"]), "HAS": ("My Label", "Person", [])}
QUERIES = [
    "MATCH (p:Person)-[:ACTED_IN]->(m:Movie) RETURN p.name, m.title",
    "MATCH (p:Persn)-[:ACTD_IN]->(m:Movie) RETURN p.nme",  # errors with fixes
    "MATCH (p:`My Labl`) RETURN p.`first nme`",
    "MATCH (n RETURN n",  # syntax error with a position
    "MATCH (m:Movie)-[:ACTED_IN]->(p:Person) RETURN p.x",  # findings with notes for the prompt
    "MATCH (p:Person) RETURN p.name AS count",  # a syntax error that the neo4j dialect reads
    "MATCH (n:Nope) RETURN n.x, count(*), [x IN range(1, 3) | x * 2]",
    "RETURN " + "[" * 5000,  # nesting too deep
    "",
]


def expect(exc, fn, *args, **kwargs):
    try:
        fn(*args, **kwargs)
    except exc:
        return
    raise AssertionError(f"{fn!r}{args} did not raise {exc.__name__}")


def schema_calls():
    s = gv.Schema(NODES, RELS)
    s2 = gv.Schema(nodes={"A": []}, relationships={})
    for f in (s.node_labels, s.rel_types, s.to_dict, s.to_json, s.to_prompt, s.to_markdown, s.to_cypher_context):
        f()
    repr(s)
    s.has_node_label("Person"), s.has_node_label("x"), s.has_rel_type("HAS"), s.has_rel_type("x")
    s.node_properties("Person"), s.node_properties("x"), s.rel_properties("ACTED_IN"), s.rel_properties("x")
    s.rel_endpoints("HAS"), s.rel_endpoints("x")
    s.merge(s2)
    gv.Schema.from_dict(s.to_dict())
    gv.Schema.from_json(s.to_json())
    # Error paths.
    expect(TypeError, gv.Schema, [], {})
    expect(TypeError, gv.Schema, {"A": "x"}, {})
    expect(TypeError, gv.Schema, {"A": [1]}, {})
    expect((TypeError, ValueError), gv.Schema, {}, {"R": ("A",)})
    expect(UnicodeEncodeError, gv.Schema, {"\ud800": []}, {})
    expect(TypeError, gv.Schema, {1: []}, {})
    expect(KeyError, gv.Schema.from_dict, {"nodes": {}})
    expect(TypeError, gv.Schema.from_dict, {"nodes": [], "relationships": {}})
    expect(ValueError, gv.Schema.from_json, "{")
    expect(ValueError, gv.Schema.from_json, "[" * 10000)
    expect(TypeError, gv.Schema.from_json, b"{}")
    expect(TypeError, s.merge, 1)
    expect(TypeError, s.node_properties, 1)
    expect(TypeError, s.has_node_label)


def validator_calls():
    vet = gv.Graphvet(gv.Schema(NODES, RELS))
    vet.schema
    repr(vet)
    for q in QUERIES:
        r = vet.validate(q)
        r.is_valid, r.errors, r.syntax_errors, r.semantic_errors, r.warnings, r.fixed_query
        r.to_dict(), r.to_json(), r.to_prompt(), repr(r)
        gv.ValidationResult._restore(r.__reduce__()[1][0])
        for d in r.diagnostics:
            d.code, d.code_name, d.severity, d.message, d.suggestion_original, d.suggestion_replacement
            d.suggestion_description, d.position_line, d.position_col, d.to_dict(), repr(d)
            gv.ValidationDiagnostic._restore(d.__reduce__()[1][0])
    gv.Graphvet(gv.Schema(NODES, RELS), dialect="neo4j").validate("MATCH (p:Person-[:ACTED_IN]->(m) RETURN m")
    expect(ValueError, gv.ValidationDiagnostic._restore, ("E201", "m", None, None, None, None, None, None, None, ""))
    expect(TypeError, gv.ValidationDiagnostic._restore, ("E201", "m", None, None, None, None, None, None, None, 1))
    vet.validate_batch(QUERIES * 3)
    vet.validate_batch(tuple(QUERIES))
    expect(TypeError, vet.validate_batch, (q for q in QUERIES))
    expect(TypeError, gv.Graphvet, [])
    expect(TypeError, vet.validate, 1)
    expect(UnicodeEncodeError, vet.validate, "MATCH (n:\udc80) RETURN n")
    expect(TypeError, vet.validate_batch, ["RETURN 1", 2])
    expect(TypeError, vet.validate_batch, 5)


def generator_calls():
    schema = gv.Schema(NODES, RELS)
    gen = gv.CypherGenerator(schema, 7)
    gv.CypherGenerator(schema)
    gv.CypherGenerator(schema, seed=2**64 - 1)
    repr(gen)
    for t in gv.CypherGenerator.supported_types():
        gen.generate(t)
        gen.generate_batch(t, 5)
    expect(ValueError, gen.generate, "nope")
    expect(ValueError, gen.generate_batch, "nope", 2)
    expect(MemoryError, gen.generate_batch, "create", 2**40)
    expect((TypeError, ValueError, OverflowError), gv.CypherGenerator, schema, -1)
    expect(TypeError, gv.CypherGenerator, schema, "x")
    expect(TypeError, gen.generate_batch, "create", "3")
    gv.CypherGenerator._restore(gen.__reduce__()[1][0]).generate("create")
    expect(ValueError, gv.CypherGenerator._restore, (schema, (0, 0, 0, 0)))
    expect(ValueError, gv.CypherGenerator._restore, (schema, (1, 2, 3, -4)))
    expect(TypeError, gv.CypherGenerator._restore, (schema, (1, 2, 3, 4.0)))
    expect(TypeError, gv.CypherGenerator._restore, (NODES, (1, 2, 3, 4)))


def parse_calls():
    for q in QUERIES:
        info = gv.parse_query(q)
        info.is_valid, info.labels_used, info.rel_types_used, info.properties_used, info.errors, repr(info)
    gv.parse_query(query="RETURN 1")
    expect(TypeError, gv.parse_query, None)
    expect(UnicodeEncodeError, gv.parse_query, "\ud800")


def threaded_calls():
    vet = gv.Graphvet(gv.Schema(NODES, RELS))
    threads = [threading.Thread(target=vet.validate_batch, args=(QUERIES,)) for _ in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()


def one_round():
    schema_calls()
    validator_calls()
    generator_calls()
    parse_calls()
    threaded_calls()


def counts():
    gc.collect()
    return sys.gettotalrefcount(), sys.getallocatedblocks()


def main():
    if not hasattr(sys, "gettotalrefcount"):
        sys.exit("refleak check: not a debug interpreter")
    for _ in range(30):  # warm-up: caches, interned strings, worker pool
        one_round()
    rounds, samples = 40, []
    for _ in range(4):
        before = counts()
        for _ in range(rounds):
            one_round()
        after = counts()
        samples.append((after[0] - before[0], after[1] - before[1]))
    print(f"refleak check: {rounds} rounds per sample, (refs, blocks) growth per sample: {samples}")
    # A leak grows with every round (at least `rounds` per sample); allow the
    # small one-off noise of the interpreter's own caches.
    leaking = [s for s in samples if s[0] >= rounds or s[1] >= rounds]
    if len(leaking) >= 2:
        sys.exit("refleak check: FAIL: references or memory blocks grow with every round")
    print("refleak check: PASS: no growth with the rounds")


if __name__ == "__main__":
    main()
