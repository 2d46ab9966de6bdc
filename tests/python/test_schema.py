"""Schema: accepted shapes and their exact errors, look-ups, merge, the dict and
JSON round trips, repr, the prompt renderings, and hostile inputs."""

import collections
import inspect
import json

import pytest

from graphvet import Schema

NODES = {"Person": ["name", "age", "email"], "Company": ["name", "founded"], "City": []}
RELS = {
    "WORKS_FOR": ("Person", "Company", ["since", "role"]),
    "LIVES_IN": ("Person", "City", []),
}


@pytest.fixture
def schema():
    return Schema(NODES, RELS)


def content(s):
    """Everything a schema holds, independent of object identity."""
    return (
        {label: s.node_properties(label) for label in s.node_labels()},
        {t: (s.rel_endpoints(t), s.rel_properties(t)) for t in s.rel_types()},
    )


def rel_msg(name):
    return f"Expected (str, str, list[str]) for relationship '{name}', e.g. ('Person', 'Movie', ['role'])"


def node_msg(label):
    return f"Expected list[str] for node properties of label '{label}'"


# --------------------------------------------------------------------------
# Construction


class Keys:
    """A sequence that is neither list nor tuple."""

    def __init__(self, *items):
        self.items = items

    def __len__(self):
        return len(self.items)

    def __getitem__(self, i):
        return self.items[i]


class StrSub(str):
    pass


class DictSub(dict):
    pass


class TupleSub(tuple):
    pass


@pytest.mark.parametrize(
    "keys",
    [["b", "a", "b"], ("a", "b"), Keys("a", "b"), [StrSub("a"), "b"], collections.deque(["b", "a"])],
)
def test_accepted_key_collections(keys):
    s = Schema({"L": keys}, {"R": ("L", "L", keys)})
    assert s.node_properties("L") == ["a", "b"]
    assert s.rel_properties("R") == ["a", "b"]


def test_subclasses_of_dict_tuple_and_str_are_accepted():
    s = Schema(DictSub({StrSub("A"): []}), DictSub({"R": TupleSub(("A", StrSub("B"), []))}))
    assert s.node_labels() == ["A"]
    assert s.rel_endpoints("R") == ("A", "B")
    assert type(s.node_labels()[0]) is str


def test_empty_names_and_undeclared_endpoints_are_kept():
    s = Schema({"": [""]}, {"": ("Nowhere", "", [])})
    assert s.node_labels() == [""]
    assert s.node_properties("") == [""]
    assert s.rel_endpoints("") == ("Nowhere", "")
    assert not s.has_node_label("Nowhere")


def test_two_empty_dicts():
    s = Schema({}, {})
    assert s.node_labels() == [] and s.rel_types() == []
    assert s.to_dict() == {"nodes": {}, "relationships": {}}
    assert repr(s) == "Schema(nodes=[], relationships=[])"


@pytest.mark.parametrize(
    ("nodes", "rels", "error", "message"),
    [
        ([], {}, TypeError, "argument 'nodes': 'list' object cannot be cast as 'dict'"),
        ({}, [("R", ("A", "B", []))], TypeError, "argument 'relationships': 'list' object cannot be cast as 'dict'"),
        (None, None, TypeError, "argument 'nodes': 'NoneType' object cannot be cast as 'dict'"),
        ({1: []}, {}, TypeError, "'int' object cannot be cast as 'str'"),
        ({}, {("R",): ("A", "B", [])}, TypeError, "'tuple' object cannot be cast as 'str'"),
        ({"A": "name"}, {}, TypeError, node_msg("A")),
        ({"A": {"name"}}, {}, TypeError, node_msg("A")),
        ({"A": {"name": 1}}, {}, TypeError, node_msg("A")),
        ({"A": ["name", 1]}, {}, TypeError, node_msg("A")),
        ({"A": None}, {}, TypeError, node_msg("A")),
        ({"A": [b"name"]}, {}, TypeError, node_msg("A")),
        ({"A": ["\udc80"]}, {}, TypeError, node_msg("A")),
        ({}, {"R": ["A", "B", []]}, TypeError, rel_msg("R")),
        ({}, {"R": ("A", "B")}, TypeError, rel_msg("R")),
        ({}, {"R": ("A", "B", [], [])}, TypeError, rel_msg("R")),
        ({}, {"R": ("A", 2, [])}, TypeError, rel_msg("R")),
        ({}, {"R": ("A", "B", "role")}, TypeError, rel_msg("R")),
        ({}, {"R": ("A", "B", [None])}, TypeError, rel_msg("R")),
        ({}, {"R": ("\udc80", "B", [])}, TypeError, rel_msg("R")),
        # Labels are read before relationships; within a dict the first bad item wins.
        ({"A": "x", "B": 1}, {"R": []}, TypeError, node_msg("A")),
        ({"Ok": [], "B": 1, "A": "x"}, {}, TypeError, node_msg("B")),
        ({"Ok": []}, {"R": [], "Q": 1}, TypeError, rel_msg("R")),
    ],
)
def test_rejected_shapes(nodes, rels, error, message):
    with pytest.raises(error) as info:
        Schema(nodes, rels)
    assert type(info.value) is error
    assert str(info.value) == message


