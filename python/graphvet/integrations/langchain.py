"""graphvet for LangChain: a corrector for ``GraphCypherQAChain``.

    from langchain_community.chains.graph_qa.cypher import GraphCypherQAChain
    from graphvet.integrations.langchain import GraphvetCypherCorrector

    chain = GraphCypherQAChain(..., graph=graph,
                               cypher_query_corrector=GraphvetCypherCorrector(graph))

The chain asks for an instance of LangChain's ``CypherQueryCorrector`` (of
``langchain_community``), which takes the model's query and gives back the
query to run, or "" when it cannot be fixed (the chain then queries
nothing). This one has the same call shape, and corrects with
`Graphvet.correct`: labels, types and keys misspelt, arrows written the wrong
way round (`fix_direction`), and what a first fix brings out.
"""

from __future__ import annotations

import importlib.util
from collections.abc import Mapping
from typing import Any, Literal, Protocol

if importlib.util.find_spec("langchain_community") is None:
    raise ImportError("graphvet.integrations.langchain needs langchain-community: pip install 'graphvet[langchain]'")

from langchain_community.chains.graph_qa.cypher_utils import CypherQueryCorrector

from graphvet._graphvet import Graphvet, Schema, ValidationResult
from graphvet.integrations._common import CypherCorrection, make_validator

__all__ = ["GraphvetCypherCorrector"]


class _StructuredGraph(Protocol):
    """A LangChain graph store: FalkorDBGraph, Neo4jGraph, ..."""

    @property
    def get_structured_schema(self) -> dict[str, Any]: ...


class GraphvetCypherCorrector(CypherQueryCorrector):
    """GraphvetCypherCorrector(source, *, dialect="neo4j", fix_direction=True, max_rounds=8)

    `source` is what the queries are checked against: a LangChain graph store
    (its structured schema is read once, here), a structured schema dict, a
    `Schema`, or a `Graphvet` (used as it is, with its own options).

    Calling it with a model's query (or a whole answer: the query is taken
    out of it) gives the query as written when it is valid, the corrected
    query when every error has an automatic fix, and "" otherwise.
    `last_result` is the `ValidationResult` of the last call, whose
    `to_prompt()` is feedback a model can act on."""

    def __init__(
        self,
        source: _StructuredGraph | Mapping[str, Any] | Schema | Graphvet,
        *,
        dialect: Literal["core", "neo4j"] = "neo4j",
        fix_direction: bool = True,
        max_rounds: int = 8,
    ) -> None:
        # The base class's relationship triples are not used: graphvet reads
        # the schema itself.
        super().__init__([])
        schema: Mapping[str, Any] | Schema | Graphvet = (
            source if isinstance(source, (Schema, Graphvet, Mapping)) else source.get_structured_schema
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

    def correct_query(self, query: str) -> str:
        corrected = self._correction.corrected(query)
        return "" if corrected is None else corrected

    def __call__(self, query: str) -> str:
        return self.correct_query(query)
