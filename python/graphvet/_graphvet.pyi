"""Type stubs of the native extension module graphvet._graphvet."""

from typing import Any, Final, Literal, Sequence, TypedDict, final

# The start of the hint a syntax error under "core" gets when the "neo4j"
# dialect reads the query.
_NEO4J_HINT: Final[str]

_KeyList = Sequence[str]
# One (source, target, keys) triple, or one triple per endpoint pair.
_RelValue = tuple[str, str, _KeyList] | list[tuple[str, str, _KeyList]]

_FactValue = str | int | float | bool

class _Facts(TypedDict, total=False):
    """What is known of a key's values; each member only when known."""

    type: str
    values: list[_FactValue]
    distinct_count: int
    min: _FactValue
    max: _FactValue
    min_size: int
    max_size: int

# Facts as given: a type name ("INTEGER", "LIST<STRING>") or a dict of them.
_FactsIn = str | _Facts
# {"nodes": {label: {key: facts}}, "relationships": {type: {key: facts}}}
_Properties = dict[str, dict[str, dict[str, _FactsIn]]]

@final
class Schema:
    """Schema(nodes, relationships)"""

    def __new__(
        cls,
        nodes: dict[str, _KeyList],
        relationships: dict[str, _RelValue],
        *,
        properties: _Properties | None = None,
        implies: dict[str, _KeyList] | None = None,
    ) -> Schema: ...
    @staticmethod
    def from_dict(d: dict[str, dict[str, Any]]) -> Schema:
        """Create a Schema from a plain Python dict (e.g. previously exported with ``to_dict()``)."""
    @staticmethod
    def from_json(json_str: str) -> Schema:
        """Deserialise a Schema from a JSON string produced by ``to_json()``."""
    @staticmethod
    def from_neo4j(structured: dict[str, Any]) -> Schema:
        """Create a Schema from the structured schema dict of Neo4j's Python tooling."""
    @staticmethod
    def from_falkordb(graph: Any, *, sample: int | None = 1000) -> Schema:
        """Read a Schema from a live FalkorDB graph, at most *sample* nodes per label and
        relationships per type."""
    def node_labels(self) -> list[str]: ...
    def rel_types(self) -> list[str]: ...
    def has_node_label(self, label: str) -> bool: ...
    def has_rel_type(self, rel_type: str) -> bool: ...
    def node_properties(self, label: str) -> list[str]:
        """Return the list of properties declared for a node label."""
    def rel_properties(self, rel_type: str) -> list[str]:
        """Return the list of properties declared for a relationship type."""
    def rel_endpoints(self, rel_type: str) -> tuple[str, str] | None:
        """Return `(src_label, tgt_label)` for a relationship type, or None if unknown."""
    def rel_endpoint_pairs(self, rel_type: str) -> list[tuple[str, str]]:
        """Return every `(src_label, tgt_label)` pair of a relationship type, in declaration order."""
    def property_type(self, label: str, key: str) -> str | None:
        """Return the type of a node label's key, or None when it is not known."""
    def property_facts(self, label: str, key: str) -> _Facts | None:
        """Return what is known of a node label's key, or None when nothing is."""
    def rel_property_type(self, rel_type: str, key: str) -> str | None:
        """Return the type of a relationship type's key, or None when it is not known."""
    def rel_property_facts(self, rel_type: str, key: str) -> _Facts | None:
        """Return what is known of a relationship type's key, or None."""
    def implied_labels(self, label: str) -> list[str]:
        """Return the labels every node with *label* also carries (sorted; transitive)."""
    def to_dict(self) -> dict[str, dict[str, Any]]:
        """Export the schema as a plain Python dict compatible with the Schema constructor."""
    def to_json(self) -> str:
        """Serialise the schema to a JSON string."""
    def merge(self, other: Schema) -> Schema:
        """Return a new Schema that is the union of *self* and *other*."""
    def to_prompt(self, *, facts: bool = False) -> str:
        """Return a human-readable, LLM-friendly representation of the schema."""
    def to_markdown(self, *, facts: bool = False) -> str:
        """Return the schema formatted as a Markdown table."""
    def to_cypher_context(self, *, facts: bool = False) -> str:
        """Return the schema as inline Cypher patterns."""