def test_label_that_cannot_be_encoded_passes_the_host_error():
    with pytest.raises(UnicodeEncodeError):
        Schema({"\ud800": []}, {})
    with pytest.raises(UnicodeEncodeError):
        Schema({}, {"\udfff": ("A", "B", [])})


def test_non_ascii_label_in_messages():
    with pytest.raises(TypeError, match="^Expected list\\[str\\] for node properties of label 'Ünïcødé 猫'$"):
        Schema({"Ünïcødé 猫": 5}, {})


# --------------------------------------------------------------------------
# Hostile inputs: code that runs while the dicts are read


class Exploding:
    def __init__(self, exc):
        self.exc = exc

    def __len__(self):
        return 3

    def __getitem__(self, i):
        raise self.exc

    def __iter__(self):
        raise self.exc


class Mutator:
    """A key sequence that empties the dict being walked while it is read."""

    def __init__(self, target):
        self.target = target

    def __len__(self):
        return 1

    def __getitem__(self, i):
        if i:
            raise IndexError
        self.target.clear()
        self.target.update({f"new{n}": [] for n in range(50)})
        return "k"


def test_dict_mutated_during_the_walk_is_read_as_it_was():
    nodes = {"A": None, "B": ["x"]}
    nodes["A"] = Mutator(nodes)
    rels = {"R": None, "S": ("A", "B", [])}
    rels["R"] = ("A", "B", Mutator(rels))
    s = Schema(nodes, rels)
    assert content(s) == (
        {"A": ["k"], "B": ["x"]},
        {"R": (("A", "B"), ["k"]), "S": (("A", "B"), [])},
    )


@pytest.mark.parametrize("exc", [ValueError("boom"), TypeError("bad"), RuntimeError("x"), MemoryError()])
def test_failing_sequence_becomes_the_fixed_error(exc):
    with pytest.raises(TypeError, match="^Expected list"):
        Schema({"A": Exploding(exc)}, {})
    with pytest.raises(TypeError, match="^Expected \\(str"):
        Schema({}, {"R": ("A", "B", Exploding(exc))})


def test_interrupt_inside_a_sequence_is_not_swallowed():
    with pytest.raises(KeyboardInterrupt):
        Schema({"A": Exploding(KeyboardInterrupt())}, {})


def test_lying_length_does_not_reserve_without_bound():
    class Huge:
        def __len__(self):
            return 2**62

        def __getitem__(self, i):
            if i < 2:
                return f"k{i}"
            raise IndexError

    assert Schema({"A": Huge()}, {}).node_properties("A") == ["k0", "k1"]

    class NoLen:
        def __len__(self):
            raise ValueError("no length")

        def __getitem__(self, i):
            if i < 1:
                return "k"
            raise IndexError

    assert Schema({"A": NoLen()}, {}).node_properties("A") == ["k"]


def test_key_whose_comparison_raises_in_from_dict():
    class Evil(str):
        def __hash__(self):
            return hash("nodes")

        def __eq__(self, other):
            raise ZeroDivisionError("no comparing")

    with pytest.raises(ZeroDivisionError):
        Schema.from_dict({Evil("x"): 1, "nodes": {}, "relationships": {}})


# --------------------------------------------------------------------------
# Look-ups


def test_lookups(schema):
    assert schema.node_labels() == ["City", "Company", "Person"]
    assert schema.rel_types() == ["LIVES_IN", "WORKS_FOR"]
    assert schema.node_properties("Person") == ["age", "email", "name"]
    assert schema.rel_properties("WORKS_FOR") == ["role", "since"]
    assert schema.rel_endpoints("WORKS_FOR") == ("Person", "Company")
    assert schema.node_properties(label="City") == []
    assert schema.has_node_label("City") and not schema.has_node_label("city")
    assert schema.has_rel_type(rel_type="LIVES_IN")


