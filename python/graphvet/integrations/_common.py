"""What the framework drop-ins share: a validator made from what the caller
has at hand, and one correction of a model's answer."""

from __future__ import annotations

from collections.abc import Mapping
from typing import Any, Literal

from graphvet._extract import extract_query
from graphvet._graphvet import Graphvet, Schema, ValidationResult

class UncorrectableQuery(ValueError):
    """A model's query has errors that no automatic fix removes. The message
    is graphvet's feedback for the model (`ValidationResult.to_prompt()`)."""

    def __init__(self, query: str, result: ValidationResult) -> None:
        super().__init__(result.to_prompt())
        self.query = query
        self.result = result


def structured_schema(structured: Mapping[str, Any]) -> Schema:
    """A schema from the structured schema of a graph store: Neo4j's form
    (`Schema.from_neo4j`), where a key may also be a bare name, as
    LangChain's FalkorDBGraph gives it, and a missing one (None) is left out."""
    def keys(entries: Any) -> list[dict[str, Any]]:
        out: list[dict[str, Any]] = []
        for entry in entries or []:
            if isinstance(entry, str):
                out.append({"property": entry})
            elif entry is not None:
                out.append(entry)
        return out

    form = dict(structured)
    for member in ("node_props", "rel_props"):
        if isinstance(form.get(member), Mapping):
            form[member] = {name: keys(entries) for name, entries in form[member].items()}
    if isinstance(form.get("relationships"), list):
        form["relationships"] = [dict(r) if isinstance(r, Mapping) else r for r in form["relationships"]]
    return Schema.from_neo4j(form)


def make_validator(
    source: Schema | Graphvet | Mapping[str, Any], *, dialect: Literal["core", "neo4j"], fix_direction: bool
) -> Graphvet:
    """A Graphvet as given, or made from a Schema or a structured schema.
    The options apply to what is made here, not to a Graphvet given."""
    if isinstance(source, Graphvet):
        return source
    schema = source if isinstance(source, Schema) else structured_schema(source)
    return Graphvet(schema, dialect=dialect, fix_direction=fix_direction)


class CypherCorrection:
    """Corrects a model's answer: the query taken out of it (`extract_query`:
    a fenced block, a "Cypher:" line...), then `Graphvet.correct`.

    `last_result` holds the result of the last call (the query's own
    diagnostics, and its `fixed_query`), for logging or for feedback to the
    model."""

    def __init__(self, validator: Graphvet, max_rounds: int) -> None:
        if max_rounds < 1:
            raise ValueError(f"max_rounds must be at least 1, not {max_rounds}")
        self.validator = validator
        self.max_rounds = max_rounds
        self.last_result: ValidationResult | None = None

    def corrected(self, answer: str) -> str | None:
        """The query, as written when it is valid, corrected when every error
        has a fix (repeated), else None."""
        query = extract_query(answer)
        result = self.validator.correct(query, max_rounds=self.max_rounds)
        self.last_result = result
        if result.is_valid:
            return query
        return result.fixed_query
