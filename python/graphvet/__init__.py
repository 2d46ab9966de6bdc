"""Schema-aware validation of Cypher graph queries."""

from importlib.metadata import PackageNotFoundError as _PackageNotFoundError
from importlib.metadata import version as _version

from graphvet._extract import extract_query
from graphvet._graphvet import (
    CypherGenerator,
    Graphvet,
    QueryInfo,
    Schema,
    ValidationDiagnostic,
    ValidationResult,
    parse_query,
)

try:
    __version__: str = _version("graphvet")
except _PackageNotFoundError:  # imported from a tree that was never installed
    __version__ = "unknown"

# The public names of graphvet._graphvet, in registration order, then the
# pure-Python helpers.
__all__ = [
    "Schema",
    "Graphvet",
    "ValidationResult",
    "ValidationDiagnostic",
    "CypherGenerator",
    "QueryInfo",
    "parse_query",
    "extract_query",
]
