"""graphvet's parser (`parse_query(q, dialect="neo4j")`) against Neo4j's own
grammar, the oracle of tests/oracle/ (built by `bash scripts/oracle`; without
it these tests are skipped, unless GRAPHVET_ORACLE_REQUIRED is set, as
`scripts/test --full` does).

GAPS is the one list of what Neo4j's grammar reads and graphvet refuses. Each
entry names the construct as tests/oracle/constructs.py names it at graphvet's
error, what the statement generator leaves out for it, and examples, which are
expected failures (strict: once graphvet reads an example, the test fails until
its entry goes). PARTLY_READ lists what graphvet reads in the forms people
write (its examples must agree) but not yet in every combination the
generator makes. The generated sample leaves the constructs of both lists
out, so everything else graphvet must read as the grammar does.
"""

from __future__ import annotations

import os
import sys
from dataclasses import dataclass
from pathlib import Path

import pytest

from graphvet import parse_query

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))

import oracle  # noqa: E402
from oracle.constructs import error_offset, locate  # noqa: E402
from oracle.generator import Generator  # noqa: E402

UNAVAILABLE = oracle.available()
if UNAVAILABLE and os.environ.get("GRAPHVET_ORACLE_REQUIRED"):
    raise RuntimeError(f"the oracle is required but unavailable: {UNAVAILABLE}")
pytestmark = pytest.mark.skipif(UNAVAILABLE is not None, reason=f"oracle not built ({UNAVAILABLE})")


def graphvet_reads(query: str) -> bool:
    return parse_query(query, dialect="neo4j").is_valid


def construct_at_graphvet_error(query: str) -> str:
    place = oracle.place(query, error_offset(query, parse_query(query, dialect="neo4j").errors[0]))
    assert place is not None
    return locate(place)[0]


@dataclass(frozen=True)
class Gap:
    what: str
    construct: str  # as constructs.locate names it at graphvet's error
    avoid: tuple[str, ...]  # what the generator leaves out for it (see Generator)
    examples: tuple[str, ...]


