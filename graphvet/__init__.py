"""Schema-aware validation of Cypher graph queries."""

from graphvet._graphvet import Schema

__all__ = ["Schema"]
