"""CypherGenerator: known answers checked against an independent pure-Python
model of the random source and the query templates, batch/single equivalence,
reproducibility, and the argument and failure paths."""

import copy
import pickle
import re
import sys
from pathlib import Path

import pytest

from graphvet._graphvet import CypherGenerator, Graphvet, Schema

TYPES = [
    "match_return",
    "match_where_return",
    "create",
    "merge",
    "aggregation",
    "match_relationship",
    "create_relationship",
    "match_set",
    "match_delete",
    "with_chain",
    "distinct_return",
    "order_by",
    "unwind",
]

# --------------------------------------------------------------------------
# Reference model: xoshiro256++ seeded by SplitMix64, the draws and the
# templates, written straight from the algorithm's description.

M64 = (1 << 64) - 1


def _rotl(x, k):
    return ((x << k) | (x >> (64 - k))) & M64


class RefRng:
    def __init__(self, seed):
        x, s = seed, []
        for _ in range(4):
            x = (x + 0x9E3779B97F4A7C15) & M64
            z = x
            z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & M64
            z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & M64
            s.append(z ^ (z >> 31))
        self.s = s

    def u64(self):
        s = self.s
        result = (_rotl((s[0] + s[3]) & M64, 23) + s[0]) & M64
        t = (s[1] << 17) & M64
        s[2] ^= s[0]
        s[3] ^= s[1]
        s[1] ^= s[2]
        s[0] ^= s[3]
        s[2] ^= t
        s[3] = _rotl(s[3], 45)
        return result

    def u32(self):
        return self.u64() >> 32

    def index(self, n):
        m = self.u32() * n
        hi, lo = m >> 32, m & 0xFFFFFFFF
        if lo <= (1 << 32) - n:
            return hi
        return hi + 1 if lo + ((self.u32() * n) >> 32) >= (1 << 32) else hi

    def integer(self, a, b):
        r = b - a + 1
        m = self.u64() * r
        hi, lo = m >> 64, m & M64
        if lo <= (1 << 64) - r:
            return a + hi
        return a + hi + 1 if lo + ((self.u64() * r) >> 64) >= (1 << 64) else a + hi

    def sample(self, n, k):
        out = []
        for j in range(n - k, n):
            t = self.index(j + 1)
            if t in out:
                out[out.index(t)] = j
            out.append(t)
        return out


# Words a plain identifier may not be (ignoring ASCII case): the grammar's
# keywords, which the validator's fixes quote.
_RESERVED = {
    m.group(1)
    for m in re.finditer(
        r"^GRAPHVET_KEYWORD\(([A-Z_]+), \w+\)",
        (Path(__file__).resolve().parents[2] / "src/parser/keywords.def").read_text(),
        re.M,
    )
}


def _spell(name):
    """A schema name as a query spells it: in backticks unless it is a plain
    ASCII identifier."""
    if re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*", name) and name.upper() not in _RESERVED:
        return name
    return f"`{name}`"


def _sorted(names):
    return sorted(names, key=lambda s: s.encode())