GAPS = [
    # Cypher 25 query structure
    Gap("local function and procedure definitions", "queryWithLocalDefinitions", ("localDefinition",),
        ("DEFINE FUNCTION f(x) = x + 1 RETURN f(1)",)),
    Gap("a braced query at the top", "singleQuery", ("singleQuery>useClause",), ("{ RETURN 1 }",)),
    Gap("a reading clause after an updating one without WITH", "matchClause",
        ("reading clause after an updating clause",),
        ("CREATE (n) WITH n MATCH (m) CREATE (m)-[:R]->(n) MATCH (k) RETURN k",)),
    # clauses
    Gap("FOR ... IN", "forListClause", ("forListClause",), ("FOR x IN [1, 2] RETURN x",)),
    Gap("RETURN ALL", "returnBody", ("returnBody>ALL",), ("MATCH (n) RETURN ALL n",)),
    Gap("* with further items", "returnItems", ("returnItems>TIMES",), ("MATCH (n) WITH *, 1 AS one RETURN one",)),
    Gap("SEARCH in MATCH", "searchClause", ("searchClause",),
        ("MATCH (m:Movie) SEARCH m IN (VECTOR INDEX idx FOR $v LIMIT 5) RETURN m",)),
    Gap("a procedure call inside a query without parentheses or with YIELD *", "callClause",
        ("procedure call inside a query without parentheses or with YIELD *",),
        ("MATCH (n) CALL db.labels() YIELD * RETURN n",)),
    Gap("SET and REMOVE of labels with IS", "nodeLabelsIs", ("nodeLabelsIs",), ("MATCH (n) SET n IS Person",)),
    Gap("dynamic labels in SET and REMOVE", "dynamicExpression", ("dynamicLabelType", "dynamicExpression"),
        ("MATCH (n) SET n:$($label)",)),
    # patterns
    Gap("conjunctions of relationship types", "labelExpression3",
        ("relationshipPattern/labelExpression3>AMPERSAND|COLON*",), ("MATCH ()-[:A&B]->() RETURN 1",)),
    Gap("IS as a label test", "comparisonExpression6#LabelComparison", ("comparisonExpression6>IS",),
        ("MATCH (n) WHERE n IS Person RETURN n",)),
    Gap("a pattern compared with < in CASE WHEN", "rightArrow", ("caseAlternative/patternExpression",),
        ("RETURN CASE WHEN (a)-->(b) < 1 THEN 1 END",)),
    # expressions
    Gap("unary plus", "expression3", ("expression3>PLUS",), ("RETURN +1",)),
    Gap("unary minus before a negative number", "expression3", ("numberLiteral>MINUS?",), ("RETURN - -1",)),
    Gap("string concatenation ||", "expression6", ("expression6>DOUBLEBAR",), ("RETURN 'a' || 'b'",)),
    Gap("a property of a number literal", "property", ("property of a number literal",), ("RETURN 1.x",)),
    Gap("trim(BOTH ... FROM ...)", "trimFunction", ("trimFunction>BOTH|LEADING|TRAILING?",),
        ("RETURN trim(BOTH 'x' FROM 'xax')",)),
    Gap("ALL inside a function call", "functionInvocation", ("functionInvocation>ALL",), ("RETURN count(ALL 1)",)),
    Gap("allReduce()", "allReduceExpressionValidArguments", ("allReduceExpression",),
        ("RETURN allReduce(acc = 0, x IN [1] | acc + x, acc > 0)",)),
    Gap("string interpolation s'...'", "interpolatedStringLiteralSingle", ("interpolatedStringLiteral",),
        ("RETURN s'a{1}b'",)),
    Gap("several values in a simple CASE's WHEN", "extendedCaseAlternative", ("extendedCaseAlternative>COMMA*",),
        ("RETURN CASE 1 WHEN 1, 2 THEN 'a' END",)),
    Gap("a comparison in a simple CASE's WHEN", "extendedWhen#WhenSimpleComparison",
        ("extendedWhen#WhenSimpleComparison",), ("RETURN CASE 1 WHEN > 1 THEN 'a' END",)),
    Gap("a predicate in a simple CASE's WHEN", "comparisonExpression6#NullComparison",
        ("extendedWhen#WhenAdvancedComparison",), ("RETURN CASE 1 WHEN IS NULL THEN 'a' END",)),
    # types
    Gap("SIGNED INTEGER", "typeName", ("typeName>SIGNED?",), ("RETURN 1 :: SIGNED INTEGER",)),
    Gap("TIME and TIMESTAMP WITH or WITHOUT TIME ZONE", "typeName", ("typeName>TIME", "typeName>TIMESTAMP"),
        ("RETURN 1 :: TIME WITH TIME ZONE",)),
    Gap("VECTOR types with a size", "typeName", ("typeName>VECTOR",), ("RETURN 1 :: VECTOR<FLOAT32>(3)",)),
    Gap("PROPERTY VALUE", "typeName", ("typeName>PROPERTY",), ("RETURN 1 :: PROPERTY VALUE",)),
    Gap("ANY NODE, ANY VALUE, ...", "typeName", ("typeName>ANY",), ("RETURN 1 :: ANY NODE",)),
    Gap("! for NOT NULL", "typeNullability", ("typeNullability>EXCLAMATION_MARK",), ("RETURN 1 :: INTEGER!",)),
    Gap("NOT NULL in vector()", "typeNullability", ("vectorCoordinateType>typeNullability?",),
        ("RETURN vector([1], 1, INT8 NOT NULL)",)),
    Gap("SIGNED INTEGER in vector()", "vectorCoordinateType", ("vectorCoordinateType>SIGNED?",),
        ("RETURN vector([1], 1, SIGNED INTEGER)",)),
    Gap("postfix LIST types", "typeListSuffix", ("typeListSuffix",), ("RETURN [1] :: INTEGER LIST",)),
    Gap("union types", "type", ("type>BAR*",), ("RETURN 1 :: INTEGER | STRING",)),
    # names and tokens
    Gap("octal parameter names", "parameter named by UNSIGNED_OCTAL_INTEGER", ("parameterName>UNSIGNED_OCTAL_INTEGER",),
        ("RETURN $0o17",)),
    Gap("parameter names starting with a digit", "parameter named by UNSIGNED_DECIMAL_INTEGER",
        ("parameterName>EXTENDED_IDENTIFIER",), ("RETURN $1st",)),
    Gap("escaped parameter names", "parameter", ("parameterName/escapedSymbolicNameString",), ("RETURN $`a b`",)),
    Gap("escaped function names", "functionInvocation", ("functionName/escapedSymbolicNameString",),
        ("RETURN `toUpper`('a')",)),
    Gap("keywords as function names or namespaces", "functionInvocation", ("functionName/keywords",),
        ("RETURN true.f()",)),
    Gap("keywords as procedure names or namespaces", "keyword IN as a name", ("procedureName/keywords",),
        ("CALL in() YIELD x RETURN x",)),
    Gap("keywords as the names YIELD takes", "procedureResultItem", ("procedureResultItem/keywords",),
        ("CALL p() YIELD limit AS x RETURN x",)),
    Gap("keywords as the variable of a map projection", "mapProjection", ("mapProjection/keywords",),
        ("WITH {a: 1} AS end RETURN end {.a}",)),
    Gap("a map projection of a variable named do", "mapProjection", ("name:do",), ("WITH 1 AS do RETURN do {.x}",)),
    Gap("WHEN as a variable", "keyword WHEN as a name", ("unescapedSymbolicNameString_>WHEN",), ("MATCH (when) RETURN 1",)),
    Gap("NOT as a variable", "expression4", ("unescapedSymbolicNameString_>NOT",), ("WITH 1 AS not RETURN not ^ 2",)),
    Gap("DISTINCT as a variable", "statements", ("unescapedSymbolicNameString_>DISTINCT",),
        ("WITH 1 AS distinct RETURN distinct",)),
    Gap("names with letters beyond ASCII", "non-ASCII name", ("non-ASCII name",), ("MATCH (n:Straße) RETURN n",)),
    Gap("arrows drawn with other dashes and angle brackets", "non-ASCII arrow character", ("non-ASCII arrow character",),
        ("MATCH (a)——>(b) RETURN a",)),
    Gap("digit separators", "digit separator in a number", ("digit separator in a number",), ("RETURN 1_000",)),
    Gap("a doubled backtick in an escaped name", "doubled backtick in an escaped name",
        ("doubled backtick in an escaped name",), ("MATCH (n:`a``b`) RETURN n",)),]

