"""Schema-aware validation of Cypher graph queries."""

from graphvet._graphvet import CypherGenerator, Schema

__all__ = ["CypherGenerator", "Schema"]
