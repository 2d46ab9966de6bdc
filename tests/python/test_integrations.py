"""The LangChain and LlamaIndex drop-ins, end to end over FalkorDB embedded
with each framework's own FalkorDB graph store, and the examples."""

import runpy
import subprocess
import sys
from pathlib import Path

import pytest

from graphvet import Graphvet, Schema

EXAMPLES = Path(__file__).resolve().parents[2] / "examples"

MOVIES = """
CREATE (keanu:Person {name: 'Keanu Reeves', born: 1964}),
       (carrie:Person {name: 'Carrie-Anne Moss', born: 1967}),
       (matrix:Movie {title: 'The Matrix', released: 1999}),
       (wick:Movie {title: 'John Wick', released: 2014}),
       (keanu)-[:ACTED_IN {roles: ['Neo']}]->(matrix),
       (carrie)-[:ACTED_IN {roles: ['Trinity']}]->(matrix),
       (keanu)-[:ACTED_IN {roles: ['John Wick']}]->(wick)
"""
ROWS = [["Carrie-Anne Moss", "The Matrix"], ["Keanu Reeves", "John Wick"], ["Keanu Reeves", "The Matrix"]]
TAIL = " RETURN p.name AS actor, m.title AS movie ORDER BY actor, movie"
# A misspelt label and an arrow written the wrong way round; the database runs it and finds nothing.
MISSPELT_AND_REVERSED = "MATCH (m:Movi)-[:ACTED_IN]->(p:Person)" + TAIL
CORRECTED = "MATCH (m:Movie)<-[:ACTED_IN]-(p:Person)" + TAIL
# (what the model writes, the query the framework runs; "" for none)
MODEL_QUERIES = [
    (MISSPELT_AND_REVERSED, CORRECTED),
    # the key is checked once the label is fixed: a second round
    ("MATCH (m:Movie)<-[:ACTED_IN]-(p:Persn) RETURN p.nam AS actor, m.title AS movie ORDER BY actor, movie", CORRECTED),
    (CORRECTED, CORRECTED),
    # an answer around the query
    (f"Here you are:\n```cypher\n{MISSPELT_AND_REVERSED}\n```\nIt lists actors.", CORRECTED),
    # no key is near 'salary': nothing to run
    ("MATCH (m:Movi)-[:ACTED_IN]->(p:Person) RETURN p.salary", ""),
]


@pytest.fixture(scope="module")
def movies(db):
    """The movie graph on the session's FalkorDB server, in a graph of its own."""
    graph = db.select_graph("integration_movies")
    graph.query(MOVIES)
    yield "integration_movies"
    graph.delete()


# ------------------------------------------------------------------ LangChain


def test_langchain_chain_runs_the_corrected_query(db, movies):
    pytest.importorskip("langchain_community")
    from langchain_community.graphs import FalkorDBGraph

    from graphvet.integrations.langchain import GraphvetCypherCorrector

    example = runpy.run_path(str(EXAMPLES / "langchain_falkordb.py"))
    graph = FalkorDBGraph(movies, host="127.0.0.1", port=db.port)
    assert graph.query(MISSPELT_AND_REVERSED) == []
    for written, ran in MODEL_QUERIES:
        story = example["ask"](graph, "Who acted in which movie?", written)
        assert story["query"] == ran, written
        assert story["rows"] == (ROWS if ran else []), written

    # The corrector as LangChain calls it, and what it keeps of the last call.
    corrector = GraphvetCypherCorrector(graph)
    assert corrector(MISSPELT_AND_REVERSED) == CORRECTED
    assert [d.code for d in corrector.last_result.diagnostics] == ["E201", "E401"]
    assert corrector.correct_query("MATCH (p:Person) RETURN p.salary") == ""
    assert "E303" in corrector.last_result.to_prompt()