class RefGenerator:
    def __init__(self, nodes, rels, seed):
        # Names holding a backtick cannot be written in a query: left out.
        def writable(names):
            return [name for name in _sorted(names) if "`" not in name]

        self.labels = writable(nodes)
        self.rel_types = writable(rels)
        self.props = {label: writable(set(nodes[label])) for label in self.labels}
        self.rels = rels
        self.rng = RefRng(seed)

    def _label(self):
        return self.labels[self.rng.index(len(self.labels))] if self.labels else None

    def _node(self, label):
        """':' and the label as a query spells it; nothing for no label or an undeclared one."""
        return f":{_spell(label)}" if label in self.props else ""

    def _prop(self, label):
        keys = self.props.get(label)
        return _spell(keys[self.rng.index(len(keys))]) if keys else None

    def _limit(self):
        return f" LIMIT {self.rng.integer(1, 50)}" if self.rng.index(3) == 0 else ""

    def _scalar(self):
        kind = self.rng.index(4)
        if kind == 0:
            return ['"Alice"', '"Bob"', '"Carol"', '"Neo4j"', '"hello"'][self.rng.index(5)]
        if kind == 1:
            return str(self.rng.integer(1, 100))
        if kind == 2:
            return "false" if self.rng.u64() >> 63 else "true"
        return ["$name", "$id", "$value", "$limit"][self.rng.index(4)]

    def _string(self):
        if self.rng.index(3) != 0:
            return ['"Alice"', '"Bob"', '"Carol"', '"Neo4j"'][self.rng.index(4)]
        return ["$name", "$id", "$value"][self.rng.index(3)]

    def _map(self, label):
        keys = self.props.get(label)
        if not keys:
            return ""
        k = self.rng.index(min(len(keys), 3)) + 1
        pairs = [f"{_spell(keys[i])}: {self._scalar()}" for i in self.rng.sample(len(keys), k)]
        return " {" + ", ".join(pairs) + "}"

    def generate(self, t):
        if t in ("match_relationship", "create_relationship"):
            if not self.rel_types:
                verb = "MATCH" if t == "match_relationship" else "CREATE"
                return f"{verb} (n{self._node(self._label())}) RETURN n"
            rt = self.rel_types[self.rng.index(len(self.rel_types))]
            src, tgt = self._node(self.rels[rt][0]), self._node(self.rels[rt][1])
            if t == "create_relationship":
                return f"MATCH (a{src}),(b{tgt}) CREATE (a)-[r:{_spell(rt)}]->(b) RETURN r"
            opt = "OPTIONAL " if self.rng.u64() < (1 << 62) else ""
            return f"{opt}MATCH (a{src})-[r:{_spell(rt)}]->(b{tgt}) RETURN a, r, b"
        label = self._label()
        n = self._node(label)
        if t == "match_return":
            return f"MATCH (n{n}) RETURN n{self._limit()}"
        if t == "match_where_return":
            p = self._prop(label)
            if p is None:
                return f"MATCH (n{n}) RETURN n{self._limit()}"
            v = self._string()
            return f"MATCH (n{n}) WHERE n.{p} = {v} RETURN n.{p}{self._limit()}"
        if t in ("create", "merge"):
            return f"{t.upper()} (n{n}{self._map(label)}) RETURN n"
        if t == "aggregation":
            p = self._prop(label)
            return f"MATCH (n{n}) RETURN count(n{'' if p is None else '.' + p}) AS result"
        if t == "match_set":
            p = self._prop(label)
            if p is None:
                return f"MATCH (n{n}) RETURN n"
            return f"MATCH (n{n}) SET n.{p} = {self._string()} RETURN n"
        if t == "match_delete":
            return f"MATCH (n{n}) DETACH DELETE n"
        if t == "with_chain":
            p = self._prop(label)
            return f"MATCH (n{n}) WITH n{'' if p is None else '.' + p} AS val RETURN count(*)"
        if t == "distinct_return":
            p = self._prop(label)
            lim = self._limit()
            return f"MATCH (n{n}) RETURN DISTINCT n{'' if p is None else '.' + p}{lim}"
        if t == "order_by":
            p = self._prop(label)
            desc = " DESC" if self.rng.u64() >> 63 else ""
            lim = self._limit()
            if p is None:
                return f"MATCH (n{n}) RETURN n ORDER BY n{lim}"
            return f"MATCH (n{n}) RETURN n ORDER BY n.{p}{desc}{lim}"
        if t == "unwind":
            p = self._prop(label)
            count = self.rng.index(3) + 2
            values = ", ".join(self._scalar() for _ in range(count))
            if p is None:
                return f"UNWIND [{values}] AS item RETURN item"
            return f"MATCH (n{n}) UNWIND n.{p} AS item RETURN item"
        raise AssertionError(t)


# --------------------------------------------------------------------------
# Schemas

