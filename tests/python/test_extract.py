"""graphvet.extract_query over the shapes language models answer in."""

import pytest

from graphvet import extract_query

Q = "MATCH (p:Person)-[:ACTED_IN]->(m:Movie)\nRETURN p.name, m.title"

CASES = [
    # fences
    ("cypher fence", f"```cypher\n{Q}\n```", Q),
    ("Cypher tag, prose around", f"Here is the query:\n\n```Cypher\n{Q}\n```\n\nIt lists actors.", Q),
    ("sql tag", f"```sql\n{Q};\n```", Q + ";"),
    ("no tag", f"```\n{Q}\n```\nThis returns the pairs.", Q),
    ("tilde fence", f"~~~cypher\n{Q}\n~~~", Q),
    ("longer fence holds a shorter one", f"````\n{Q}\n```\n````", Q + "\n```"),
    ("indented fence", f"  ```cypher\n{Q}\n  ```", Q),
    ("tag with attributes", f"```cypher title=q\n{Q}\n```", Q),
    ("never closed", f"Sure:\n```cypher\n{Q}\n", Q),
    ("cypher block wins over an earlier one", f"```\nPerson, Movie\n```\nQuery:\n```cypher\n{Q}\n```", Q),
    ("first of several untagged", "```\nMATCH (a) RETURN a\n```\nor\n```\nMATCH (b) RETURN b\n```", "MATCH (a) RETURN a"),
    ("first cypher block of several", "```cypher\nMATCH (a) RETURN a\n```\n```cypher\nMATCH (b) RETURN b\n```",
     "MATCH (a) RETURN a"),
    ("lower-case query in a fence", "```\nmatch (n) return n\n```", "match (n) return n"),
    # prefix lines
    ("Cypher: on its line", f"Cypher: {Q}\n\nThis finds actors.", Q),
    ("Query: then the query below", f"Query:\n\n{Q}\n\nExplanation: pairs.", Q),
    ("bold prefix", "**Cypher query:** MATCH (n) RETURN n", "MATCH (n) RETURN n"),
    ("prefix with inline code", "Query: `MATCH (n) RETURN n`\nThat is all.", "MATCH (n) RETURN n"),
    ("lower case after a prefix", "cypher: match (n) return n", "match (n) return n"),
    ("a prefix line that is the question", "Query: how many people?\n\nMATCH (p:Person) RETURN count(p)",
     "MATCH (p:Person) RETURN count(p)"),
    # a line starting with a clause
    ("prose then query", f"The answer is below.\n{Q}", Q),
    ("trailing explanation after a blank line", f"{Q}\n\nThis query returns actors and movies.", Q),
    ("trailing explanation after a semicolon", f"{Q};\nThis query returns actors and movies.", Q + ";"),
    ("blank line inside the query", "MATCH (n)\n\nWITH n\n\nRETURN n\n\nDone.", "MATCH (n)\n\nWITH n\n\nRETURN n"),
    ("OPTIONAL MATCH first", "Try:\nOPTIONAL MATCH (n) RETURN n", "OPTIONAL MATCH (n) RETURN n"),
    ("leading spaces", "   CALL db.labels()\n", "CALL db.labels()"),
    ("prose that starts like a clause is prose", "Return all people:\nMATCH (p:Person) RETURN p",
     "MATCH (p:Person) RETURN p"),
    ("two statements", "CREATE (a:A);\nCREATE (b:B);\n\nBoth nodes exist now.", "CREATE (a:A);\nCREATE (b:B);"),
    # inline code
    ("inline backticks", "You can run `MATCH (n:Person) RETURN n.name` to list names.", "MATCH (n:Person) RETURN n.name"),
    ("inline with names in backticks", "Use ``MATCH (n:`My Label`) RETURN n`` here.", "MATCH (n:`My Label`) RETURN n"),
    ("triple backticks on one line", "```cypher MATCH (n) RETURN n```", "MATCH (n) RETURN n"),
    ("inline code that is no query", "The `name` property; then `MERGE (x) RETURN x`.", "MERGE (x) RETURN x"),
]


@pytest.mark.parametrize(("text", "expected"), [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_extracts_the_query(text, expected):
    assert extract_query(text) == expected


@pytest.mark.parametrize(
    "text",
    ["", "  \n", "I cannot answer that.", "Match the people by name.", "matchless",
     "the `name` property", "  MATCHES (n) \n"],
)
def test_text_without_a_query_is_returned_unchanged(text):
    assert extract_query(text) == text