def test_langchain_corrector_sources_and_options():
    pytest.importorskip("langchain_community")
    from graphvet.integrations.langchain import GraphvetCypherCorrector

    schema = Schema({"Person": ["name"], "Movie": ["title"]}, {"ACTED_IN": ("Person", "Movie", [])})
    # FalkorDBGraph's structured schema: keys as bare names.
    structured = {
        "node_props": {"Person": ["name"], "Movie": ["title"]},
        "rel_props": {"ACTED_IN": []},
        "relationships": [{"start": "Person", "type": "ACTED_IN", "end": "Movie"}],
    }
    for source in (schema, structured):
        assert GraphvetCypherCorrector(source)(MISSPELT_AND_REVERSED) == CORRECTED
    # A Graphvet is used with its own options: without fix_direction the arrow stays an error.
    assert GraphvetCypherCorrector(Graphvet(schema))(MISSPELT_AND_REVERSED) == ""
    assert GraphvetCypherCorrector(schema, fix_direction=False)(MISSPELT_AND_REVERSED) == ""
    two_rounds = "MATCH (m:Movie)<-[:ACTED_IN]-(p:Persn) RETURN p.nam"
    assert GraphvetCypherCorrector(schema, max_rounds=1)(two_rounds) == ""
    assert GraphvetCypherCorrector(schema, max_rounds=2)(two_rounds) == "MATCH (m:Movie)<-[:ACTED_IN]-(p:Person) RETURN p.name"
    with pytest.raises(ValueError, match="max_rounds must be at least 1, not 0"):
        GraphvetCypherCorrector(schema, max_rounds=0)


# ------------------------------------------------------------------ LlamaIndex


def test_llama_index_retriever_runs_the_corrected_query(db, movies):
    pytest.importorskip("llama_index.core")
    pytest.importorskip("llama_index.graph_stores.falkordb")
    from llama_index.graph_stores.falkordb import FalkorDBPropertyGraphStore

    from graphvet.integrations import UncorrectableQuery
    from graphvet.integrations.llama_index import GraphvetCypherValidator

    example = runpy.run_path(str(EXAMPLES / "llama_index_falkordb.py"))
    store = FalkorDBPropertyGraphStore(url=f"unix://{db.client.socket_file}", database=movies)
    for written, ran in MODEL_QUERIES:
        if not ran:
            with pytest.raises(UncorrectableQuery) as info:
                example["ask"](store, "Who acted in which movie?", written)
            # The message is graphvet's feedback for the model.
            assert str(info.value) == info.value.result.to_prompt()
            assert info.value.query == written
            continue
        story = example["ask"](store, "Who acted in which movie?", written)
        assert story["query"] == ran, written
        assert [[row["actor"], row["movie"]] for row in story["rows"]] == ROWS, written

    validator = GraphvetCypherValidator(store, dialect="core")
    assert validator(MISSPELT_AND_REVERSED) == CORRECTED
    assert validator.validator.schema.node_properties("Movie") == ["released", "title"]


# ------------------------------------------------------------------- examples


@pytest.mark.parametrize(
    ("example", "modules", "last_line"),
    [
        ("langchain_falkordb.py", ["langchain_community"],
         "answer: Keanu Reeves acted in John Wick and The Matrix; Carrie-Anne Moss in The Matrix."),
        ("llama_index_falkordb.py", ["llama_index.core", "llama_index.graph_stores.falkordb"],
         "rows: [{'actor': 'Carrie-Anne Moss', 'movie': 'The Matrix'}, {'actor': 'Keanu Reeves', 'movie': 'John Wick'}, "
         "{'actor': 'Keanu Reeves', 'movie': 'The Matrix'}]"),
    ],
)
def test_examples_tell_their_story(example, modules, last_line):
    for module in modules:
        pytest.importorskip(module)
    done = subprocess.run([sys.executable, str(EXAMPLES / example)], capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert lines[1] == "database answers: []"
    assert lines[2].endswith(CORRECTED)
    assert lines[-1] == last_line