MOVIES = (
    {"Person": ["name", "age", "email", "city", "id"], "Movie": ["title", "released"], "Tag": []},
    {"ACTED_IN": ("Person", "Movie", ["role"]), "FOLLOWS": ("Person", "Person", [])},
)
SCHEMAS = {
    "movies": MOVIES,
    "empty": ({}, {}),
    "no_rels": ({"A": ["x", "y"], "B": []}, {}),
    "wide": (
        {f"L{i:03d}": [f"k{j}" for j in range(i % 9)] for i in range(60)},
        {f"R{i}": (f"L{i:03d}", f"X{i}", []) for i in range(25)},
    ),
    "unicode": ({"Größe": ["név", "ключ", "z"], "Ä": ["a"]}, {"ÜBER": ("Größe", "Ä", [])}),
    "awkward": (
        {"My Label": ["first name", "id", "", "where", "a.b"], "Match": ["x-y"], "_ok": [], "1st": ["k"]},
        {"HAS PART": ("My Label", "Match", ["since when"]), "order": ("_ok", "1st", [])},
    ),
}


def make(name, seed):
    nodes, rels = SCHEMAS[name]
    return CypherGenerator(Schema(nodes, rels), seed), RefGenerator(nodes, rels, seed)


def test_reference_seed_zero_state_and_outputs():
    rng = RefRng(0)
    assert rng.s == [0xE220A8397B1DCDAF, 0x6E789E6AA1B965F4, 0x6C45D188009454F, 0xF88BB8A8724C81EC]
    assert [rng.u64() for _ in range(2)] == [0x53175D61490B23DF, 0x61DA6F3DC380D507]


def test_known_answers_seed_zero():
    gen = CypherGenerator(Schema(*MOVIES), 0)
    assert [gen.generate(t) for t in TYPES[:8]] == [
        "MATCH (n:Movie) RETURN n",
        'MATCH (n:Person) WHERE n.age = "Alice" RETURN n.age',
        "CREATE (n:Tag) RETURN n",
        'MERGE (n:Movie {released: "Alice"}) RETURN n',
        "MATCH (n:Movie) RETURN count(n.released) AS result",
        "MATCH (a:Person)-[r:ACTED_IN]->(b:Movie) RETURN a, r, b",
        "MATCH (a:Person),(b:Movie) CREATE (a)-[r:ACTED_IN]->(b) RETURN r",
        "MATCH (n:Movie) SET n.released = $name RETURN n",
    ]
    assert gen.generate_batch("merge", 2) == [
        "MERGE (n:Movie {released: 14}) RETURN n",
        "MERGE (n:Person {age: 87, name: $name, city: true}) RETURN n",
    ]


def test_known_answers_seed_42_and_empty_schema():
    gen = CypherGenerator(Schema(*MOVIES), seed=42)
    assert gen.generate("match_return") == "MATCH (n:Tag) RETURN n LIMIT 50"
    assert gen.generate("match_where_return") == "MATCH (n:Tag) RETURN n"
    assert gen.generate("create") == 'CREATE (n:Person {id: "hello"}) RETURN n'
    assert gen.generate("merge") == 'MERGE (n:Person {name: true, age: "Carol", email: 17}) RETURN n'

    empty = CypherGenerator(Schema({}, {}), 1)
    assert [empty.generate(t) for t in TYPES][-3:] == [
        "MATCH (n) RETURN DISTINCT n LIMIT 38",
        "MATCH (n) RETURN n ORDER BY n",
        'UNWIND [true, "hello", 8, 9] AS item RETURN item',
    ]


@pytest.mark.parametrize("schema", sorted(SCHEMAS))
@pytest.mark.parametrize("seed", [0, 1, 7, 2**32 + 5, 2**64 - 1])
def test_matches_reference_model_over_mixed_sequences(schema, seed):
    gen, ref = make(schema, seed)
    sequence = [TYPES[(i * 7 + seed) % len(TYPES)] for i in range(120)]
    assert [gen.generate(t) for t in sequence] == [ref.generate(t) for t in sequence]


@pytest.mark.parametrize("query_type", TYPES)
def test_batch_matches_reference_and_singles(query_type):
    gen, ref = make("movies", 2024)
    batch = gen.generate_batch(query_type, 40)
    assert batch == [ref.generate(query_type) for _ in range(40)]

    singles = CypherGenerator(Schema(*MOVIES), 2024)
    assert [singles.generate(query_type) for _ in range(40)] == batch
    # Both have advanced alike: the next query agrees too.
    assert gen.generate("unwind") == singles.generate("unwind")