def test_unknown_names(schema):
    assert schema.node_properties("Nope") == []
    assert schema.rel_properties("Nope") == []
    assert schema.rel_endpoints("Nope") is None
    # Labels and types are separate name spaces.
    assert not schema.has_node_label("WORKS_FOR")
    assert not schema.has_rel_type("Person")
    both = Schema({"X": []}, {"X": ("X", "X", [])})
    assert both.has_node_label("X") and both.has_rel_type("X")


def test_lists_are_sorted_by_bytes():
    s = Schema({"B": [], "a": [], "A": [], "AB": [], "é": [], "z": [], "日": [], "Z": ["é", "e", "E", "ß"]}, {})
    assert s.node_labels() == ["A", "AB", "B", "Z", "a", "z", "é", "日"]
    assert s.node_properties("Z") == ["E", "e", "ß", "é"]


def test_returned_lists_are_fresh(schema):
    labels = schema.node_labels()
    labels.append("Injected")
    schema.node_properties("Person").clear()
    assert schema.node_labels() == ["City", "Company", "Person"]
    assert schema.node_properties("Person") == ["age", "email", "name"]


# --------------------------------------------------------------------------
# Export and import


def test_to_dict(schema):
    d = schema.to_dict()
    assert list(d) == ["nodes", "relationships"]
    assert list(d["nodes"]) == ["City", "Company", "Person"]
    assert list(d["relationships"]) == ["LIVES_IN", "WORKS_FOR"]
    assert d["nodes"]["Person"] == ["age", "email", "name"]
    assert d["relationships"]["WORKS_FOR"] == ("Person", "Company", ["role", "since"])
    assert type(d["relationships"]["WORKS_FOR"]) is tuple
    assert type(d["relationships"]["WORKS_FOR"][2]) is list


def test_dict_and_json_round_trips(schema):
    for copy in (
        Schema.from_dict(schema.to_dict()),
        Schema(**schema.to_dict()),
        Schema.from_json(schema.to_json()),
        Schema.from_json(json_str=schema.to_json()),
        schema.from_dict(d=schema.to_dict()),
    ):
        assert content(copy) == content(schema)
        assert copy != schema  # equality is identity
    assert schema == schema


def test_to_json_is_compact_and_parseable(schema):
    text = schema.to_json()
    assert text.startswith('{"nodes":{')
    assert " " not in text.replace("LIVES_IN", "")
    data = json.loads(text)
    assert list(data) == ["nodes", "relationships"]
    assert sorted(data["nodes"]["Person"]) == ["age", "email", "name"]
    assert data["relationships"]["WORKS_FOR"][:2] == ["Person", "Company"]
    assert Schema({}, {}).to_json() == '{"nodes":{},"relationships":{}}'


def test_json_text_escapes():
    s = Schema({'q"b\\\n\x01é': ["\t"]}, {})
    assert s.to_json() == '{"nodes":{"q\\"b\\\\\\n\\u0001é":["\\t"]},"relationships":{}}'
    assert content(Schema.from_json(s.to_json())) == content(s)


def test_from_dict_ignores_other_keys():
    s = Schema.from_dict({"version": 2, "nodes": {"A": []}, "relationships": {}, 5: None})
    assert s.node_labels() == ["A"]


@pytest.mark.parametrize(
    ("d", "error", "message"),
    [
        ([], TypeError, "argument 'd': 'list' object cannot be cast as 'dict'"),
        ({}, KeyError, "'nodes' key missing from dict"),
        ({"relationships": {}}, KeyError, "'nodes' key missing from dict"),
        ({"nodes": {}}, KeyError, "'relationships' key missing from dict"),
        ({"nodes": [], "relationships": {}}, TypeError, "'nodes' must be a dict"),
        ({"nodes": {}, "relationships": None}, TypeError, "'relationships' must be a dict"),
        ({"nodes": [], "relationships": None}, TypeError, "'nodes' must be a dict"),
        ({"nodes": {"A": "x"}, "relationships": {"R": 1}}, TypeError, node_msg("A")),
    ],
)
def test_from_dict_errors(d, error, message):
    with pytest.raises(error) as info:
        Schema.from_dict(d)
    assert type(info.value) is error
    assert info.value.args == (message,)


@pytest.mark.parametrize(
    "text",
    ["", "not json", "{", "[]", "null", '{"nodes":{}}', '{"nodes":{"A":"x"},"relationships":{}}', "[" * 200000],
)
def test_from_json_errors(text):
    with pytest.raises(ValueError) as info:
        Schema.from_json(text)
    assert type(info.value) is ValueError
    assert str(info.value).startswith("Invalid Schema JSON: ")