# What graphvet reads in the forms people write (each example agrees with the
# grammar) while the generator's rarer combinations of it still do not all
# agree: left out of the generated sample until they do.
PARTLY_READ = [
    # Cypher 25 query structure
    Gap("conditional queries (WHEN ... THEN ... ELSE)", "whenBranch", ("when",),
        ("WHEN true THEN RETURN 1 ELSE RETURN 2",)),
    Gap("sequential queries (NEXT)", "nextStatement", ("nextStatement>NEXT*",), ("RETURN 1 AS x NEXT RETURN 2 AS y",)),
    Gap("UNION DISTINCT", "union", ("union>DISTINCT",), ("RETURN 1 AS x UNION DISTINCT RETURN 2 AS x",)),
    Gap("USE", "useClause", ("useClause",), ("USE neo4j MATCH (n) RETURN n",)),
    # clauses
    Gap("FINISH", "finishClause", ("finishClause",), ("MATCH (n) SET n.x = 1 FINISH",)),
    Gap("FILTER", "filterClause", ("filterClause",), ("UNWIND [1, 2] AS x FILTER x > 1 RETURN x",)),
    Gap("LET", "letClause", ("letClause",), ("LET x = 1 RETURN x",)),
    Gap("INSERT", "insertClause", ("insertClause",), ("INSERT (n:Person {name: 'a'})",)),
    Gap("LOAD CSV", "loadCSVClause", ("loadCSVClause",),
        ("LOAD CSV WITH HEADERS FROM 'file:///p.csv' AS row CREATE (:P {id: row.id})",)),
    Gap("ORDER BY, SKIP or LIMIT as a clause of its own", "orderBy", ("orderBySkipLimitClause",),
        ("MATCH (n) WITH n LIMIT 1 ORDER BY n.x RETURN n",)),
    Gap("OFFSET for SKIP", "skip", ("skip>OFFSET",), ("MATCH (n) RETURN n OFFSET 2",)),
    Gap("match modes", "matchMode", ("matchMode",), ("MATCH DIFFERENT RELATIONSHIPS (a)-->(b) RETURN a",)),
    Gap("planner hints (USING)", "hint", ("hint",), ("MATCH (n:A) USING INDEX n:A(x) WHERE n.x = 1 RETURN n",)),
    Gap("OPTIONAL CALL of a procedure", "callClause", ("callClause>OPTIONAL?",),
        ("OPTIONAL CALL db.labels() YIELD label RETURN label",)),
    Gap("WHERE after YIELD", "whereClause", ("callClause>whereClause?",),
        ("CALL db.labels() YIELD label WHERE label <> 'A' RETURN label",)),
    Gap("OPTIONAL CALL of a subquery", "subqueryClause", ("subqueryClause>OPTIONAL?",),
        ("MATCH (n) OPTIONAL CALL { MATCH (m) RETURN m } RETURN n, m",)),
    Gap("a subquery's variable scope, CALL (n) { ... }", "subqueryScope", ("subqueryScope",),
        ("MATCH (n) CALL (n) { MATCH (n)-->(m) RETURN m } RETURN m",)),
    Gap("CALL { ... } IN TRANSACTIONS", "subqueryInTransactionsParameters", ("subqueryInTransactionsParameters",),
        ("CALL { CREATE (n) } IN TRANSACTIONS OF 10 ROWS",)),
    Gap("NODETACH DELETE", "deleteClause", ("deleteClause>NODETACH",), ("MATCH (n) NODETACH DELETE n",)),
    # patterns
    Gap("dynamic labels in patterns", "dynamicAnyAllExpression", ("dynamicAnyAllExpression",),
        ("MATCH (n:$($label)) RETURN n",)),
    Gap("quantified path patterns", "parenthesizedPath", ("parenthesizedPath",), ("MATCH ((a)-[:R]->(b))+ RETURN a",)),
    Gap("ANY SHORTEST", "pathPatternPrefix#AnyShortestPath", ("pathPatternPrefix#AnyShortestPath",),
        ("MATCH ANY SHORTEST (a)-->+(b) RETURN a",)),
    Gap("ALL SHORTEST", "pathPatternPrefix#AllShortestPath", ("pathPatternPrefix#AllShortestPath",),
        ("MATCH ALL SHORTEST (a)-->+(b) RETURN a",)),
    Gap("SHORTEST k GROUPS", "pathPatternPrefix#ShortestGroup", ("pathPatternPrefix#ShortestGroup",),
        ("MATCH SHORTEST 2 GROUPS (a)-->+(b) RETURN a",)),
    Gap("ANY paths", "pathPatternPrefix#AnyPath", ("pathPatternPrefix#AnyPath",),
        ("MATCH p = ANY (a)-->+(b) RETURN p",)),
    Gap("ALL PATHS", "pathPatternPrefix#AllPath", ("pathPatternPrefix#AllPath",),
        ("MATCH ALL PATHS (a)-->+(b) RETURN a",)),
    Gap("path modes (WALK, TRAIL, ACYCLIC)", "pathMode", ("pathMode",), ("MATCH ACYCLIC (a)-->+(b) RETURN a",)),
    Gap("WHERE inside a node pattern", "nodePattern", ("nodePattern>WHERE", "nodePattern>WHERE?"), ("MATCH (a WHERE a.x = 1) RETURN a",)),
    Gap("WHERE inside a relationship pattern", "relationshipPattern", ("relationshipPattern>WHERE", "relationshipPattern>WHERE?"),
        ("MATCH (a)-[r WHERE r.x = 1]->(b) RETURN a",)),
    Gap("IS for a node's labels", "labelExpression", ("labelExpression>IS",), ("MATCH (n IS Person) RETURN n",)),
    Gap("the any-label wildcard %", "labelExpression1#AnyLabel", ("labelExpression1#AnyLabel",),
        ("MATCH (n:%) RETURN n",)),
    Gap("label negation !", "labelExpression2", ("labelExpression2>EXCLAMATION_MARK*",), ("MATCH (n:!Person) RETURN n",)),
    Gap("label alternatives | in a WHERE label test", "labelExpression4",
        ("comparisonExpression6/labelExpression4>BAR*",), ("MATCH (n) WHERE n:A|B RETURN n",)),
    Gap("label conjunction & in a WHERE label test", "labelExpression3",
        ("comparisonExpression6/labelExpression3>AMPERSAND",), ("MATCH (n) WHERE n:A&B RETURN n",)),
    Gap("parenthesized label expressions", "labelExpression1#ParenthesizedLabelExpression",
        ("labelExpression1#ParenthesizedLabelExpression",), ("MATCH (n:(A|B)) RETURN n",)),
    # expressions
    Gap("IS NORMALIZED", "comparisonExpression6#NormalFormComparison", ("comparisonExpression6#NormalFormComparison",),
        ("RETURN 'a' IS NFC NORMALIZED",)),
]