@pytest.mark.parametrize("schema", ["movies", "empty", "no_rels", "wide", "unicode", "awkward"])
def test_generated_queries_pass_validation(schema):
    nodes, rels = SCHEMAS[schema]
    nodes = dict(nodes)
    for src, tgt, _ in rels.values():  # declare every endpoint label
        nodes.setdefault(src, [])
        nodes.setdefault(tgt, [])
    gen = CypherGenerator(Schema(nodes, rels), 31)
    # The empty schema declares no label, so its "Node" fallback is checked
    # against a schema that does declare it.
    validator = Graphvet(Schema(nodes or {"Node": []}, rels))
    for t in TYPES:
        for query in gen.generate_batch(t, 15):
            result = validator.validate(query)
            assert result.errors == [], (query, result.errors)


def test_same_seed_reproduces_and_instances_are_independent():
    schema = Schema(*MOVIES)
    a, b = CypherGenerator(schema, 5), CypherGenerator(schema, seed=5)
    first = a.generate_batch("create", 30)
    other = CypherGenerator(schema, 6).generate_batch("create", 30)
    assert b.generate_batch("create", 30) == first
    assert other != first


def test_without_seed_generators_differ():
    schema = Schema(*SCHEMAS["wide"])
    a = CypherGenerator(schema).generate_batch("merge", 20)
    b = CypherGenerator(schema, None).generate_batch("merge", 20)
    assert a != b


def test_bool_and_index_protocol_seeds():
    class Seed:
        def __index__(self):
            return 3

    schema = Schema(*MOVIES)
    assert CypherGenerator(schema, True).generate_batch("unwind", 10) == CypherGenerator(
        schema, 1
    ).generate_batch("unwind", 10)
    assert CypherGenerator(schema, Seed()).generate_batch("create", 10) == CypherGenerator(
        schema, 3
    ).generate_batch("create", 10)


# --------------------------------------------------------------------------
# Failures


@pytest.mark.parametrize("bad", ["Match_Return", "MATCH_RETURN", " create", "", "nope ✓"])
def test_unknown_type_fails_without_advancing(bad):
    gen, twin = make("movies", 9)[0], make("movies", 9)[0]
    with pytest.raises(ValueError) as info:
        gen.generate(bad)
    assert str(info.value) == "Generator error: Unknown query type: " + bad
    with pytest.raises(ValueError, match="^Generator error: Unknown query type: "):
        gen.generate_batch(bad, 3)
    assert gen.generate_batch("order_by", 5) == twin.generate_batch("order_by", 5)


def test_batch_of_zero_skips_the_type_check():
    gen = CypherGenerator(Schema(*MOVIES), 1)
    assert gen.generate_batch("no_such_type", 0) == []
    assert gen.generate_batch(query_type="create", n=0) == []
    with pytest.raises(ValueError):
        gen.generate_batch("no_such_type", 1)


@pytest.mark.parametrize("n", [2**40, sys.maxsize, 2**64 - 1])
def test_batch_too_large_for_memory_is_a_clean_memory_error(n):
    gen, twin = make("movies", 3)[0], make("movies", 3)[0]
    with pytest.raises(MemoryError):
        gen.generate_batch("match_return", n)
    assert gen.generate("create") == twin.generate("create")