def test_from_json_reader_message():
    with pytest.raises(ValueError) as info:
        Schema.from_json('{"nodes": {}}')
    assert str(info.value) == "Invalid Schema JSON: missing field `relationships` at line 1 column 13"


def test_from_json_shapes():
    by_array = Schema.from_json('[{"A":["x"]},{"R":["A","B",["y"]]}]')
    by_object = Schema.from_json(' {"version":[1,{"a":null}],"relationships":{"R":["A","B",["y"]]},"nodes":{"A":["x"]}} ')
    assert content(by_array) == content(by_object) == ({"A": ["x"]}, {"R": (("A", "B"), ["y"])})


def test_from_json_argument_errors():
    with pytest.raises(TypeError, match="^argument 'json_str': 'bytes' object cannot be cast as 'str'$"):
        Schema.from_json(b"{}")
    with pytest.raises(UnicodeEncodeError):
        Schema.from_json('{"nodes":{"\ud800":[]},"relationships":{}}')


def test_large_json_round_trip():
    nodes = {f"L{i}": [f"k{j}" for j in range(20)] for i in range(2000)}
    rels = {f"R{i}": (f"L{i}", f"L{i + 1}", ["w"]) for i in range(2000)}
    s = Schema(nodes, rels)
    copy = Schema.from_json(s.to_json())
    assert content(copy) == content(s)


# --------------------------------------------------------------------------
# Merge


def test_merge_keeps_receiver_endpoints_and_unites_keys():
    r = Schema({"Person": ["name"]}, {"KNOWS": ("Person", "Person", ["since"])})
    o = Schema({"Person": ["age"], "Movie": ["title"]}, {"KNOWS": ("User", "User", ["weight"]), "ACTED_IN": ("Person", "Movie", [])})
    before_r, before_o = content(r), content(o)
    m = r.merge(o)
    assert content(m) == (
        {"Movie": ["title"], "Person": ["age", "name"]},
        {"ACTED_IN": (("Person", "Movie"), []), "KNOWS": (("Person", "Person"), ["since", "weight"])},
    )
    assert o.merge(r).rel_endpoints("KNOWS") == ("User", "User")
    assert content(r) == before_r and content(o) == before_o
    assert m is not r and m is not o


def test_merge_with_itself(schema):
    m = schema.merge(other=schema)
    assert content(m) == content(schema) and m is not schema


@pytest.mark.parametrize("other", [None, {}, "Schema", Schema])
def test_merge_requires_a_schema(schema, other):
    with pytest.raises(TypeError) as info:
        schema.merge(other)
    assert str(info.value) == f"argument 'other': '{type(other).__qualname__}' object cannot be cast as 'Schema'"


# --------------------------------------------------------------------------
# Arguments


@pytest.mark.parametrize(
    ("call", "message"),
    [
        (lambda s: Schema(), "Schema.__new__() missing 2 required positional arguments: 'nodes' and 'relationships'"),
        (lambda s: Schema({}), "Schema.__new__() missing 1 required positional argument: 'relationships'"),
        (lambda s: Schema({}, {}, {}), "Schema.__new__() takes 2 positional arguments but 3 were given"),
        (lambda s: Schema({}, nodes={}), "Schema.__new__() got multiple values for argument 'nodes'"),
        (lambda s: Schema({}, {}, extra=1), "Schema.__new__() got an unexpected keyword argument 'extra'"),
        (lambda s: Schema(relationships={}), "Schema.__new__() missing 1 required positional argument: 'nodes'"),
        (lambda s: s.node_properties(), "Schema.node_properties() missing 1 required positional argument: 'label'"),
        (lambda s: s.node_properties("a", "b"), "Schema.node_properties() takes 1 positional arguments but 2 were given"),
        (lambda s: s.has_rel_type(label="x"), "Schema.has_rel_type() got an unexpected keyword argument 'label'"),
        (lambda s: s.rel_endpoints(1), "argument 'rel_type': 'int' object cannot be cast as 'str'"),
        (lambda s: s.rel_endpoint_pairs(1), "argument 'rel_type': 'int' object cannot be cast as 'str'"),
        (lambda s: Schema.from_neo4j(), "Schema.from_neo4j() missing 1 required positional argument: 'structured'"),
        (lambda s: s.has_node_label(None), "argument 'label': 'NoneType' object cannot be cast as 'str'"),
        (lambda s: s.rel_properties(["x"]), "argument 'rel_type': 'list' object cannot be cast as 'str'"),
        (lambda s: Schema.from_dict(), "Schema.from_dict() missing 1 required positional argument: 'd'"),
        (lambda s: Schema.from_json("{}", "{}"), "Schema.from_json() takes 1 positional arguments but 2 were given"),
        (lambda s: s.merge(s, other=s), "Schema.merge() got multiple values for argument 'other'"),
    ],
)
def test_argument_errors(schema, call, message):
    with pytest.raises(TypeError) as info:
        call(schema)
    assert type(info.value) is TypeError
    assert str(info.value) == message


