"""Pickling of schemas, validators and results, and their use in process pools."""

import copy
import json
import multiprocessing
import pickle
from concurrent.futures import ProcessPoolExecutor

import pytest

from graphvet import Graphvet, Schema, ValidationDiagnostic, ValidationResult

SCHEMA = Schema(
    {"Person": ["name", "first name"], "Movie": ["title"], "Wäre": []},
    {"ACTED_IN": ("Person", "Movie", ["roles"]), "LIKES": ("Person", "Wäre", [])},
)
QUERIES = [
    "MATCH (p:Person)-[:ACTED_IN]->(m:Movie) RETURN p.name, m.title",
    "MATCH (p:Persn) RETURN p.`first nme`",
    "MATCH (p:Person RETURN p",
    "MATCH (n) RETURN n",
    "MATCH (a:Persn) RETURN x",
    "MATCH (p:Person)-[:LIKES]->(w:Wäre) RETURN w.näme",
]
PROTOCOLS = range(pickle.HIGHEST_PROTOCOL + 1)


def roundtrip(obj, protocol):
    return pickle.loads(pickle.dumps(obj, protocol=protocol))


@pytest.mark.parametrize("protocol", PROTOCOLS)
def test_every_class_round_trips(protocol):
    schema = roundtrip(SCHEMA, protocol)
    assert type(schema) is Schema and schema.to_json() == SCHEMA.to_json()

    vet = Graphvet(SCHEMA)
    again = roundtrip(vet, protocol)
    assert type(again) is Graphvet and again.schema.to_json() == SCHEMA.to_json()

    for query in QUERIES:
        result = vet.validate(query)
        copied = roundtrip(result, protocol)
        assert type(copied) is ValidationResult
        assert copied.to_dict() == result.to_dict() and repr(copied) == repr(result)
        assert copied.to_json() == result.to_json() and copied.to_prompt() == result.to_prompt()
        assert again.validate(query).to_dict() == result.to_dict()
        for d in result.diagnostics:
            d2 = roundtrip(d, protocol)
            assert type(d2) is ValidationDiagnostic and d2.to_dict() == d.to_dict() and d2.span == d.span


@pytest.mark.parametrize("protocol", PROTOCOLS)
def test_validator_options_travel_with_the_pickle(protocol):
    schema = Schema({"Order": [], "Product": []}, {"ORDERS": ("Order", "Product", [])})
    # A reversed arrow, in a form only the neo4j dialect accepts (a keyword as an alias).
    query = "MATCH (p:Product)-[:ORDERS]->(o:Order) RETURN p AS count"
    for fix_direction in (False, True):
        for dialect in ("core", "neo4j"):
            vet = Graphvet(schema, fix_direction=fix_direction, dialect=dialect)
            again = roundtrip(vet, protocol)
            assert repr(again) == repr(vet)
            result = again.validate(query)
            assert result.to_dict() == vet.validate(query).to_dict()
            assert (result.syntax_errors == []) == (dialect == "neo4j")
            assert (result.fixed_query is not None) == (fix_direction and dialect == "neo4j")
    assert repr(Graphvet(schema, fix_direction=True, dialect="neo4j")) == "Graphvet(fix_direction=True, dialect='neo4j')"


def test_copy_module_uses_the_same_route():
    result = Graphvet(SCHEMA).validate(QUERIES[1])
    assert copy.deepcopy(result).to_dict() == result.to_dict()
    assert copy.copy(SCHEMA).to_dict() == SCHEMA.to_dict()


@pytest.mark.parametrize(
    "state",
    [
        # lists that the diagnostics imply
        (False, ["m", "s"], ["s"], ["m"], ["w"], "q", [
            ("E201", "m", ":A", ":B", "d", None, None, 1, 2),
            ("W201", "w", None, None, None, None, None, None, None),
            ("E101", "s", None, None, None, 1, 1, None, None),
        ]),
        # lists stated apart from the diagnostics are kept as given
        (True, ["e"], [], ["x", "y"], [], None, [("W201", "w", None, None, None, None, None, None, None)]),
        (False, [], ["s"], [], ["w"], None, []),
    ],
)
def test_restored_states_give_back_their_lists(state):
    r = ValidationResult._restore(state)
    assert r.__reduce__()[1] == (state,)
    assert (r.is_valid, r.errors, r.syntax_errors, r.semantic_errors, r.warnings, r.fixed_query) == state[:6]
    assert json.loads(r.to_json())["semantic_errors"] == state[3]
    assert repr(r) == f"ValidationResult(is_valid={str(state[0]).lower()}, errors={json.dumps(state[1])})"


@pytest.mark.parametrize(
    "cls, state, error",
    [
        (ValidationDiagnostic, ("E201", "m"), TypeError),
        (ValidationDiagnostic, ["E201", "m", None, None, None, None, None, None, None], TypeError),
        (ValidationDiagnostic, ("E999", "m", None, None, None, None, None, None, None), ValueError),
        (ValidationDiagnostic, ("E201", "m", ":a", None, None, None, None, None, None), ValueError),
        (ValidationDiagnostic, ("E101", "m", None, None, None, 0, 1, None, None), ValueError),
        (ValidationDiagnostic, ("E101", "m", None, None, None, 1, None, None, None), TypeError),
        (ValidationDiagnostic, ("E201", 5, None, None, None, None, None, None, None), TypeError),
        (ValidationDiagnostic, ("E201", "m", None, None, None, None, None, 5, 2), ValueError),
        (ValidationDiagnostic, ("E201", "m", None, None, None, None, None, 5, None), TypeError),
        (ValidationResult, (True, [], [], [], [], None), TypeError),
        (ValidationResult, (1, [], [], [], [], None, []), TypeError),
        (ValidationResult, (True, "e", [], [], [], None, []), TypeError),
        (ValidationResult, (True, [], [], [], [], None, ()), TypeError),
        (ValidationResult, (True, [], [], [], [], None, [("E201",)]), TypeError),
    ],
)
def test_malformed_states_are_rejected(cls, state, error):
    with pytest.raises(error):
        cls._restore(state)


def test_process_pool_ships_the_validator_and_its_results():
    vet = Graphvet(SCHEMA)
    context = multiprocessing.get_context("spawn")
    with ProcessPoolExecutor(max_workers=2, mp_context=context) as pool:
        remote = list(pool.map(vet.validate, QUERIES))
    assert [r.to_dict() for r in remote] == [vet.validate(q).to_dict() for q in QUERIES]