AVOID = frozenset(a for gap in GAPS + PARTLY_READ for a in gap.avoid)

# Statements and the verdict both parsers give them.
AGREED = [
    ("MATCH (n:Person)-[:ACTED_IN]->(m:Movie) WHERE m.released > 2000 RETURN n.name, m.title ORDER BY m.title LIMIT 10",
     True),
    ("OPTIONAL MATCH (n)-[:R]->(m) RETURN n, collect(m) AS ms", True),
    ("MATCH p = shortestPath((a:Person)-[*]-(b:Person)) RETURN length(p)", True),
    ("MATCH (a)-[r:KNOWS*1..3]->(b) RETURN a, b", True),
    ("MATCH (a)-[:R]->+(b) RETURN a", True),
    ("MATCH (a)-->{1,3}(b) RETURN a", True),
    ("MERGE (n:Person {name: $name}) ON CREATE SET n.created = timestamp() RETURN n", True),
    ("MATCH (n) CALL { WITH n MATCH (n)-->(m) RETURN count(m) AS c } RETURN n, c", True),
    ("CALL db.labels() YIELD label RETURN label", True),
    ("MATCH (n) WHERE EXISTS { (n)-[:R]->() } AND COUNT { (n)-->() } > 2 RETURN n", True),
    ("MATCH (n) RETURN n {.name, friends: [(n)-->(f) | f.name]} AS doc", True),
    ("RETURN [x IN range(1, 10) WHERE x % 2 = 0 | x ^ 2] AS squares, reduce(s = 0, x IN [1, 2] | s + x) AS t", True),
    ("FOREACH (x IN [1, 2] | CREATE (:N {v: x}))", True),
    ("RETURN 1 AS x UNION ALL RETURN 2 AS x", True),
    ("MATCH (n:A|B) WHERE n.x IS :: INTEGER NOT NULL RETURN n:A, n.end, n.contains", True),
    ("RETURN 0x1F, 0o17, 1.5e3, .5, 1e-3, INF, NaN", True),
    ("MATCH (n) RETURN n // a comment", True),
    ("RETURN 1 AS x;", True),
    ("MATCH (n RETURN n", False),
    ("RETURN 1 +", False),
    ("MATCH (n) RETURN n ORDER BY", False),
    ("CREATE (a)-[:R]->", False),
    ("RETURN {a: 1, b: }", False),
    ("RETURN 'unterminated", False),
    ("MATCH (n)-[:R]-(m) RETRUN n", False),
    # Number literals Neo4j's lexer takes and then refuses.
    ("RETURN 0x1G", False),
    ("RETURN 12abc", False),
]