def test_no_argument_methods_refuse_arguments(schema):
    for name in ("node_labels", "rel_types", "to_dict", "to_json", "to_prompt", "to_markdown", "to_cypher_context"):
        with pytest.raises(TypeError):
            getattr(schema, name)(1)


def test_static_methods_through_an_instance(schema):
    assert Schema.from_json(schema.to_json()).node_labels() == schema.from_json(schema.to_json()).node_labels()
    assert schema.from_dict(schema.to_dict()).rel_types() == schema.rel_types()


# --------------------------------------------------------------------------
# Texts


def test_repr_quotes_names():
    s = Schema(
        {"B": ["ignored"], 'q"b\\s': [], "t\tn\nr\r0\0": [], "é 猫": [], "\x07\u200b\ue000": []},
        {"R": ("Hidden", "Hidden", ["k"])},
    )
    assert repr(s) == (
        'Schema(nodes=["\\u{7}\\u{200b}\\u{e000}", "B", "q\\"b\\\\s", "t\\tn\\nr\\r0\\0", "é 猫"], '
        'relationships=["R"])'
    )


METHOD_SIGNATURES = {
    "from_dict": "(d)",
    "from_json": "(json_str)",
    "node_labels": "()",
    "rel_types": "()",
    "has_node_label": "(label)",
    "has_rel_type": "(rel_type)",
    "node_properties": "(label)",
    "rel_properties": "(rel_type)",
    "rel_endpoints": "(rel_type)",
    "rel_endpoint_pairs": "(rel_type)",
    "from_neo4j": "(structured)",
    "to_dict": "()",
    "to_json": "()",
    "merge": "(other)",
    "to_prompt": "(*, facts=False)",
    "to_markdown": "(*, facts=False)",
    "to_cypher_context": "(*, facts=False)",
    "property_type": "(label, key)",
    "property_facts": "(label, key)",
    "rel_property_type": "(rel_type, key)",
    "rel_property_facts": "(rel_type, key)",
    "implied_labels": "(label)",
}


def test_signatures(schema):
    assert str(inspect.signature(Schema)) == "(nodes, relationships, *, properties=None, implies=None)"
    assert Schema.__doc__ is None or Schema.__doc__ == ""
    for name, sig in METHOD_SIGNATURES.items():
        assert str(inspect.signature(getattr(schema, name))) == sig, name
    assert str(inspect.signature(Schema.node_properties)) == "(self, /, label)"


def test_docstrings():
    assert Schema.from_dict.__doc__.startswith(
        "Create a Schema from a plain Python dict (e.g. previously exported with ``to_dict()``).\n\nExample::\n"
    )
    assert Schema.from_json.__doc__.startswith("Deserialise a Schema from a JSON string produced by ``to_json()``.")
    assert Schema.rel_endpoints.__doc__ == "Return `(src_label, tgt_label)` for a relationship type, or None if unknown."
    assert Schema.merge.__doc__.endswith("merged = s1.merge(s2)\n    # merged has Person, Movie, KNOWS, ACTED_IN")
    # The documented round trip compares contents: Schema has identity equality.
    assert Schema.to_json.__doc__.endswith("    assert schema2.to_dict() == schema.to_dict()  # round-trip safe")
    # The merge docstring describes what merge does with shared types' endpoints.
    assert "the endpoint\n  labels of *self* stay in force." in Schema.merge.__doc__
    assert Schema.to_prompt.__doc__.startswith("Return a human-readable, LLM-friendly representation of the schema.")
    assert Schema.to_markdown.__doc__.startswith("Return the schema formatted as a Markdown table.")
    assert Schema.to_cypher_context.__doc__.startswith("Return the schema as inline Cypher patterns.")
    assert Schema.node_labels.__doc__ is None


# --------------------------------------------------------------------------
# Renderings


