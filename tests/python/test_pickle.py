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
    # a fix whose repetition ends on an error without one
    "MATCH (p:Persn) RETURN p.salary",
    # Findings with a note for the prompt: the keys of the label, the dialect that reads the query.
    "MATCH (p:Person) RETURN p.nme",
    "MATCH (p:Person) RETURN p.name AS count",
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
    # A note travels as a tenth item of its diagnostic's state.
    for query in QUERIES[-2:]:
        result = vet.validate(query)
        (state,) = result.__reduce__()[1][0][6]
        assert len(state) == 10 and state[9] in result.to_prompt()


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
        (False, ["m", "s"], ["s"], ["m"], ["w"], None, [
            ("E201", "m", ":A", ":B", "d", None, None, 1, 2),
            ("W201", "w", None, None, None, None, None, None, None),
            ("E101", "s", None, None, None, 1, 1, None, None),
        ]),
        (False, ["m"], [], ["m"], ["w"], "q", [
            ("E201", "m", ":A", ":B", "d", None, None, 0, 0),
            ("W201", "w", None, None, None, None, None, 4294967295, 4294967295),
        ]),
        (True, [], [], [], ["w"], None, [("W201", "w", None, None, None, None, None, None, None)]),
    ],
)
def test_restored_states_give_back_their_lists(state):
    r = ValidationResult._restore(state)
    assert r.__reduce__()[1] == (state,)
    assert (r.is_valid, r.errors, r.syntax_errors, r.semantic_errors, r.warnings, r.fixed_query) == state[:6]
    assert json.loads(r.to_json())["semantic_errors"] == state[3]
    assert repr(r) == f"ValidationResult(is_valid={str(state[0]).lower()}, errors={json.dumps(state[1])})"


def test_a_fix_that_does_not_end_clean_adds_a_last_item_to_the_state():
    vet = Graphvet(SCHEMA)
    stuck = vet.validate("MATCH (p:Persn) RETURN p.salary")
    state = stuck.__reduce__()[1][0]
    assert len(state) == 8 and state[5] == "MATCH (p:Person) RETURN p.salary" and state[7] is False
    # Without the item, a fix is taken to end clean (the states of earlier
    # versions); False takes the promise back.
    seven = ValidationResult._restore(state[:7])
    assert seven.to_prompt() == stuck.to_prompt() + "\nEvery error has an automatic fix."
    assert seven.__reduce__()[1][0] == state[:7]
    assert ValidationResult._restore(state).to_prompt() == stuck.to_prompt()
    assert ValidationResult._restore(state[:7] + (True,)).to_prompt() == seven.to_prompt()
    unfixed = vet.validate("MATCH (a:Persn) RETURN x").__reduce__()[1][0]
    assert ValidationResult._restore(unfixed + (False,)).to_prompt() == vet.validate("MATCH (a:Persn) RETURN x").to_prompt()
    with pytest.raises(ValueError, match="'fix_ends_clean' is True but 'fixed_query' is None"):
        ValidationResult._restore(unfixed + (True,))
    with pytest.raises(TypeError, match="'fix_ends_clean' must be bool, not int"):
        ValidationResult._restore(state[:7] + (0,))