@pytest.mark.parametrize(
    ("call", "exc", "text"),
    [
        (lambda s: CypherGenerator({}, 1), TypeError, "argument 'schema': 'dict' object cannot be cast as 'Schema'"),
        (lambda s: CypherGenerator(s, 1.5), TypeError, "argument 'seed': 'float' object cannot be interpreted as an integer"),
        (lambda s: CypherGenerator(s, "1"), TypeError, "argument 'seed': 'str' object cannot be interpreted as an integer"),
        (lambda s: CypherGenerator(s, -1), OverflowError, None),
        (lambda s: CypherGenerator(s, 2**64), OverflowError, None),
        (lambda s: CypherGenerator(), TypeError, "CypherGenerator.__new__() missing 1 required positional argument: 'schema'"),
        (lambda s: CypherGenerator(s, 1, 2), TypeError, "CypherGenerator.__new__() takes from 1 to 2 positional arguments but 3 were given"),
        (lambda s: CypherGenerator(s, sead=1), TypeError, "CypherGenerator.__new__() got an unexpected keyword argument 'sead'"),
        (lambda s: CypherGenerator(s, 0).generate(1), TypeError, "argument 'query_type': 'int' object cannot be cast as 'str'"),
        (lambda s: CypherGenerator(s, 0).generate(), TypeError, "CypherGenerator.generate() missing 1 required positional argument: 'query_type'"),
        (lambda s: CypherGenerator(s, 0).generate_batch("create"), TypeError, "CypherGenerator.generate_batch() missing 1 required positional argument: 'n'"),
        (lambda s: CypherGenerator(s, 0).generate_batch("create", 2.0), TypeError, "argument 'n': 'float' object cannot be interpreted as an integer"),
        (lambda s: CypherGenerator(s, 0).generate_batch(b"create", 2), TypeError, "argument 'query_type': 'bytes' object cannot be cast as 'str'"),
        (lambda s: CypherGenerator(s, 0).generate("\ud800"), UnicodeEncodeError, None),
        (lambda s: CypherGenerator(s, 0).generate_batch("create", -1), OverflowError, None),
        (lambda s: CypherGenerator(s, 0).generate_batch("create", 2**64), OverflowError, None),
    ],
)
def test_argument_errors(call, exc, text):
    with pytest.raises(exc) as info:
        call(Schema(*MOVIES))
    assert type(info.value) is exc
    if text is None:
        assert not str(info.value).startswith("argument ")
    else:
        assert str(info.value) == text


def test_reentrant_use_is_refused_and_the_borrow_is_released():
    gen, twin = make("movies", 12)[0], make("movies", 12)[0]
    seen = []

    class Count:
        def __index__(self):
            for action in (lambda: gen.generate("create"), lambda: repr(gen)):
                try:
                    action()
                except RuntimeError as e:
                    seen.append(str(e))
            return 2

    assert gen.generate_batch("create", Count()) == twin.generate_batch("create", 2)
    assert seen == ["Already borrowed", "Already mutably borrowed"]
    assert repr(gen) == "CypherGenerator()"
    assert gen.generate("merge") == twin.generate("merge")


# --------------------------------------------------------------------------
# Pickling and copying

CLONES = {
    **{
        f"pickle protocol {p}": (lambda g, p=p: pickle.loads(pickle.dumps(g, protocol=p)))
        for p in range(pickle.HIGHEST_PROTOCOL + 1)
    },
    "copy.copy": copy.copy,
    "copy.deepcopy": copy.deepcopy,
}


@pytest.mark.parametrize("schema", sorted(SCHEMAS))
@pytest.mark.parametrize("clone", sorted(CLONES))
def test_clone_goes_on_where_the_original_stands(schema, clone):
    gen, ref = make(schema, 99)
    before = [TYPES[(i * 5) % len(TYPES)] for i in range(17)]
    assert [gen.generate(t) for t in before] == [ref.generate(t) for t in before]
    # The state is the schema and the random source's words, as the reference model has them.
    state = gen.__reduce__()[1][0]
    assert state[1] == tuple(ref.rng.s) and state[0].to_json() == Schema(*SCHEMAS[schema]).to_json()

    twin = CLONES[clone](gen)
    assert type(twin) is CypherGenerator and twin is not gen
    after = [TYPES[(i * 3 + 1) % len(TYPES)] for i in range(40)]
    expected = [ref.generate(t) for t in after]
    assert [twin.generate(t) for t in after] == expected
    # Independent: the twin's draws left the original where it was.
    assert [gen.generate(t) for t in after] == expected


def test_unseeded_generator_and_a_batch_go_on_alike():
    gen = CypherGenerator(Schema(*SCHEMAS["wide"]))
    gen.generate_batch("merge", 3)
    twin = pickle.loads(pickle.dumps(gen))
    assert twin.generate_batch("with_chain", 25) == gen.generate_batch("with_chain", 25)