def test_renderings_of_the_example(schema):
    assert schema.to_prompt() == (
        "Graph Schema\n"
        "============\n"
        "\n"
        "Nodes\n"
        "-----\n"
        "  :City\n"
        "  :Company                     founded, name\n"
        "  :Person                      age, email, name\n"
        "\n"
        "Relationships\n"
        "-------------\n"
        "  :LIVES_IN                    (Person)-->(City)\n"
        "  :WORKS_FOR                   (Person)-->(Company)   role, since\n"
    )
    assert schema.to_markdown() == (
        "### Nodes\n"
        "\n"
        "| Label | Properties |\n"
        "|---|---|\n"
        "| :City | — |\n"
        "| :Company | founded, name |\n"
        "| :Person | age, email, name |\n"
        "\n"
        "### Relationships\n"
        "\n"
        "| Type | Source → Target | Properties |\n"
        "|---|---|---|\n"
        "| :LIVES_IN | :Person → :City | — |\n"
        "| :WORKS_FOR | :Person → :Company | role, since |\n"
    )
    assert schema.to_cypher_context() == (
        "// Node labels and their properties\n"
        "(:City)\n"
        "(:Company {founded, name})\n"
        "(:Person {age, email, name})\n"
        "\n"
        "// Relationship types\n"
        "(:Person)-[:LIVES_IN]->(:City)\n"
        "(:Person)-[:WORKS_FOR {role, since}]->(:Company)\n"
    )


def test_renderings_of_an_empty_schema():
    s = Schema({}, {})
    assert s.to_prompt() == "Graph Schema\n============\n\nNodes\n-----\n\nRelationships\n-------------\n"
    assert s.to_markdown() == (
        "### Nodes\n\n| Label | Properties |\n|---|---|\n\n"
        "### Relationships\n\n| Type | Source → Target | Properties |\n|---|---|---|\n"
    )
    assert s.to_cypher_context() == "// Node labels and their properties\n\n// Relationship types\n"


def test_prompt_columns_count_characters_and_long_names():
    long = "L" * 26
    s = Schema({long: ["k"], "é|x y": ["b", "a"]}, {"ÄÖ": ("é|x y", long, [])})
    lines = s.to_prompt().splitlines()
    assert "  :" + long + "  k" in lines
    assert "  :é|x y" + " " * 21 + "  a, b" in lines
    assert "  :ÄÖ" + " " * 24 + "  (é|x y)-->(" + long + ")" in lines
    assert "| :é|x y | a, b |" in s.to_markdown().splitlines()
    assert "(:`é|x y`)-[:`ÄÖ`]->(:" + long + ")" in s.to_cypher_context().splitlines()


# Characters that steer a terminal or hide text, with their escaped forms.
HOSTILE = [
    ("\x1b[31m", "\\x1b[31m"),
    ("\x1b]0;title\x07", "\\x1b]0;title\\x07"),
    ("\x00", "\\x00"),
    ("\b", "\\x08"),
    ("\t\r\n", "\\x09\\x0d\\x0a"),
    ("\x85", "\\x85"),
    ("\u202e", "\\u202e"),
    ("\u2028", "\\u2028"),
    ("\ufeff\u200b", "\\ufeff\\u200b"),
]


def raw_controls(text):
    """The characters of `text` that the renderings must never write as they are."""
    invisible = {0x061C, 0xFEFF, *range(0x200B, 0x2010), *range(0x2028, 0x202F), *range(0x2060, 0x2065)}
    invisible |= set(range(0x2066, 0x206A))
    return [c for c in text if c != "\n" and (ord(c) < 0x20 or 0x7F <= ord(c) <= 0x9F or ord(c) in invisible)]


@pytest.mark.parametrize(("raw", "escaped"), HOSTILE)
def test_renderings_escape_control_characters_in_names(raw, escaped):
    name = "N" + raw
    s = Schema({name: [name], "Plain": []}, {name: (name, "Plain", [name])})
    for text in (s.to_prompt(), s.to_markdown(), s.to_cypher_context()):
        assert raw_controls(text) == [], text
        # label, its key, the type, its source and its key
        assert text.count("N" + escaped) == 5, text
    assert "  :N" + escaped + " " * (25 - len(escaped)) + "  N" + escaped + "\n" in s.to_prompt()
    # JSON keeps the names exactly.
    assert Schema.from_json(s.to_json()).node_labels() == s.node_labels()
    assert name in json.loads(s.to_json())["nodes"]


def test_cypher_context_quotes_names_that_need_it():
    s = Schema({"a-b": ["c.d", "x y", "ok"], "Person": ["name"]}, {"KNOWS WELL": ("a-b", "Person", ["first met"])})
    assert s.to_cypher_context() == (
        "// Node labels and their properties\n"
        "(:Person {name})\n"
        "(:`a-b` {`c.d`, ok, `x y`})\n"
        "\n"
        "// Relationship types\n"
        "(:`a-b`)-[:`KNOWS WELL` {`first met`}]->(:Person)\n"
    )


