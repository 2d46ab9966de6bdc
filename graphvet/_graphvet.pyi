"""Type stubs of the native extension module graphvet._graphvet."""

from typing import Sequence, final

_KeyList = Sequence[str]

@final
class Schema:
    """Schema(nodes, relationships)"""

    def __new__(
        cls,
        nodes: dict[str, _KeyList],
        relationships: dict[str, tuple[str, str, _KeyList]],
    ) -> Schema: ...
    @staticmethod
    def from_dict(d: dict[str, dict]) -> Schema:
        """Create a Schema from a plain Python dict (e.g. previously exported with ``to_dict()``)."""
    @staticmethod
    def from_json(json_str: str) -> Schema:
        """Deserialise a Schema from a JSON string produced by ``to_json()``."""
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
    def to_dict(self) -> dict[str, dict]:
        """Export the schema as a plain Python dict compatible with the Schema constructor."""
    def to_json(self) -> str:
        """Serialise the schema to a JSON string."""
    def merge(self, other: Schema) -> Schema:
        """Return a new Schema that is the union of *self* and *other*."""
    def to_prompt(self) -> str:
        """Return a human-readable, LLM-friendly representation of the schema."""
    def to_markdown(self) -> str:
        """Return the schema formatted as a Markdown table."""
    def to_cypher_context(self) -> str:
        """Return the schema as inline Cypher patterns."""