@final
class Graphvet:
    """Graphvet(schema, *, fix_direction=False, dialect='core')"""

    def __new__(
        cls, schema: Schema, *, fix_direction: bool = False, dialect: Literal["core", "neo4j"] = "core"
    ) -> Graphvet: ...
    @property
    def schema(self) -> Schema:
        """The schema this validator was constructed with."""
    def validate(self, query: str) -> ValidationResult: ...
    def correct(self, query: str, *, max_rounds: int = 8) -> ValidationResult:
        """Validate *query* and repeat its automatic fix until nothing fixable is left."""
    def _fix_rounds(self, query: str, *, max_rounds: int = 8) -> list[tuple[str, ValidationResult]]: ...
    def validate_batch(self, queries: Sequence[str]) -> list[ValidationResult]:
        """Validate multiple queries at once and return one ``ValidationResult`` per query."""

@final
class ValidationResult:
    @property
    def is_valid(self) -> bool: ...
    @property
    def errors(self) -> list[str]:
        """All errors (syntax + semantic) combined."""
    @property
    def syntax_errors(self) -> list[str]:
        """Parse/syntax errors only."""
    @property
    def semantic_errors(self) -> list[str]:
        """Schema-level semantic errors only."""
    @property
    def warnings(self) -> list[str]:
        """Advisory warnings (not errors — query still runs, but may be slow or incorrect)."""
    @property
    def fixed_query(self) -> str | None:
        """Auto-corrected query when all errors are fixable, or None."""
    @property
    def diagnostics(self) -> list[ValidationDiagnostic]:
        """Structured diagnostics with error codes, suggestions, and positions."""
    def to_dict(self) -> dict[str, object]:
        """Return the result as a plain Python dict."""
    def to_json(self) -> str:
        """Return the result as a compact JSON string."""
    def to_prompt(self, *, facts: bool = False) -> str:
        """Return compact feedback for a language model (at most 2048 bytes)."""

@final
class ValidationDiagnostic:
    @property
    def code(self) -> str:
        """Short error code (e.g. "E201")."""
    @property
    def code_name(self) -> str:
        """Human-readable code name (e.g. "UnknownNodeLabel")."""
    @property
    def severity(self) -> str:
        """"error" or "warning"."""
    @property
    def message(self) -> str:
        """Full human-readable message."""
    @property
    def suggestion_original(self) -> str | None:
        """Original text fragment to replace, or None."""
    @property
    def suggestion_replacement(self) -> str | None:
        """Suggested replacement text, or None."""
    @property
    def suggestion_description(self) -> str | None:
        """Human-readable description of the suggestion, or None."""
    @property
    def position_line(self) -> int | None:
        """1-based line number (parse errors only), or None."""
    @property
    def position_col(self) -> int | None:
        """1-based column number (parse errors only), or None."""
    @property
    def span(self) -> tuple[int, int] | None:
        """(start, end) str indices of the offending name in the query, or None when the
        finding is tied to no single place."""
    def to_dict(self) -> dict[str, str | int | None]: ...

@final
class CypherGenerator:
    """CypherGenerator(schema, seed=None)"""

    def __new__(cls, schema: Schema, seed: int | None = None) -> CypherGenerator: ...
    def generate(self, query_type: str) -> str: ...
    def generate_batch(self, query_type: str, n: int) -> list[str]:
        """Generate *n* queries of the given type in a single call.

        Equivalent to calling :meth:`generate` *n* times but avoids per-call
        Python overhead.

        Parameters
        ----------
        query_type:
            One of the types returned by :meth:`supported_types`.
        n:
            Number of queries to generate.

        Returns
        -------
        list[str]
            Generated Cypher query strings.

        Raises
        ------
        ValueError
            If *query_type* is not supported.
        """
    @staticmethod
    def supported_types() -> list[str]: ...

@final
class QueryInfo:
    """Information extracted from a parsed query without a schema."""

    @property
    def is_valid(self) -> bool:
        """True if the query is syntactically valid."""
    @property
    def labels_used(self) -> list[str]:
        """Node labels referenced in the query."""
    @property
    def rel_types_used(self) -> list[str]:
        """Relationship types referenced in the query."""
    @property
    def properties_used(self) -> list[str]:
        """Property keys accessed in the query (e.g. ``["name", "age"]``)."""
    @property
    def errors(self) -> list[str]:
        """Syntax error messages (empty if valid)."""

def parse_query(query: str, *, dialect: Literal["core", "neo4j"] = "core") -> QueryInfo:
    """Parse a Cypher query and return structural information without requiring a schema."""
