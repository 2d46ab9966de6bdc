// Neo4j's variable and clause rules under the "neo4j" dialect: each rule's
// finding next to the nearest query Neo4j accepts, the core dialect silent.
#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <string>
#include <vector>

#include "common/stack_scale.hpp"
#include "parser/parse.hpp"
#include "validator/graphvet.hpp"

namespace graphvet {
namespace {

// The findings that are not about the schema (the schema here is empty, so
// every label and type is unknown), as "CODE message".
std::vector<std::string> findings(const ValidationResult& r) {
    std::vector<std::string> out;
    for (const auto& d : r.diagnostics) {
        const std::string_view code = code_string(d.code);
        // A query that fails to parse has an E1 code, which is not skipped here, so a row that
        // expects no findings also proves that its query parses. Warnings never reach the list.
        if (d.severity != Severity::Error || code.starts_with("E2") || code.starts_with("E3") ||
            code.starts_with("E4"))
            continue;
        // The order of the diagnostics is kept, so a comparison with this list checks order as
        // well as content.
        out.push_back(std::string(code) + " " + d.message);
    }
    return out;
}

// The whole message is compared, so a change of wording in the validator has to be repeated here.
// conflict("r", "path", "node") gives "E701 Variable 'r' is bound as a path and cannot be used as
// a node". The kinds are passed without an article, since "a " is part of the text.
std::string conflict(const char* name, const char* bound, const char* used) {
    return std::string("E701 Variable '") + name + "' is bound as a " + bound + " and cannot be used as a " + used;
}
// The clause is the name the message prints, which may be more than a keyword: a subquery is "CALL
// { }", and a procedure's output column is reported under "YIELD" rather than CALL.
std::string rebound(const char* name, const char* clause) {
    return std::string("E702 Variable '") + name + "' is already bound and cannot be declared again in " + clause;
}
// E501 is not one of the E7 codes, so the core dialect may raise it for the same rows without
// failing the test that looks for the E7 prefix.
std::string unbound(const char* name) { return std::string("E501 Variable '") + name + "' is not bound in this scope"; }

// This must stay above kCases: both are built at program start, in the order they stand in the
// file, and the rows of kCases append this text to their messages.
const std::string kPatternValue =
    "; it may only test whether the pattern exists (use a pattern comprehension for its matches)";

struct Case {
    const char* query;
    // The exact findings in the order they are reported. With two of them, as for the unbound r
    // and a of one pattern, swapping them fails the row.
    std::vector<std::string> neo4j;  // findings under "neo4j"; none for a query Neo4j accepts
};

// Two tests walk this table: one compares each row under "neo4j", the other runs the same queries
// under the core dialect and expects no E7 code. A new row is therefore checked in both. Rows that
// fail stand beside close variants that pass, so a rule that grows too strict shows up as well as
// one that stops firing.
const std::vector<Case> kCases = {
    // A variable used as two kinds.
    {"MATCH ()-[r]-() MATCH (r) RETURN r", {conflict("r", "relationship", "node")}},
    {"MATCH ()-[r]-() MATCH ()-[r]-() RETURN r", {}},
    {"MATCH (r)-[r]->() RETURN r", {conflict("r", "node", "relationship")}},
    {"MATCH r = ()-->() MATCH (r) RETURN r", {conflict("r", "path", "node")}},
    {"MATCH ()-[r*]-()-[]-(r) RETURN r", {conflict("r", "list of relationships", "node")}},
    {"WITH true AS n MATCH (n) RETURN n", {conflict("n", "boolean", "node")}},
    {"MATCH (n) WITH [n] AS users MATCH (users)-->(m) RETURN m", {conflict("users", "list", "node")}},
    {"WITH {x: 1} AS r MATCH ()-[r]-() RETURN r", {conflict("r", "map", "relationship")}},
    // A value of unknown type may hold a node; a projected node stays one.
    {"WITH $p AS n MATCH (n) RETURN n", {}},
    {"MATCH (a) WITH a AS b MATCH (b)-->(c) RETURN c", {}},
    {"MATCH (a) WITH a AS b MATCH ()-[b]->() RETURN b", {conflict("b", "node", "relationship")}},

    // Rebinding.
    {"MATCH (p)-->() MATCH p = ()-->() RETURN p", {rebound("p", "MATCH")}},
    {"MATCH p = (p)-->() RETURN p", {rebound("p", "MATCH")}},
    {"MATCH p = ()-->() RETURN p", {}},
    {"MATCH (a) CREATE (a {name: 'x'})", {rebound("a", "CREATE")}},
    {"MATCH (a) CREATE (a)", {rebound("a", "CREATE")}},
    {"MATCH (a) CREATE (a)-[:R]->(b {name: a.name})", {}},
    {"CREATE (n:Foo)-[:T]->(), (n:Bar)-[:T]->()", {rebound("n", "CREATE")}},
    {"CREATE (n:Foo)-[:T]->(), (n)-[:T]->()", {}},
    {"MATCH ()-[r]->() CREATE ()-[r:T]->()", {rebound("r", "CREATE")}},
    {"MATCH (a) MERGE (a)", {rebound("a", "MERGE")}},
    {"MATCH (a) MERGE (a)-[:R]->(b)", {}},
    {"CREATE (a:Foo) MERGE (a)-[r:KNOWS]->(a:Bar)", {rebound("a", "MERGE")}},
    {"WITH 'a' AS label CALL db.labels() YIELD label RETURN label", {rebound("label", "YIELD")}},
    {"CALL db.labels() YIELD label WITH label AS l RETURN l", {}},
    {"MATCH (t) CALL { WITH t RETURN t } RETURN t", {rebound("t", "CALL { }")}},
    {"MATCH (t) CALL { WITH t MATCH (t)-->(u) RETURN u } RETURN t, u", {}},
    {"WITH [1] AS x UNWIND x AS x RETURN x", {rebound("x", "UNWIND")}},
    {"WITH [1] AS xs UNWIND xs AS x RETURN x", {}},

    // Variables Neo4j does not see.
    {"CREATE (b {name: missing}) RETURN b", {unbound("missing")}},
    {"MERGE (n) ON CREATE SET x.num = 1", {unbound("x")}},
    {"MERGE (n) ON CREATE SET n.num = 1", {}},
    {"MATCH (n) WHERE (n)-[r]->(a) RETURN n", {unbound("r"), unbound("a")}},
    {"MATCH (n), (a) WHERE (n)-->(a) RETURN n", {}},
    {"MATCH (n) WHERE EXISTS { (n)-[r]->(a) } RETURN n", {}},
    {"MATCH (a) WHERE b.x = 1 MATCH (b) RETURN a", {unbound("b")}},
    {"MATCH (a) RETURN DISTINCT a.name ORDER BY a.age", {unbound("a")}},
    {"MATCH (a) RETURN DISTINCT a.name ORDER BY a.name", {}},
    {"MATCH (a) RETURN a.name ORDER BY a.age", {}},
    {"MATCH (me)--(you) RETURN count(you.age) AS agg ORDER BY me.age + count(you.age)", {unbound("me")}},
    {"MATCH (me)--(you) RETURN me.age AS age, count(you.age) AS agg ORDER BY me.age + count(you.age)", {}},
    {"MATCH (a) WITH a.name AS name ORDER BY a.age RETURN name", {}},
    {"MATCH (n) CALL { MATCH (m) RETURN m } RETURN n, m", {}},
    // A comprehension's pattern binds only inside it; an unbound name the
    // core already reports is reported once.
    {"MATCH (a) RETURN [p = (a)-->(b) | p] AS ps, b, p", {unbound("b"), unbound("p")}},
    {"WITH 1 AS b MATCH (a) RETURN [(a)-->(b) | 1] AS x, b + 1 AS y", {conflict("b", "integer", "node")}},

    // Pattern expressions are predicates only.
    {"MATCH (a) RETURN size((a)-->()) AS n",
     {"E703 size() of a pattern expression is not allowed; count its matches with COUNT { ... }"}},
    {"MATCH (n) RETURN (n)-->() AS x", {"E704 Pattern expression used as a value in RETURN" + kPatternValue}},
    {"MATCH (n) WITH (n)-->() AS x RETURN x", {"E704 Pattern expression used as a value in WITH" + kPatternValue}},
    {"MATCH (n) SET n.p = head(nodes(head((n)-[:REL]->()))).foo",
     {"E704 Pattern expression used as a value in SET" + kPatternValue}},
    {"MATCH (n) WHERE NOT (n)-->() AND exists((n)<--()) RETURN n", {}},
    {"MATCH (n) RETURN [x IN [1] WHERE (n)-->() | x] AS c, COUNT { (n)-->() } AS k", {}},

    // CREATE and MERGE write one directed relationship of one type.
    {"CREATE ()-->()", {"E705 Relationship in CREATE must have exactly one type, got 0"}},
    {"CREATE ()-[:A|:B]->()", {"E705 Relationship in CREATE must have exactly one type, got 2"}},
    {"MATCH (a), (b) MERGE (a)-[NO_COLON]->(b)", {"E705 Relationship in MERGE must have exactly one type, got 0"}},
    {"CREATE (a)-[:T]-(b)", {"E706 Relationship in CREATE must be directed (-> or <-)"}},
    {"CREATE (a)<-[:T]->(b)", {"E706 Relationship in CREATE must be directed (-> or <-)"}},
    {"CREATE (a)<-[:T]-(b)", {}},
    {"MATCH (a), (b) MERGE (a)-[:T]-(b)", {}},
    {"CREATE ()-[:T*2]->()", {"E707 Variable-length relationship cannot be written by CREATE"}},

    // DELETE takes nodes, relationships and paths.
    {"MATCH (n) DELETE n:Person", {"E708 DELETE expects a node, relationship or path, got a label expression"}},
    {"WITH 1 AS x DELETE x", {"E708 DELETE expects a node, relationship or path, got an integer"}},
    {"MATCH () DELETE 1 + 1", {"E708 DELETE expects a node, relationship or path, got an integer"}},
    {"WITH ['a'] AS xs DELETE xs + 'b'", {"E708 DELETE expects a node, relationship or path, got a list"}},
    {"MATCH p = (n)-[r]->() DELETE n, r, p", {}},
    {"MATCH (n) WITH n, 1 AS k DELETE n", {}},

    // UNION branches.
    {"RETURN 1 AS a UNION RETURN 2 AS b",
     {"E709 All branches of a UNION must return the same columns: a differs from b"}},
    {"RETURN 1 AS a, 2 AS b UNION RETURN 3 AS b, 4 AS a", {}},
    {"RETURN 1 AS a UNION RETURN 2 AS a UNION ALL RETURN 3 AS a",
     {"E710 UNION and UNION ALL cannot be mixed in one query"}},
    {"RETURN 1 AS a UNION ALL RETURN 2 AS a UNION ALL RETURN 3 AS a", {}},

    // Expression subqueries only read.
    {"MATCH (n) WHERE EXISTS { MATCH (n)-->(m) SET m.p = 1 } RETURN n",
     {"E711 EXISTS subquery cannot contain the updating clause SET"}},
    {"MATCH (n) CALL { WITH n MATCH (n)-->(m) SET m.p = 1 } RETURN n", {}},

    // WITH names what it passes on; RETURN * needs something to return.
    {"MATCH (a) WITH a, count(*) RETURN a", {"E712 Expression in WITH must be aliased with AS (item 2)"}},
    {"MATCH (a) WITH a, count(*) AS c RETURN a, c", {}},
    {"MATCH () RETURN *", {"E713 RETURN * needs at least one variable in scope"}},
    {"MATCH () WITH * CREATE ()", {}},

    // Functions and property reads that need a particular graph element.
    {"MATCH (n) RETURN length(n)", {"E715 Function length() expects a path, got a node"}},
    {"MATCH p = (n)-->() RETURN length(p), nodes(p), size(relationships(p))", {}},
    {"MATCH p = (a)-[*]->(b) RETURN size(p)", {"E715 Function size() expects a string or a list, got a path"}},
    {"MATCH ()-[rs*]->() RETURN size(rs), head(rs)", {}},
    {"MATCH (r) RETURN TYPE(r)", {"E715 Function TYPE() expects a relationship, got a node"}},
    {"MATCH p = (a) RETURN labels(p) AS l", {"E715 Function labels() expects a node, got a path"}},
    {"MATCH ()-[r]->() RETURN type(r), startNode(r), properties(r)", {}},
    {"MATCH r = (n)-[*]->() WHERE r.name = 'apa' RETURN r",
     {"E716 Property 'name' cannot be read from 'r', which is a path"}},
    {"MATCH ()-[r*]->() RETURN r.name", {"E716 Property 'name' cannot be read from 'r', which is a list of relationships"}},
    {"MATCH (n) WHERE (n) RETURN n", {"E717 'n' is a node and cannot be used as a predicate in WHERE"}},
    {"MATCH (n) WHERE n.flag AND NOT n.other RETURN n", {}},

    // A parameter may stand for the properties of what CREATE writes only.
    {"MATCH (n $param) RETURN n",
     {"E719 Parameter $param cannot give the properties of a pattern in MATCH; write a map literal such as "
      "{key: $param.key}"}},
    {"MATCH (a), (b) MERGE (a)-[r:T $props]->(b) RETURN r",
     {"E719 Parameter $props cannot give the properties of a pattern in MERGE; write a map literal such as "
      "{key: $props.key}"}},
    {"MATCH (n {id: $param.id}) CREATE (m $props)-[:T $rel]->(n) RETURN m", {}},

    // A statement ends with RETURN, an update, or a call.
    {"MATCH (n)", {"E718 Query cannot end with MATCH; finish it with RETURN or an updating clause"}},
    {"MATCH (n) WITH n", {"E718 Query cannot end with WITH; finish it with RETURN or an updating clause"}},
    {"MATCH (n) CALL db.labels() YIELD label",
     {"E718 Query cannot end with CALL ... YIELD; finish it with RETURN or an updating clause"}},
    {"CALL db.labels() YIELD label", {}},
    {"RETURN 1 AS a UNION OPTIONAL MATCH (a)",
     {"E718 Query cannot end with OPTIONAL MATCH; finish it with RETURN or an updating clause"}},
    {"MATCH (n) CALL db.labels()", {}},
    {"MATCH (n) CALL { WITH n CREATE (m) }", {}},
    {"MATCH (n) WHERE EXISTS { MATCH (n)-->(m) } DETACH DELETE n", {}},

    // One relationship variable per relationship of a pattern.
    {"MATCH (a)-[r]->()-[r]->(a) RETURN r", {"E714 Relationship variable 'r' is used more than once in one pattern"}},
    {"MATCH (a)-[r]->() MATCH ()-[r]->(a) RETURN r", {}},
};

TEST(Neo4jScope, EachRuleFlagsWhatNeo4jRefusesAndPassesItsNeighbour) {
    const Graphvet neo4j(Schema{}, ValidatorOptions{.dialect = Dialect::Neo4j});
    // The lists must be equal, so a missing, an extra or a reordered finding fails. EXPECT rather
    // than ASSERT lets the remaining rows run after a failure, and the query is printed to tell
    // which row it was.
    for (const Case& c : kCases) EXPECT_EQ(findings(neo4j.validate(c.query)), c.neo4j) << c.query;
}

// Past a few names the scope is indexed: a local name still shadows and
// then gives back the outer one, and a new local name is gone afterwards.
TEST(Neo4jScope, ManyVariablesKeepTheirKindsAroundLocalNames) {
    const Graphvet neo4j(Schema{}, ValidatorOptions{.dialect = Dialect::Neo4j});
    // Builds one path through twenty nodes, (v0)-->(v1) up to -->(v19), so that all the names are
    // in scope together.
    std::string chain = "(v0)";
    for (int i = 1; i < 20; ++i) chain += "-->(v" + std::to_string(i) + ")";
    // Inside the first comprehension v3 is an integer, so v3 + 1 gives no finding. After it,
    // size(v3) must see the node again, which E715 proves. The name w lives only in the second
    // comprehension, so the last w is unbound. E501 is expected first although size(v3) comes
    // earlier in the query.
    EXPECT_EQ(findings(neo4j.validate("MATCH " + chain + " RETURN [v3 IN [1] | v3 + 1] AS xs, [w IN [1] | w] AS ws, size(v3), w")),
              (std::vector<std::string>{"E501 Variable 'w' is not bound in this scope",
                                        "E715 Function size() expects a string or a list, got a node"}));
    // WITH narrows the scope to two names: v19 must still be known as a node, hence E715, while v1
    // must be gone, hence E501.
    EXPECT_EQ(findings(neo4j.validate("MATCH " + chain + " WITH v0, v19 RETURN size(v19), v1")),
              (std::vector<std::string>{"E501 Variable 'v1' is not bound in this scope",
                                        "E715 Function size() expects a string or a list, got a node"}));
}

TEST(Neo4jScope, CoreDialectNeverRaisesTheNeo4jCodes) {
    const Graphvet core{Schema{}};
    for (const Case& c : kCases) {
        // The loop reads a data member of the call's result directly, and that binding keeps a
        // temporary result alive for the whole loop. Going through a function that returns a
        // reference to the member would not extend its life in the same way.
        for (const auto& d : core.validate(c.query).diagnostics) {
            // Only the E7 prefix is ruled out. Other codes, such as those for labels absent from
            // the empty schema, are allowed here.
            EXPECT_FALSE(code_string(d.code).starts_with("E7")) << c.query;
        }
    }
    // An unbound variable that only Neo4j's clause order finds.
    EXPECT_EQ(findings(core.validate("MATCH (a) WHERE b.x = 1 MATCH (b) RETURN a")), std::vector<std::string>{});
}

// Each finding points at the offending name, or the whole call it rewrites.
TEST(Neo4jScope, FindingsPointAtTheOffendingText) {
    const Graphvet neo4j(Schema{}, ValidatorOptions{.dialect = Dialect::Neo4j});
    struct Placed {
        const char* query;
        DiagnosticCode code;
        // Only the text is compared, not the position, so where a name occurs twice in the query
        // this does not tell which occurrence was marked.
        const char* text;  // the text under the span
    };
    // In CREATE (x)-[:A|B]->(y) the span is the first type alone, offset 13 and length 1. In the
    // size() row the string ')' holds a parenthesis that must not be taken for the end of the
    // call.
    const Placed cases[] = {
        {"MATCH ()-[r]-() MATCH (r) RETURN r", DiagnosticCode::VariableTypeConflict, "r"},
        {"MATCH (a) CREATE (a {name: 'x'})", DiagnosticCode::VariableAlreadyBound, "a"},
        {"MATCH (a) RETURN DISTINCT a.name ORDER BY a.age", DiagnosticCode::UnboundVariable, "a"},
        {"CREATE (x)-[:A|B]->(y)", DiagnosticCode::NoSingleRelationshipType, "A"},
        {"MATCH (a) RETURN size( (a)-->({p: ')'}) ) AS n", DiagnosticCode::PatternExpressionInSize,
         "size( (a)-->({p: ')'}) )"},
    };
    for (const Placed& c : cases) {
        const ValidationResult r = neo4j.validate(c.query);
        bool seen = false;
        for (const auto& d : r.diagnostics) {
            // Other findings may accompany the one under test and are ignored, but every finding
            // with the expected code has to cover the expected text.
            if (d.code != c.code) continue;
            seen = true;
            // The span is optional, so the test stops here rather than read an empty one on the
            // next line.
            ASSERT_TRUE(d.span) << c.query;
            EXPECT_EQ(std::string_view(c.query).substr(d.span->start, d.span->size()), c.text) << c.query;
        }
        // Without this check a query that no longer raises the code would pass, since the loop
        // would have compared nothing.
        EXPECT_TRUE(seen) << c.query;
    }
}

TEST(Neo4jScope, SizeOfAPatternIsRewrittenToCount) {
    // The schema knows the label, type and key that the queries use, because the rewritten query
    // is validated again below and an unknown name would make it invalid.
    Schema schema;
    schema.nodes["A"] = {"name"};
    schema.relationships["T"] = RelationshipDef{"A", "A", {}};
    const Graphvet neo4j(schema, ValidatorOptions{.dialect = Dialect::Neo4j});
    // The first row covers an upper-case SIZE, blanks inside the call and a parenthesis inside a
    // string. The second has two calls in one query, both of which must be rewritten. The result
    // has one blank inside each brace whether or not the call had any.
    const struct {
        const char* query;
        const char* fixed;
    } cases[] = {
        {"MATCH (a) WHERE SIZE( (a)-[:T]->({name: \")\"}) ) > 1 RETURN a",
         "MATCH (a) WHERE COUNT { (a)-[:T]->({name: \")\"}) } > 1 RETURN a"},
        {"MATCH (a) RETURN size((a)-->()) + size((a)<--()) AS n",
         "MATCH (a) RETURN COUNT { (a)-->() } + COUNT { (a)<--() } AS n"},
    };
    for (const auto& c : cases) {
        const ValidationResult r = neo4j.validate(c.query);
        // The next two checks read the optional text, so the test ends here when there is none.
        ASSERT_TRUE(r.fixed_query) << c.query;
        EXPECT_EQ(*r.fixed_query, c.fixed);
        // The rewrite must itself be accepted by the same validator. Warnings do not count against
        // is_valid, so the unlabelled (a) does no harm.
        EXPECT_TRUE(neo4j.validate(*r.fixed_query).is_valid) << *r.fixed_query;
    }
    // A comment inside the call: still found, but not rewritten.
    const ValidationResult commented = neo4j.validate("MATCH (a) RETURN size((a)-->() /* x */) AS n");
    // The list must hold exactly one finding, which shows that the rule fired and that the comment
    // caused no error of its own.
    ASSERT_EQ(findings(commented).size(), 1u);
    EXPECT_FALSE(commented.fixed_query);
}

// Runs `fn` on a thread with the validation workers' stack.
void on_small_stack(const std::function<void()>& fn) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 512 * 1024 * kStackScale);
    pthread_t thread;
    // pthread_create takes a plain function pointer, which only a lambda without captures converts
    // to, so fn travels through the void pointer instead.
    auto call = [](void* arg) -> void* {
        (*static_cast<const std::function<void()>*>(arg))();
        return nullptr;
    };
    // A failed ASSERT leaves only this helper, not the test that called it. Callers therefore
    // start with a flag set to false and let fn change it. The cast removes const just to fit the
    // void pointer; the lambda puts it back before the call.
    ASSERT_EQ(pthread_create(&thread, &attr, call, const_cast<std::function<void()>*>(&fn)), 0);
    // Joining before the return keeps fn and everything it captured alive while the thread uses
    // them, and makes its writes visible to the caller.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

// The deepest nesting of each kind the parser builds is checked on a
// worker's stack without exhausting it.
TEST(Neo4jScope, DeepestNestingIsCheckedOnAWorkerStack) {
    // A query is the prefix, then open repeated depth times, the middle once, and close repeated
    // as often. The first row at depth 2 gives RETURN NOT (NOT (true)).
    struct Nest {
        const char *prefix, *open, *middle, *close;
    };
    const Nest nests[] = {
        {"RETURN ", "NOT (", "true", ")"},
        {"RETURN ", "[", "1", "]"},
        {"RETURN ", "[x IN ", "[1]", " | x]"},
        {"MATCH (n) RETURN ", "EXISTS { MATCH (n)-->(m) WHERE ", "true", " }"},
        {"MATCH (n) RETURN ", "COUNT { WITH n MATCH (n)-->(n) RETURN ", "n", " }"},
        {"", "CALL { ", "RETURN 1 AS x", " }"},
        {"", "FOREACH (x IN [1] | ", "CREATE (a)", ")"},
    };
    const Graphvet neo4j(Schema{}, ValidatorOptions{.dialect = Dialect::Neo4j});
    for (const Nest& k : nests) {
        const auto nested = [&](std::size_t depth) {
            std::string q = k.prefix;
            for (std::size_t i = 0; i < depth; ++i) q += k.open;
            q += k.middle;
            for (std::size_t i = 0; i < depth; ++i) q += k.close;
            return q;
        };
        // Binary search for the greatest depth that parses, assuming that once a depth is refused
        // all deeper ones are too. The limit is searched for rather than written down, so the test
        // follows the parser when it changes. Depth 1 is taken as the start without being tried.
        std::size_t lo = 1, hi = 4000;
        while (lo < hi) {
            // Rounding up is needed for the loop to end. With lo 10 and hi 11, rounding down would
            // give 10 again, and lo = mid would change nothing.
            const std::size_t mid = (lo + hi + 1) / 2;
            bool ok = false;
            // Parsing runs on the small stack too, so the search also exercises the parser there.
            // If the thread cannot start, ok stays false and the depth counts as refused.
            on_small_stack([&] { ok = parse(nested(mid), Dialect::Neo4j).has_value(); });
            if (ok)
                lo = mid;
            else
                hi = mid - 1;
        }
        // If no depth is accepted the search ends at 1, so this catches a form that no longer
        // parses at all, for which the validation below would stop at the syntax error and test no
        // nesting.
        ASSERT_GT(lo, 10u) << k.open;
        bool done = false;
        // The findings do not matter, only that the call returns. Running out of stack would
        // normally kill the whole test process rather than fail an expectation.
        on_small_stack([&] {
            (void)neo4j.validate(nested(lo));
            done = true;
        });
        // Catches a thread that never ran, and prints the repeated piece with the depth reached.
        EXPECT_TRUE(done) << k.open << " x" << lo;
    }
}

}  // namespace
}  // namespace graphvet
