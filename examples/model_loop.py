"""The model loop: a model writes a query, graphvet checks it, and the model
gets `to_prompt()` back until the query is valid, or the automatic fix is taken.

The model here is a stub that answers from a script, so the example runs
anywhere; swap `StubModel.complete` for a call to a real model.
"""

from __future__ import annotations

from collections.abc import Iterator

from graphvet import Graphvet, Schema

SCHEMA = Schema(
    {"Person": ["name", "born"], "Movie": ["title", "released"]},
    {"ACTED_IN": ("Person", "Movie", ["roles"]), "DIRECTED": ("Person", "Movie", [])},
)


class StubModel:
    """Answers each prompt with the next scripted query and keeps the prompts."""

    def __init__(self, answers: list[str]) -> None:
        self._answers: Iterator[str] = iter(answers)
        self.prompts: list[str] = []

    def complete(self, prompt: str) -> str:
        self.prompts.append(prompt)
        return next(self._answers)


def ask(model: StubModel, vet: Graphvet, question: str, max_rounds: int = 3) -> str | None:
    """A valid query answering `question`, or None after `max_rounds` tries."""
    prompt = f"Schema:\n{vet.schema.to_prompt()}\n\nWrite one Cypher query: {question}"
    for _ in range(max_rounds):
        query = model.complete(prompt)
        result = vet.correct(query)
        if result.is_valid:
            return query
        if result.fixed_query is not None:
            # The mechanical fixes, repeated, remove every error: no need for another round.
            return result.fixed_query
        prompt = f"Your query:\n{query}\n\nhas problems:\n{result.to_prompt()}\n\nAnswer with a corrected query."
    return None


def main() -> None:
    vet = Graphvet(SCHEMA)
    model = StubModel(
        [
            # First try: a syntax error (the node pattern is not closed).
            "MATCH (p:Person-[:ACTED_IN]->(m:Movie) WHERE m.released > 2000 RETURN p.name",
            # Second try: parses, but the label is misspelt; graphvet fixes it.
            "MATCH (p:Persn)-[:ACTED_IN]->(m:Movie) WHERE m.released > 2000 RETURN p.name",
        ]
    )
    answer = ask(model, vet, "Who acted in movies released after 2000?")
    for number, prompt in enumerate(model.prompts, start=1):
        print(f"--- prompt {number} ---")
        print(prompt)
    print("--- answer ---")
    print(answer)


if __name__ == "__main__":
    main()