# --------------------------------------------------------------------------
# Several endpoint pairs per relationship type

ACTED_IN_PAIRS = [("Person", "Movie", ["roles"]), ("Person", "TVShow", []), ("Person", "Movie", ["x"])]


@pytest.fixture
def multi():
    return Schema(
        {"Person": ["name"], "Movie": [], "TVShow": []},
        {"ACTED_IN": ACTED_IN_PAIRS, "KNOWS": ("Person", "Person", [])},
    )


def test_list_of_triples_declares_every_pair(multi):
    assert multi.rel_endpoint_pairs("ACTED_IN") == [("Person", "Movie"), ("Person", "TVShow")]
    assert multi.rel_endpoints("ACTED_IN") == ("Person", "Movie")
    assert multi.rel_properties("ACTED_IN") == ["roles", "x"]
    assert multi.rel_endpoint_pairs("KNOWS") == [("Person", "Person")]
    assert multi.rel_endpoint_pairs("MISSING") == []
    assert multi.rel_endpoint_pairs(rel_type="KNOWS") == [("Person", "Person")]


def pair_msg(name, index):
    return f"Expected (str, str, list[str]) for relationship '{name}' at index {index}, e.g. ('Person', 'Movie', ['role'])"


@pytest.mark.parametrize(
    ("value", "message"),
    [
        ([], rel_msg("R")),
        (["A", "B", []], rel_msg("R")),
        ([("A", "B", []), ("A", 2, [])], pair_msg("R", 1)),
        ([("A", "B", []), ["A", "C", []]], pair_msg("R", 1)),
        ([("A", "B")], pair_msg("R", 0)),
        ([("A", "B", []), None], pair_msg("R", 1)),
        ([("A", "B", "keys")], pair_msg("R", 0)),
        ((("A", "B", []), ("A", "C", [])), rel_msg("R")),
    ],
)
def test_malformed_lists_of_triples(value, message):
    with pytest.raises(TypeError) as info:
        Schema({}, {"R": value})
    assert str(info.value) == message


def test_list_changed_while_it_is_read():
    pairs: list = []

    class Shrinking(Keys):
        def __getitem__(self, i):
            pairs.clear()
            return super().__getitem__(i)

    pairs.extend([("A", "B", Shrinking("k")), ("A", "C", [])])
    s = Schema({}, {"R": pairs})
    assert s.rel_endpoint_pairs("R") == [("A", "B"), ("A", "C")]


def test_pairs_in_dict_and_json(multi):
    d = multi.to_dict()
    assert d["relationships"]["ACTED_IN"] == [("Person", "Movie", ["roles", "x"]), ("Person", "TVShow", ["roles", "x"])]
    assert d["relationships"]["KNOWS"] == ("Person", "Person", [])
    text = multi.to_json()
    data = json.loads(text)
    assert list(data) == ["nodes", "relationships", "endpoints"]
    assert data["relationships"]["ACTED_IN"] == ["Person", "Movie", ["roles", "x"]]
    assert data["endpoints"] == {"ACTED_IN": [["Person", "Movie"], ["Person", "TVShow"]]}
    for copy in (Schema.from_dict(d), Schema(**d), Schema.from_json(text)):
        assert copy.rel_endpoint_pairs("ACTED_IN") == multi.rel_endpoint_pairs("ACTED_IN")
        assert content(copy) == content(multi)
    # A reader that skips the extra member still gets every type's main pair.
    del data["endpoints"]
    assert Schema.from_json(json.dumps(data)).rel_endpoint_pairs("ACTED_IN") == [("Person", "Movie")]


def test_from_json_malformed_endpoints():
    with pytest.raises(ValueError) as info:
        Schema.from_json('{"nodes":{},"relationships":{},"endpoints":{"R":[["A","B"]]}}')
    assert str(info.value) == (
        'Invalid Schema JSON: endpoints of undeclared relationship type "R" at line 1 column 61'
    )


def test_merge_unites_pairs(multi):
    other = Schema({}, {"ACTED_IN": [("Actor", "Movie", []), ("Person", "Movie", [])], "KNOWS": ("User", "User", [])})
    merged = multi.merge(other)
    assert merged.rel_endpoint_pairs("ACTED_IN") == [("Person", "Movie"), ("Person", "TVShow"), ("Actor", "Movie")]
    assert merged.rel_endpoint_pairs("KNOWS") == [("Person", "Person"), ("User", "User")]
    assert other.merge(multi).rel_endpoint_pairs("ACTED_IN") == [("Actor", "Movie"), ("Person", "Movie"), ("Person", "TVShow")]
    assert multi.rel_endpoint_pairs("KNOWS") == [("Person", "Person")]


