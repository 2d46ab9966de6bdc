"""The module frame: registration, class properties shared by every class, the
argument-error rules of the binding layer and the mapping of core errors."""

import importlib
import inspect
import pathlib
import subprocess
import sys
import weakref

import pytest

import graphvet
from graphvet import _graphvet

PUBLIC = [
    "CypherGenerator",
    "Graphvet",
    "QueryInfo",
    "Schema",
    "ValidationDiagnostic",
    "ValidationResult",
    "parse_query",
]


def schema():
    return _graphvet.Schema({"Person": ["name"]}, {"KNOWS": ("Person", "Person", [])})


# One instance of every class, made the way Python code gets them.
INSTANCES = {
    "Schema": schema,
    "Graphvet": lambda: _graphvet.Graphvet(schema()),
    "ValidationResult": lambda: _graphvet.Graphvet(schema()).validate("MATCH (n:Persn) RETURN n"),
    "ValidationDiagnostic": lambda: _graphvet.Graphvet(schema()).validate("MATCH (n:Persn) RETURN n").diagnostics[0],
    "CypherGenerator": lambda: _graphvet.CypherGenerator(schema(), seed=1),
    "QueryInfo": lambda: _graphvet.parse_query("RETURN 1"),
}
CLASSES = sorted(INSTANCES)


def test_module_is_built_once():
    assert importlib.import_module("graphvet._graphvet") is _graphvet
    del sys.modules["graphvet._graphvet"]
    try:
        assert importlib.import_module("graphvet._graphvet") is _graphvet
    finally:
        sys.modules["graphvet._graphvet"] = _graphvet
    assert importlib.reload(_graphvet) is _graphvet


def test_module_contents():
    # Besides the public names, the hint that the command line shares.
    assert sorted(n for n in dir(_graphvet) if not n.startswith("__")) == sorted([*PUBLIC, "_NEO4J_HINT"])
    assert _graphvet.__doc__ == ""
    assert _graphvet.__name__ == "graphvet._graphvet"
    native = [name for name in graphvet.__all__ if hasattr(_graphvet, name)]
    assert sorted(native) == PUBLIC and graphvet.__all__[len(native) :] == ["extract_query"]
    assert all(getattr(graphvet, name) is getattr(_graphvet, name) for name in native)


def test_second_interpreter_is_refused():
    code = (
        "import graphvet._graphvet, _interpreters\n"
        "i = _interpreters.create('legacy')\n"
        "failure = _interpreters.run_string(i, 'import graphvet._graphvet')\n"
        "_interpreters.destroy(i)\n"
        "print(failure.type.__name__, failure.msg)\n"
    )
    out = subprocess.run([sys.executable, "-P", "-c", code], capture_output=True, text=True, check=True).stdout
    assert out.startswith("ImportError ")
    assert "sub-interpreters" in out


@pytest.mark.parametrize("name", CLASSES)
def test_class_shape(name):
    cls = getattr(_graphvet, name)
    assert cls.__name__ == cls.__qualname__ == name
    assert cls.__module__ == "graphvet._graphvet"
    assert cls.__mro__ == (cls, object)
    with pytest.raises(TypeError, match="is not an acceptable base type"):
        type("Derived", (cls,), {})
    obj = INSTANCES[name]()
    assert type(obj) is cls
    with pytest.raises(AttributeError):
        obj.extra = 1
    assert not hasattr(obj, "__dict__")
    with pytest.raises(TypeError):
        weakref.ref(obj)
    # Errors of the host print the bare class name.
    with pytest.raises(AttributeError, match=f"^'{name}' object has no attribute 'nope'"):
        obj.nope


@pytest.mark.parametrize(
    ("name", "signature"),
    [("Schema", "(nodes, relationships, *, properties=None, implies=None)"), ("Graphvet", "(schema, *, fix_direction=False, dialect='core')"), ("CypherGenerator", "(schema, seed=None)")],
)
def test_constructor_signatures(name, signature):
    assert str(inspect.signature(getattr(_graphvet, name))) == signature


@pytest.mark.parametrize("name", ["ValidationResult", "ValidationDiagnostic", "QueryInfo"])
def test_classes_python_cannot_construct(name):
    cls = getattr(_graphvet, name)
    with pytest.raises(TypeError):
        cls()
    with pytest.raises(TypeError):
        object.__new__(cls)


def test_object_new_cannot_skip_the_constructor():
    with pytest.raises(TypeError):
        object.__new__(_graphvet.Schema)