@pytest.mark.parametrize(
    "cls, state, error",
    [
        (ValidationDiagnostic, ("E201", "m"), TypeError),
        (ValidationDiagnostic, ("E201", "m", None, None, None, None, None, None, None, "n", "f", "x"), TypeError),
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


def _diag(code="E201", message="m", suggestion=(None, None, None), position=(None, None), span=(None, None)):
    return (code, message, *suggestion, *position, *span)


_E201 = _diag(suggestion=(":A", ":B", "d"), span=(1, 2))
_W201 = _diag("W201", "w")


# (class, state, exception, the field the message names, what else it says)
BAD_STATES = {
    # wrong types: TypeError naming the field
    "bool as span start": (ValidationDiagnostic, _diag(span=(True, 3)), TypeError, "'span'", "not bool"),
    "bool as span end": (ValidationDiagnostic, _diag(span=(0, False)), TypeError, "'span'", "not bool"),
    "float in span": (ValidationDiagnostic, _diag(span=(0, 1.0)), TypeError, "'span'", "not float"),
    "bool as line": (ValidationDiagnostic, _diag("E101", position=(True, 1)), TypeError, "'position'", "not bool"),
    "bytes as code": (ValidationDiagnostic, _diag(b"E201"), TypeError, "'code'", "not bytes"),
    "int as message": (ValidationDiagnostic, _diag(message=5), TypeError, "'message'", "not int"),
    "int as suggestion": (ValidationDiagnostic, _diag(suggestion=(1, ":B", "d")), TypeError, "'suggestion_original'", "not int"),
    "int as note": (ValidationDiagnostic, (*_diag(), 5), TypeError, "'note'", "not int"),
    "span in a result's diagnostic": (
        ValidationResult,
        (False, ["m"], [], ["m"], [], None, [_diag(span=(True, 3))]),
        TypeError,
        "ValidationResult state: 'span' must be a pair of non-negative ints",
        "(diagnostics[0])",
    ),
    "int as is_valid": (ValidationResult, (1, [], [], [], [], None, []), TypeError, "'is_valid'", "not int"),
    "tuple of errors": (ValidationResult, (True, (), [], [], [], None, []), TypeError, "'errors'", "not tuple"),
    "bytes among warnings": (ValidationResult, (True, [], [], [], [b"w"], None, []), TypeError, "'warnings'", "not bytes"),
    "bytes as fix": (ValidationResult, (False, ["m"], [], ["m"], [], b"q", [_E201]), TypeError, "'fixed_query'", "not bytes"),
    "tuple of diagnostics": (ValidationResult, (True, [], [], [], [], None, ()), TypeError, "'diagnostics'", "not tuple"),
    "short diagnostic in a result": (
        ValidationResult, (True, [], [], [], [], None, [("W201", "w")]), TypeError, "'diagnostics'", "(diagnostics[0])",
    ),
    # wrong values: ValueError naming the field
    "negative span": (ValidationDiagnostic, _diag(span=(-1, 3)), ValueError, "'span'", "not -1"),
    "span past 32 bits": (ValidationDiagnostic, _diag(span=(0, 2**32)), ValueError, "'span'", "not 4294967296"),
    "huge span": (ValidationDiagnostic, _diag(span=(0, 2**80)), ValueError, "'span'", "not 1208925819614629174706176"),
    "span ending before its start": (ValidationDiagnostic, _diag(span=(5, 2)), ValueError, "'span'", "(5, 2)"),
    "line zero": (ValidationDiagnostic, _diag("E101", position=(0, 1)), ValueError, "'position'", "not 0"),
    "negative column": (ValidationDiagnostic, _diag("E101", position=(1, -3)), ValueError, "'position'", "not -3"),
    "position on a semantic finding": (ValidationDiagnostic, _diag(position=(1, 1)), ValueError, "'position'", "E201"),
    "unknown code": (ValidationDiagnostic, _diag("E999"), ValueError, "'code'", "'E999'"),
    "part of a suggestion": (ValidationDiagnostic, _diag(suggestion=(":A", None, "d")), ValueError, "'suggestion_replacement'", "all None"),
    "empty note": (ValidationDiagnostic, (*_diag(), ""), ValueError, "'note'", "not be empty"),
    # contradictions: ValueError naming the field
    "valid with an error": (
        ValidationResult, (True, ["m"], [], ["m"], [], None, [_E201]), ValueError, "'is_valid'", "holds 1 error",
    ),
    "valid, error lists empty, error diagnostic": (
        ValidationResult, (True, [], [], [], [], None, [_E201]), ValueError, "'is_valid'", "holds 1 error",
    ),
    "invalid without an error": (
        ValidationResult, (False, [], [], [], ["w"], None, [_W201]), ValueError, "'is_valid'", "no error",
    ),
    "errors the diagnostics do not give": (
        ValidationResult, (True, ["e"], [], [], ["w"], None, [_W201]), ValueError, "'errors'", "'diagnostics'",
    ),
    "error message changed": (
        ValidationResult, (False, ["x"], [], ["m"], [], None, [_E201]), ValueError, "'errors'", "'diagnostics'",
    ),
    "semantic error listed as syntax error": (
        ValidationResult, (False, ["m"], ["m"], [], [], None, [_E201]), ValueError, "'syntax_errors'", "'diagnostics'",
    ),
    "warning missing": (
        ValidationResult, (False, ["m"], [], ["m"], [], None, [_E201, _W201]), ValueError, "'warnings'", "'diagnostics'",
    ),
    "warnings out of order": (
        ValidationResult,
        (True, [], [], [], ["b", "a"], None, [_diag("W201", "a"), _diag("W201", "b")]),
        ValueError,
        "'warnings'",
        "'diagnostics'",
    ),
    "fix without an error": (
        ValidationResult, (True, [], [], [], ["w"], "q", [_W201]), ValueError, "'fixed_query'", "no error",
    ),
    "fix with an unfixable error": (
        ValidationResult,
        (False, ["m", "s"], ["s"], ["m"], [], "q", [_E201, _diag("E101", "s", position=(1, 1))]),
        ValueError,
        "'fixed_query'",
        "no suggestion",
    ),
}


@pytest.mark.parametrize("name", BAD_STATES)
def test_contradicting_or_mistyped_states_name_the_field(name):
    cls, state, error, field, detail = BAD_STATES[name]
    with pytest.raises(error) as raised:
        cls._restore(state)
    assert type(raised.value) is error
    message = str(raised.value)
    assert message.startswith(f"{cls.__name__} state: ") and field in message and detail in message


def test_state_of_every_real_diagnostic_is_accepted_again():
    # Spans in characters of a query with multi-byte text, a syntax error's
    # position, a fix: each state a real result gives is taken back as is.
    vet = Graphvet(SCHEMA, fix_direction=True)
    queries = [*QUERIES, "MATCH (w:Wäre)<-[:LIKES]-(p:Persn) RETURN w.näme, p.`first nme`", "RETURN 1 1"]
    for query in queries:
        result = vet.validate(query)
        state = result.__reduce__()[1][0]
        again = ValidationResult._restore(state)
        assert again.__reduce__()[1][0] == state and pickle.dumps(again) == pickle.dumps(result)
        for d in result.diagnostics:
            d_state = d.__reduce__()[1][0]
            assert ValidationDiagnostic._restore(d_state).__reduce__()[1][0] == d_state


def test_process_pool_ships_the_validator_and_its_results():
    vet = Graphvet(SCHEMA)
    context = multiprocessing.get_context("spawn")
    with ProcessPoolExecutor(max_workers=2, mp_context=context) as pool:
        remote = list(pool.map(vet.validate, QUERIES))
    assert [r.to_dict() for r in remote] == [vet.validate(q).to_dict() for q in QUERIES]
