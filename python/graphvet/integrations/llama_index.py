"""graphvet for LlamaIndex: a ``cypher_validator`` for ``TextToCypherRetriever``.

    from llama_index.core.indices.property_graph import TextToCypherRetriever
    from graphvet.integrations.llama_index import GraphvetCypherValidator

    retriever = TextToCypherRetriever(store, llm=llm, cypher_validator=GraphvetCypherValidator(store))

The retriever calls its validator with the model's answer and runs the
query it gets back. This one gives the query as written when it is valid,
corrected by `Graphvet.correct` when every error has an automatic fix, and
otherwise raises `UncorrectableQuery` (a ValueError whose message is
graphvet's feedback for the model), so that no wrong query runs.
"""

from __future__ import annotations

import importlib.util
from collections.abc import Mapping
from typing import Any, Literal

if importlib.util.find_spec("llama_index") is None or importlib.util.find_spec("llama_index.core") is None:
    raise ImportError("graphvet.integrations.llama_index needs llama-index-core: pip install 'graphvet[llama-index]'")

from llama_index.core.graph_stores.types import PropertyGraphStore

from graphvet._graphvet import Graphvet, Schema, ValidationResult
from graphvet.integrations._common import CypherCorrection, UncorrectableQuery, make_validator

__all__ = ["GraphvetCypherValidator", "UncorrectableQuery"]


class GraphvetCypherValidator:
    """GraphvetCypherValidator(source, *, dialect="neo4j", fix_direction=True, max_rounds=8)

    `source` is what the queries are checked against: a LlamaIndex property
    graph store (its structured schema, ``get_schema()``, is read once,
    here), a structured schema dict, a `Schema`, or a `Graphvet` (used as it
    is, with its own options). The model's answer may hold prose around the
    query: the query is taken out of it. `last_result` is the
    `ValidationResult` of the last call."""

    def __init__(
        self,
        source: PropertyGraphStore | Mapping[str, Any] | Schema | Graphvet,
        *,
        dialect: Literal["core", "neo4j"] = "neo4j",
        fix_direction: bool = True,
        max_rounds: int = 8,
    ) -> None:
        schema: Mapping[str, Any] | Schema | Graphvet = (
            source.get_schema() if isinstance(source, PropertyGraphStore) else source
        )
        self._correction = CypherCorrection(
            make_validator(schema, dialect=dialect, fix_direction=fix_direction), max_rounds
        )

    @property
    def validator(self) -> Graphvet:
        return self._correction.validator

    @property
    def last_result(self) -> ValidationResult | None:
        return self._correction.last_result

    def __call__(self, query: str) -> str:
        corrected = self._correction.corrected(query)
        if corrected is None:
            assert self._correction.last_result is not None
            raise UncorrectableQuery(query, self._correction.last_result)
        return corrected