def test_equality_and_hash_are_identity():
    a, b = schema(), schema()
    assert a == a and a != b
    assert hash(a) == hash(a) and len({a, b}) == 2


# --------------------------------------------------------------------------
# Argument errors of the binding layer


def test_wrong_type_in_a_constructor():
    with pytest.raises(TypeError) as info:
        _graphvet.Schema([], {})
    assert str(info.value) == "argument 'nodes': 'list' object cannot be cast as 'dict'"


class Raising:
    """A sequence whose iteration raises the given exception."""

    def __init__(self, exc):
        self.exc = exc

    def __len__(self):
        return 1

    def __getitem__(self, i):
        raise self.exc


class OddTypeError(TypeError):
    pass


def test_prefix_only_for_exact_type_error_and_cause_is_kept():
    validator = _graphvet.Graphvet(schema())
    root = KeyError("root")
    exc = TypeError("inner")
    exc.__cause__ = root
    with pytest.raises(TypeError) as info:
        validator.validate_batch(Raising(exc))
    assert type(info.value) is TypeError
    assert str(info.value) == "argument 'queries': inner"
    assert info.value.__cause__ is root

    for passing in (OddTypeError("odd"), ValueError("value")):
        with pytest.raises(type(passing)) as info:
            validator.validate_batch(Raising(passing))
        assert info.value is passing


@pytest.mark.parametrize(
    ("queries", "message"),
    [
        (5, "argument 'queries': 'int' object cannot be cast as 'Sequence'"),
        ({"q": 1}, "argument 'queries': 'dict' object cannot be cast as 'Sequence'"),
        (["RETURN 1", 2], "argument 'queries': 'int' object cannot be cast as 'str'"),
    ],
)
def test_sequence_conversion_errors(queries, message):
    with pytest.raises(TypeError) as info:
        _graphvet.Graphvet(schema()).validate_batch(queries)
    assert str(info.value) == message


def test_a_str_is_not_taken_as_a_list_of_str():
    with pytest.raises(TypeError, match="^argument 'queries': "):
        _graphvet.Graphvet(schema()).validate_batch("RETURN 1")


def test_host_errors_pass_unprefixed():
    with pytest.raises(UnicodeEncodeError):
        _graphvet.Graphvet(schema()).validate_batch(["RETURN 1", "\ud800"])
    with pytest.raises(OverflowError) as info:
        _graphvet.CypherGenerator(schema(), seed=-1)
    assert not str(info.value).startswith("argument")
    with pytest.raises(OverflowError):
        _graphvet.CypherGenerator(schema(), seed=2**64)
    with pytest.raises(TypeError) as info:
        _graphvet.CypherGenerator(schema(), seed=1.5)
    assert str(info.value) == "argument 'seed': 'float' object cannot be interpreted as an integer"
    _graphvet.CypherGenerator(schema(), seed=True)
    _graphvet.CypherGenerator(schema(), seed=2**64 - 1)


def test_optional_parameters():
    with pytest.raises(TypeError) as info:
        _graphvet.CypherGenerator(schema(), 1, 2)
    assert str(info.value) == "CypherGenerator.__new__() takes from 1 to 2 positional arguments but 3 were given"
    with pytest.raises(TypeError) as info:
        _graphvet.CypherGenerator(seed=1)
    assert str(info.value) == "CypherGenerator.__new__() missing 1 required positional argument: 'schema'"


def test_function_arguments():
    with pytest.raises(TypeError) as info:
        _graphvet.parse_query()
    assert str(info.value) == "parse_query() missing 1 required positional argument: 'query'"
    with pytest.raises(TypeError) as info:
        _graphvet.parse_query(query=1)
    assert str(info.value) == "argument 'query': 'int' object cannot be cast as 'str'"


# --------------------------------------------------------------------------
# Core errors


def test_core_errors_become_value_error():
    with pytest.raises(ValueError) as info:
        _graphvet.CypherGenerator(schema(), seed=1).generate("bogus")
    assert type(info.value) is ValueError
    assert info.value.args == ("Generator error: Unknown query type: bogus",)
    info = _graphvet.parse_query("MATCH (")
    assert info.errors[0].startswith("Parse error: ")


ROOT = pathlib.Path(__file__).resolve().parents[2]


def test_import_from_repository_root():
    # The source tree must not shadow the installed package (with its extension)
    # when Python runs from the repository root, as `python -m pytest` does.
    code = "import graphvet, graphvet._graphvet as m; print(m.__file__)"
    out = subprocess.run([sys.executable, "-c", code], cwd=ROOT, capture_output=True, text=True)
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip().endswith(".so")
