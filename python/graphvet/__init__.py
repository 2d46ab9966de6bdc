"""Schema-aware validation of Cypher graph queries."""

from graphvet._graphvet import (
    CypherGenerator,
    Graphvet,
    QueryInfo,
    Schema,
    ValidationDiagnostic,
    ValidationResult,
    parse_query,
)

# The public names of graphvet._graphvet, in registration order.
__all__ = [
    "Schema",
    "Graphvet",
    "ValidationResult",
    "ValidationDiagnostic",
    "CypherGenerator",
    "QueryInfo",
    "parse_query",
]