def test_renderings_show_every_pair(multi):
    cypher = multi.to_cypher_context().splitlines()
    assert cypher[-3:] == [
        "(:Person)-[:ACTED_IN {roles, x}]->(:Movie)",
        "(:Person)-[:ACTED_IN {roles, x}]->(:TVShow)",
        "(:Person)-[:KNOWS]->(:Person)",
    ]
    assert "| :ACTED_IN | :Person → :TVShow | roles, x |" in multi.to_markdown().splitlines()
    assert "  :ACTED_IN" + " " * 18 + "  (Person)-->(TVShow)   roles, x" in multi.to_prompt().splitlines()


# --------------------------------------------------------------------------
# Import of Neo4j's structured schema

STRUCTURED = {
    "node_props": {
        "Person": [{"property": "name", "type": "STRING"}, {"property": "born", "type": "INTEGER"}],
        "Movie": [{"property": "title", "type": "STRING"}],
        "TVShow": [],
    },
    "rel_props": {
        "ACTED_IN": [{"property": "roles", "type": "LIST"}],
        "RATED": [{"property": "stars", "type": "INTEGER"}],
    },
    "relationships": [
        {"start": "Person", "type": "ACTED_IN", "end": "Movie"},
        {"start": "Person", "type": "ACTED_IN", "end": "TVShow"},
        {"start": "Person", "type": "FOLLOWS", "end": "Account"},
        {"start": "Person", "type": "ACTED_IN", "end": "Movie"},
    ],
    "metadata": {"constraint": [], "index": []},
}


def test_from_neo4j():
    s = Schema.from_neo4j(STRUCTURED)
    assert s.node_labels() == ["Account", "Movie", "Person", "TVShow"]
    assert s.node_properties("Person") == ["born", "name"]
    assert s.node_properties("Account") == []
    assert s.rel_types() == ["ACTED_IN", "FOLLOWS"]  # RATED has no known endpoints
    assert s.rel_endpoint_pairs("ACTED_IN") == [("Person", "Movie"), ("Person", "TVShow")]
    assert s.rel_properties("ACTED_IN") == ["roles"]
    assert s.rel_endpoint_pairs("FOLLOWS") == [("Person", "Account")]
    assert s.rel_properties("FOLLOWS") == []
    bare = Schema.from_neo4j(structured={"node_props": {}, "relationships": []})
    assert bare.node_labels() == [] and bare.rel_types() == []


def with_change(path, value):
    """STRUCTURED with the value at `path` replaced (or removed when value is ...)."""
    data = json.loads(json.dumps(STRUCTURED))
    *head, last = path
    target = data
    for step in head:
        target = target[step]
    if value is ...:
        del target[last]
    else:
        target[last] = value
    return data


@pytest.mark.parametrize(
    ("data", "error", "message"),
    [
        (with_change(["node_props"], ...), ValueError, 'structured: missing "node_props"'),
        (with_change(["relationships"], ...), ValueError, 'structured: missing "relationships"'),
        (with_change(["relationships", 2, "end"], ...), ValueError, 'relationships[2]: missing "end"'),
        (with_change(["relationships", 1, "type"], 7), TypeError, 'relationships[1]["type"]: expected str, got int'),
        (with_change(["relationships", 0], "x"), TypeError, "relationships[0]: expected dict, got str"),
        (with_change(["relationships"], {}), TypeError, "relationships: expected list, got dict"),
        (with_change(["node_props"], []), TypeError, "node_props: expected dict, got list"),
        (with_change(["node_props", "Movie"], "title"), TypeError, 'node_props["Movie"]: expected list, got str'),
        (with_change(["node_props", "Person", 1], {"type": "STRING"}), ValueError,
         'node_props["Person"][1]: missing "property"'),
        (with_change(["rel_props", "RATED", 0, "property"], None), TypeError,
         'rel_props["RATED"][0]["property"]: expected str, got NoneType'),
        (with_change(["rel_props"], "x"), TypeError, "rel_props: expected dict, got str"),
        ({"node_props": {1: []}, "relationships": []}, TypeError, "node_props: expected str keys, got int"),
    ],
)
def test_from_neo4j_errors_name_the_path(data, error, message):
    with pytest.raises(error) as info:
        Schema.from_neo4j(data)
    assert type(info.value) is error
    assert str(info.value) == message


def test_from_neo4j_argument_must_be_a_dict():
    with pytest.raises(TypeError, match="^argument 'structured': 'list' object cannot be cast as 'dict'$"):
        Schema.from_neo4j([])