_MOVIES_SCHEMA = Schema(*MOVIES)


@pytest.mark.parametrize(
    ("state", "exc", "text"),
    [
        ((_MOVIES_SCHEMA,), TypeError, "CypherGenerator state must be a tuple of 2 items"),
        ([_MOVIES_SCHEMA, (1, 2, 3, 4)], TypeError, "CypherGenerator state must be a tuple of 2 items"),
        ((MOVIES, (1, 2, 3, 4)), TypeError, "CypherGenerator state: 'schema' must be Schema, not tuple"),
        ((_MOVIES_SCHEMA, [1, 2, 3, 4]), TypeError, "CypherGenerator state: 'random_state' must be a tuple of 4 ints, not list"),
        ((_MOVIES_SCHEMA, (1, 2, 3)), TypeError, "CypherGenerator state: 'random_state' must be a tuple of 4 ints, not 3"),
        ((_MOVIES_SCHEMA, (1, 2, 3, True)), TypeError, "CypherGenerator state: 'random_state' must be a tuple of 4 ints, not bool"),
        ((_MOVIES_SCHEMA, (1, 2, 3, 4.0)), TypeError, "CypherGenerator state: 'random_state' must be a tuple of 4 ints, not float"),
        ((_MOVIES_SCHEMA, (1, -2, 3, 4)), ValueError, "CypherGenerator state: 'random_state' must hold ints from 0 to 2**64 - 1, not -2"),
        ((_MOVIES_SCHEMA, (1, 2, 2**64, 4)), ValueError, f"CypherGenerator state: 'random_state' must hold ints from 0 to 2**64 - 1, not {2**64}"),
        ((_MOVIES_SCHEMA, (0, 0, 0, 0)), ValueError, "CypherGenerator state: 'random_state' must not be all zero"),
    ],
)
def test_malformed_states_are_refused(state, exc, text):
    with pytest.raises(exc) as info:
        CypherGenerator._restore(state)
    assert type(info.value) is exc and str(info.value) == text


def test_state_of_the_largest_words_is_taken_back():
    words = (2**64 - 1, 0, 1, 2**63)
    gen = CypherGenerator._restore((_MOVIES_SCHEMA, words))
    assert gen.__reduce__()[1][0][1] == words
    ref = RefGenerator(*MOVIES, 0)
    ref.rng.s = list(words)
    assert [gen.generate(t) for t in TYPES] == [ref.generate(t) for t in TYPES]


# --------------------------------------------------------------------------
# Class surface


def test_supported_types_is_static_and_fresh():
    gen = CypherGenerator(Schema({}, {}), 0)
    first = CypherGenerator.supported_types()
    assert first == TYPES
    first.append("extra")
    assert gen.supported_types() == TYPES
    assert all(gen.generate(t) for t in CypherGenerator.supported_types())


def test_repr_and_texts():
    gens = [CypherGenerator(Schema(*MOVIES), 1), CypherGenerator(Schema({}, {}))]
    assert [repr(g) for g in gens] == ["CypherGenerator()", "CypherGenerator()"]
    assert CypherGenerator.__name__ == "CypherGenerator"
    assert CypherGenerator.__text_signature__ == "(schema, seed=None)"
    assert CypherGenerator.generate.__text_signature__ == "($self, query_type)"
    assert CypherGenerator.generate_batch.__text_signature__ == "($self, query_type, n)"
    assert CypherGenerator.supported_types.__text_signature__ == "()"
    doc = CypherGenerator.generate_batch.__doc__
    assert doc.startswith("Generate *n* queries of the given type in a single call.\n")
    assert doc.rstrip().endswith("If *query_type* is not supported.")


def test_not_subclassable_and_no_new_attributes():
    with pytest.raises(TypeError):
        type("Sub", (CypherGenerator,), {})
    gen = CypherGenerator(Schema({}, {}), 0)
    with pytest.raises(AttributeError):
        gen.seed = 3