@pytest.mark.parametrize(("query", "verdict"), AGREED)
def test_both_parsers_give_the_verdict(query: str, verdict: bool) -> None:
    assert (oracle.accepts(query), graphvet_reads(query)) == (verdict, verdict)


GAP_EXAMPLES = [(gap, q) for gap in GAPS for q in gap.examples]


@pytest.mark.parametrize(
    "query",
    [pytest.param(q, marks=pytest.mark.xfail(strict=True, reason=f"graphvet does not read {gap.what} yet"),
                  id=f"{gap.construct}:{q}")
     for gap, q in GAP_EXAMPLES])
def test_graphvet_reads_what_the_grammar_reads(query: str) -> None:
    assert graphvet_reads(query) == oracle.accepts(query)


READ_EXAMPLES = [q for gap in PARTLY_READ for q in gap.examples]


@pytest.mark.parametrize("query", READ_EXAMPLES)
def test_graphvet_reads_the_common_forms_of_the_partly_read(query: str) -> None:
    assert oracle.accepts(query) and graphvet_reads(query)


@pytest.mark.parametrize(("gap", "query"), GAP_EXAMPLES, ids=[f"{g.construct}:{q}" for g, q in GAP_EXAMPLES])
def test_each_gap_example_is_cypher_refused_at_its_construct(gap: Gap, query: str) -> None:
    assert oracle.accepts(query)
    if not graphvet_reads(query):  # once it reads it, the expected failure above fails
        assert construct_at_graphvet_error(query) == gap.construct


