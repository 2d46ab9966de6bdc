"""The runnable examples: the model loop and the Dask dataset run."""

import json
import runpy
import subprocess
import sys
from pathlib import Path

from graphvet import CypherGenerator, Graphvet, Schema

EXAMPLES = Path(__file__).resolve().parents[2] / "examples"


def test_model_loop_feeds_the_report_back_then_takes_the_fix():
    example = runpy.run_path(str(EXAMPLES / "model_loop.py"))
    vet = example["Graphvet"](example["SCHEMA"])
    model = example["StubModel"](
        [
            "MATCH (p:Person-[:ACTED_IN]->(m:Movie) RETURN p.name",
            "MATCH (p:Persn)-[:ACTED_IN]->(m:Movie) RETURN p.name",
        ]
    )
    answer = example["ask"](model, vet, "Who acted?")
    assert answer == "MATCH (p:Person)-[:ACTED_IN]->(m:Movie) RETURN p.name"
    assert len(model.prompts) == 2
    # The second prompt carries graphvet's report on the first answer.
    assert vet.validate("MATCH (p:Person-[:ACTED_IN]->(m:Movie) RETURN p.name").to_prompt() in model.prompts[1]

    # Out of rounds: no answer.
    stubborn = example["StubModel"](["RETURN"] * 3)
    assert example["ask"](stubborn, vet, "?") is None and len(stubborn.prompts) == 3

    done = subprocess.run([sys.executable, str(EXAMPLES / "model_loop.py")], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines()[-1] == (
        "MATCH (p:Person)-[:ACTED_IN]->(m:Movie) WHERE m.released > 2000 RETURN p.name"
    )


def test_dask_example_on_a_local_cluster_with_two_workers(tmp_path):
    schema = Schema({"Person": ["name"], "Movie": ["title"]}, {"ACTED_IN": ("Person", "Movie", [])})
    gen = CypherGenerator(schema, seed=5)
    queries = gen.generate_batch("match_relationship", 1500) + ["MATCH (p:Persn) RETURN p.nme"] * 500
    dataset = tmp_path / "queries.jsonl"
    dataset.write_text("".join(json.dumps({"id": i, "query": q}) + "\n" for i, q in enumerate(queries)))
    schema_file = tmp_path / "schema.json"
    schema_file.write_text(schema.to_json())
    done = subprocess.run(
        [sys.executable, str(EXAMPLES / "dask_validate.py"), "--jsonl", str(dataset), "--schema", str(schema_file),
         "--workers", "2"],
        capture_output=True,
        text=True,
        timeout=600,
    )
    assert done.returncode == 0, done.stderr
    summary = json.loads(done.stdout.splitlines()[-1])
    invalid = sum(1 for r in Graphvet(schema).validate_batch(queries) if not r.is_valid)
    assert summary["queries"] == 2000 and summary["workers"] == 2
    assert summary["same_results"] is True and summary["invalid"] == invalid >= 500
