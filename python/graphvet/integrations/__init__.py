"""Drop-ins for frameworks that have a language model write Cypher: each
corrects the model's query with `Graphvet.correct` before it reaches the
database. Each module needs its framework (optional extras of the package):

- `graphvet.integrations.langchain` (``graphvet[langchain]``): a corrector for
  LangChain's ``GraphCypherQAChain(cypher_query_corrector=...)``;
- `graphvet.integrations.llama_index` (``graphvet[llama-index]``): a
  ``cypher_validator`` for LlamaIndex's ``TextToCypherRetriever``.
"""

from graphvet.integrations._common import UncorrectableQuery

__all__ = ["UncorrectableQuery"]