@pytest.mark.parametrize(("avoid", "count", "seed"), [(AVOID, 150, 2024), (frozenset(), 60, 7)],
                         ids=["without the gaps", "the whole grammar"])
def test_generated_statements(avoid: frozenset[str], count: int, seed: int) -> None:
    gen = Generator(seed=seed, avoid=avoid)
    statements = [gen.statement().text for _ in range(count)]
    refused = [s for s in statements if not oracle.accepts(s)]
    assert len(refused) <= count // 50, f"the oracle refuses generated statements: {refused[:5]}"
    if not avoid:
        return
    disagreements = [f"{construct_at_graphvet_error(s)}: {s}" for s in statements
                     if s not in refused and not graphvet_reads(s)]
    assert disagreements == []


def test_generator_follows_its_seed_and_avoids_what_it_is_told() -> None:
    def sample(seed: int, avoid: frozenset[str] = frozenset()) -> list[str]:
        gen = Generator(seed=seed, avoid=avoid)
        return [gen.statement().text for _ in range(30)]

    assert sample(5) == sample(5)
    assert sample(5) != sample(6)
    gen = Generator(seed=5, avoid={"matchClause", "expression3>PLUS", "labelExpression4>BAR*", "non-ASCII name"})
    made = [gen.statement() for _ in range(200)]
    assert not any("matchClause" in s.rules for s in made)
    assert not any(t.name == "PLUS" and t.rule == "expression3" for s in made for t in s.tokens)
    assert not any(t.name == "BAR" and t.rule == "labelExpression4" for s in made for t in s.tokens)
    assert any("labelExpression4" in s.rules for s in made)
    assert all(t.text.isascii() for s in made for t in s.tokens if t.name == "IDENTIFIER")
    for typo in ("noSuchRule", "noSuchRule#Label", "functionName/noSuchRule>X*"):
        with pytest.raises(ValueError, match="nothing to avoid is called"):
            Generator(seed=5, avoid={typo})


@pytest.mark.parametrize("command", [
    "SHOW INDEXES",
    "CREATE INDEX person_name FOR (n:Person) ON (n.name)",
    "CREATE USER alice SET PASSWORD 'secret'",
    "MATCH (n) RETURN n; SHOW TRANSACTIONS",
    "TERMINATE TRANSACTIONS 'neo4j-transaction-1'",
])
def test_commands_are_out_of_scope(command: str) -> None:
    verdict = oracle.check(command)
    assert (verdict.accepted, verdict.out_of_scope) == (False, True)
    with pytest.raises(oracle.OutOfScope):
        oracle.accepts(command)
