// Neo4j's compile-time rules about values and aggregates under the "neo4j"
// dialect: each rule with queries Neo4j refuses next to close ones it
// accepts, the core dialect staying silent, and the messages and places.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "validator/expression_rules.hpp"
#include "validator/graphvet.hpp"

namespace graphvet {
namespace {

// One row of a table. The list is compared as a whole, so order and repeats count: a query with
// two bad point() calls needs {"E732", "E732"}, not one entry.
struct Case {
    const char* query;
    std::vector<std::string> codes;  // the E7xx codes "neo4j" gives, in order; empty: accepted
};

// Keeps diagnostics whose code starts with E7 and drops the rest, so an empty result does not mean
// the query is free of diagnostics: a W103 or W105 warning passes through a table row unnoticed.
// Tests that care about those look at r.diagnostics themselves.
std::vector<std::string> rule_codes(const ValidationResult& r) {
    std::vector<std::string> out;
    for (const auto& d : r.diagnostics) {
        const std::string code(code_string(d.code));
        if (code.starts_with("E7")) out.push_back(code);
    }
    return out;
}

// The validator is built on the first call and shared by the tests after that; it is const, and
// the returned reference stays valid because the object is static. The schema is
// default-constructed, so the rows depend on the query text and the dialect alone.
const Graphvet& neo4j() {
    static const Graphvet vet(Schema{}, ValidatorOptions{.dialect = Dialect::Neo4j});
    return vet;
}

// Validates each query under both dialects. The checks are EXPECT, not ASSERT, so one failing row
// does not hide those after it, and the query is printed because the line number is the same for
// each row.
void expect_cases(const std::vector<Case>& cases) {
    // No options are passed, so this validator runs the default dialect. A rule that leaks out of
    // "neo4j" fails here even when the codes of the row are right.
    const Graphvet core{Schema{}};
    for (const Case& c : cases) {
        EXPECT_EQ(rule_codes(neo4j().validate(c.query)), c.codes) << c.query;
        EXPECT_TRUE(rule_codes(core.validate(c.query)).empty()) << c.query;
    }
}

// A type is reported only when it is known. A null operand fits, and a property may hold a fitting
// value. A list or CASE that mixes types counts as unknown: x from [true, 'a'] passes x % 2
// although neither type fits, and CASE 1 / 'a' passes AND. Integer mixed with float is still known
// to be a number, so x from [1, 2.5] is refused by AND. Results carry types too: [1, 2][0] is an
// integer, so reading .x from it gives E733.
TEST(ExpressionRules, OperandTypes) {
    expect_cases({
        {"RETURN 123 AND true", {"E731"}},
        {"RETURN true AND false", {}},
        {"RETURN null AND 'foo'", {"E731"}},
        {"RETURN null AND null", {}},
        {"RETURN [true] OR false", {"E731"}},
        {"RETURN {} XOR true", {"E731"}},
        {"MATCH (n) RETURN n.flag XOR true", {}},
        {"RETURN NOT 'x'", {"E731"}},
        {"RETURN NOT (1 = 2)", {}},
        {"RETURN 1 IN true", {"E731"}},
        {"RETURN 1 IN [1, 2]", {}},
        {"RETURN 1 IN null", {}},
        {"RETURN 'a' - 1", {"E731"}},
        {"RETURN 'a' + 1, [1] + 'a', 1.5 + 2, date() + duration('P1D')", {}},
        {"RETURN true + 1", {"E731"}},
        {"RETURN {a: 1} + 1", {"E731"}},
        {"RETURN -'a'", {"E731"}},
        {"RETURN -duration('P1D'), 2 ^ 3 % 2", {}},
        // The comprehension variable takes the list literal's element type.
        {"RETURN none(x IN ['Clara'] WHERE x % 2 = 0)", {"E731"}},
        {"RETURN all(x IN [false, true] WHERE x % 2 = 0)", {"E731"}},
        {"RETURN any(x IN [1, 2] WHERE x % 2 = 0)", {}},
        {"RETURN [x IN ['a', 1] WHERE x % 2 = 0], [x IN [true, 'a'] WHERE x % 2 = 0]", {}},
        {"RETURN [x IN [1, 2.5] WHERE x % 2 = 0], [x IN [1, 2.5] | x + 'a']", {}},
        {"RETURN [x IN [1, 2.5] WHERE x STARTS WITH 'a' AND x]", {"E731"}},
        {"MATCH (n) RETURN CASE WHEN n.a THEN 1 ELSE 'a' END AND true", {}},
        {"MATCH (n) RETURN CASE WHEN n.a THEN 1 ELSE 2 END AND true", {"E731"}},
        {"MATCH (n) RETURN [x IN n.list | x % 2]", {}},
        // Neo4j compiles string operators on any operands.
        {"RETURN 'abc' STARTS WITH (null OR true), 1 CONTAINS 'a'", {}},
        {"RETURN [1, 2][0].x", {"E733"}},
        {"RETURN {a: 1}.a, date().year", {}},
    });
    // Returns the messages of all diagnostics, not just the E7 ones, so the comparisons below also
    // fail on an extra warning.
    const auto messages = [](const char* q) {
        std::vector<std::string> out;
        for (const auto& d : neo4j().validate(q).diagnostics) out.push_back(d.message);
        return out;
    };
    // Boolean operators judge each operand alone: 123 is named as the left operand while the valid
    // right one goes unmentioned. The two RETURN items are reported in query order.
    EXPECT_EQ(messages("RETURN 123 AND true, NOT 'x'"),
              (std::vector<std::string>{"Operator AND expects a boolean as its left operand, got an integer",
                                        "Operator NOT expects a boolean as its operand, got a string"}));
    // For + the operands are judged as a pair, so one message names both types instead of one
    // message for each side.
    EXPECT_EQ(messages("RETURN true + {a: 1}"),
              (std::vector<std::string>{"Operator + expects numbers, strings, lists, or a temporal value and a "
                                        "duration as its operands, got a boolean and a map"}));
}

// Function results are typed as well as arguments: head([1]) is an integer, so adding 1 passes and
// AND gives E731. point() needs a complete pair of keys; {x: 1, latitude: 2} has half of each and
// is refused, while the capital in Latitude is accepted. A parameter or a variable of unknown type
// passes. In the last row only foo gives E744, since a namespaced name has no E7 code.
TEST(ExpressionRules, FunctionArgumentTypes) {
    expect_cases({
        {"RETURN toUpper(1)", {"E732"}},
        {"RETURN toUpper('a'), toUpper(null)", {}},
        {"RETURN properties(1)", {"E732"}},
        {"RETURN properties([true, false])", {"E732"}},
        {"MATCH (n) RETURN properties(n), properties({a: 1})", {}},
        {"RETURN toInteger([])", {"E732"}},
        {"RETURN toInteger('1'), toInteger(1.5), toString([1])", {}},
        {"RETURN substring('abc', '1')", {"E732"}},
        {"RETURN size(1)", {"E732"}},
        {"RETURN size('abc') + size([1]), head([1]) + 1", {}},
        {"RETURN head([1]) AND true", {"E731"}},
        {"RETURN length('abc')", {"E732"}},
        {"MATCH p = ()-->() RETURN length(p)", {}},
        {"RETURN labels(shortestPath((a)-->(b)))", {"E732"}},
        {"RETURN point({address: '301 E Main St'})", {"E732"}},
        {"RETURN point({}), point({x: 1, latitude: 2})", {"E732", "E732"}},
        {"RETURN point({x: 1, y: 2}), point({Latitude: 1, longitude: 2, crs: 'WGS-84'}), point($p), point(m)", {}},
        // A string given to a numeric aggregate keeps its own code only.
        {"MATCH (n) RETURN sum('a')", {}},
        {"CALL test.my.proc(true)", {}},
        {"RETURN apoc.coll.sum(1), foo(1)", {"E744"}},
    });
    const auto r = neo4j().validate("RETURN toUpper(1)");
    // ASSERT, because the lines below index the first diagnostic and must not run on an empty
    // list.
    ASSERT_EQ(r.diagnostics.size(), 1u);
    EXPECT_EQ(r.diagnostics[0].message, "Function toUpper() expects a string as argument 1, got an integer");
    EXPECT_EQ(neo4j().validate("RETURN point({address: 'x', `zip code`: 1})").diagnostics[0].message,
              "Function point() expects a map with x and y or with latitude and longitude as argument 1, got a map "
              "with keys 'address', 'zip code'");
    // Offsets count from zero and the end is exclusive. "RETURN " takes 7 characters and toUpper
    // another 7, so 7 to 14 covers the function name without its argument.
    EXPECT_EQ(r.diagnostics[0].span, (SourceSpan{7, 14}));
}

// What a pattern binds (nodes, relationships, paths, lists of
// relationships) and what a projection carries on type the expressions
// that read them; a node's or relationship's property is never a node, a
// relationship, a path or a map.
TEST(ExpressionRules, TypesFollowPatternsAndProjections) {
    // A call is refused when none of the types its argument may have fits. A property can't be a
    // path, so length(q.title) gives E732, but it may be a string or a list, so size(q.title)
    // passes. In the rows that bind q again, keeping the old node type would wrongly report
    // length(q).
    expect_cases({
        {"MATCH (q:Question) RETURN q ORDER BY length(q.title)", {"E732"}},
        {"MATCH (q:Question) WHERE length(q.text) > 5 RETURN q", {"E732"}},
        {"MATCH ()-[r]->() RETURN length(r.path)", {"E732"}},
        {"MATCH (q) WITH q.title AS t RETURN length(t)", {"E732"}},
        {"MATCH (q) WITH q AS m RETURN toUpper(m)", {"E732"}},
        // A pattern's variable as the argument of length(), labels(), ...
        // is judged by the variable-kind rule alone.
        {"MATCH (q) WITH q AS m RETURN length(m)", {"E715"}},
        {"MATCH (a)-[r*1..2]->(b) RETURN length(r)", {"E715"}},
        {"MATCH (n) WITH collect(n.x) AS xs RETURN sum(xs)", {"E732"}},
        {"MATCH (n) RETURN n + 1", {"E731"}},
        {"MATCH p = (a)-->(b) RETURN length(p), nodes(p)", {}},
        {"MATCH p = (a)-->(b) WITH p AS q RETURN length(q)", {}},
        {"MATCH (q) RETURN size(q.title), q.createdAt.month, toUpper(q.name)", {}},
        // A name bound again is what it is bound to last.
        {"MATCH (q) WITH q.items AS q RETURN size(q)", {}},
        {"MATCH (q) WITH 1 AS x UNWIND [p = (a)-->(b) | p] AS q RETURN length(q)", {}},
        {"MATCH (q) WITH 1 AS x CALL my.paths() YIELD p AS q RETURN length(q)", {}},
        {"MATCH (q) WITH 1 AS x CALL { MATCH p = ()-->() RETURN p AS q } RETURN length(q)", {}},
        // A map's value may be anything; so may a variable of unknown type.
        {"WITH {p: null} AS m RETURN length(m.p)", {}},
        {"UNWIND $paths AS p RETURN length(p)", {}},
        // Each branch of a UNION and each subquery has its own names.
        {"MATCH (q) RETURN 1 AS x UNION MATCH p = ()-->() WITH p AS q RETURN length(q) AS x", {}},
        {"MATCH p = (a)-->() WHERE EXISTS { MATCH (a)-->(b) } RETURN length(p)", {}},
    });
}

TEST(ExpressionRules, LengthOfAStringOrListIsFixedToSize) {
    const std::string q = "MATCH (q) WHERE q.x = 1 RETURN q ORDER BY length(q.title) DESC";
    const auto r = neo4j().validate(q);
    // The ASSERTs guard what follows: the first diagnostic is indexed and its optional span is
    // dereferenced.
    ASSERT_EQ(rule_codes(r), (std::vector<std::string>{"E732"}));
    ASSERT_EQ(r.diagnostics.size(), 1u);
    // The list after "got" is the set of types a property may have, spelled out because the actual
    // one is unknown.
    EXPECT_EQ(r.diagnostics[0].message,
              "Function length() expects a path as argument 1, got a boolean, an integer, a float, a string, a list, "
              "a temporal value, a duration or a point");
    // The span covers the function name only, which is why the fix can swap that word and leave
    // the argument and DESC untouched.
    EXPECT_EQ(q.substr(r.diagnostics[0].span->start, r.diagnostics[0].span->size()), "length");
    EXPECT_EQ(r.fixed_query, "MATCH (q) WHERE q.x = 1 RETURN q ORDER BY size(q.title) DESC");
    // Both calls are fixed in one result. The first replacement shortens the text by two
    // characters, so the second must not be placed by its original offset in the already edited
    // text.
    EXPECT_EQ(neo4j().validate("RETURN length([1, 2]) + length('ab')").fixed_query, "RETURN size([1, 2]) + size('ab')");
    // No size() of a number or a node.
    EXPECT_FALSE(neo4j().validate("RETURN length(1)").fixed_query);
    EXPECT_FALSE(neo4j().validate("MATCH (n) RETURN length(n)").fixed_query);
}

// What Neo4j 5 removed is an error with its rewrite as the fix; what it
// only deprecates is a warning that names the rewrite.
TEST(ExpressionRules, CypherFourLeftovers) {
    // Only the call on a property is refused, in either letter case and also for a nested property
    // such as n.a.b. A pattern as the argument and the EXISTS { } subquery remain valid.
    expect_cases({
        {"MATCH (n) WHERE exists(n.name) RETURN n", {"E745"}},
        {"MATCH (n) WHERE EXISTS(n.a.b) RETURN n", {"E745"}},
        {"MATCH (n) WHERE exists((n)-->()) RETURN n", {}},
        {"MATCH (n) WHERE EXISTS { (n)-->() } AND n.name IS NOT NULL RETURN n", {}},
    });
    // The fallback text turns an absent fix into an ordinary failed comparison that shows
    // "(none)".
    const auto fixed = [](const char* q) { return neo4j().validate(q).fixed_query.value_or("(none)"); };
    // No parentheses are needed after NOT, because IS NOT NULL binds tighter: the result reads as
    // NOT (n.name IS NOT NULL). The spaces inside the call's parentheses go away with the call.
    EXPECT_EQ(fixed("MATCH (n) WHERE n.x = 1 AND NOT exists( n.name ) RETURN n"),
              "MATCH (n) WHERE n.x = 1 AND NOT n.name IS NOT NULL RETURN n");
    const auto r = neo4j().validate("MATCH (n) WHERE n.x = 1 AND exists(n.name) RETURN n");
    ASSERT_EQ(r.diagnostics.size(), 1u);
    EXPECT_EQ(r.diagnostics[0].message, "exists(n.name) was removed in Neo4j 5; write n.name IS NOT NULL");

    // The types mix both spellings: a colon after the first bar, none after the second, and a
    // quoted name with a space. The rewrite must drop just that one colon and keep the backquotes.
    const std::string q = "MATCH (a)-[r:A|:`B c`|C]->(b) WHERE a.x = 1 RETURN b";
    const auto w = neo4j().validate(q);
    // Only the last diagnostic is looked at, so others may come before it. Warnings are outside
    // what rule_codes() returns, hence the direct comparison of the code.
    ASSERT_EQ(code_string(w.diagnostics.back().code), "W105");
    EXPECT_EQ(w.diagnostics.back().message, ":A|:`B c`|C is deprecated in Neo4j 5; write :A|`B c`|C");
    // The span starts at the leading colon and leaves out the variable r, matching the text quoted
    // in the message.
    EXPECT_EQ(q.substr(w.diagnostics.back().span->start, w.diagnostics.back().span->size()), ":A|:`B c`|C");
    // The new spelling must not warn under "neo4j", and the old one must not warn under the core
    // dialect.
    for (const auto& d : neo4j().validate("MATCH (a)-[r:A|B]->(b) WHERE a.x = 1 RETURN b").diagnostics)
        EXPECT_NE(code_string(d.code), "W105");
    for (const auto& d : Graphvet(Schema{}).validate(q).diagnostics) EXPECT_NE(code_string(d.code), "W105");
}

TEST(ExpressionRules, UnknownFunctionSuggestsTheClosestBuiltIn) {
    // One name has extra letters at its end, the other has two letters swapped; both are close
    // enough for a suggestion, and the fix applies both corrections at once.
    const std::string q = "RETURN collector([1]), lenght([1])";
    const auto r = neo4j().validate(q);
    ASSERT_EQ(rule_codes(r), (std::vector<std::string>{"E744", "E744"}));
    EXPECT_EQ(r.diagnostics[0].message, "Unknown function collector(), did you mean collect()?");
    EXPECT_EQ(q.substr(r.diagnostics[0].span->start, r.diagnostics[0].span->size()), "collector");
    EXPECT_EQ(r.fixed_query, "RETURN collect([1]), length([1])");
    // Without a close name there is nothing to fix, and a namespaced name
    // stays a warning.
    EXPECT_EQ(neo4j().validate("RETURN f(1)").diagnostics[0].message, "Unknown function f()");
    EXPECT_FALSE(neo4j().validate("RETURN f(1)").fixed_query);
    // nullIf() is a built-in, but a query calling it does not parse here.
    EXPECT_EQ(neo4j().validate("RETURN nulif(1, 2)").diagnostics[0].message, "Unknown function nulif()");
    const auto ns = neo4j().validate("RETURN my.f(1)");
    ASSERT_EQ(ns.diagnostics.size(), 1u);
    EXPECT_EQ(code_string(ns.diagnostics[0].code), "W103");
}

// Outside an aggregate, a variable needs a grouping key: the variable itself, the same property,
// or an alias projected before. Projecting me.age + you.age does not make its parts keys, so
// me.age + you.age + count(*) gives E738, once although two variables are involved. Variables
// local to a comprehension are exempt: with n as a key, m passes and o does not. ORDER BY may
// aggregate only if the projection does. A COUNT { } subquery is a scope of its own, so its
// count(*) is not nested in the outer count().
TEST(ExpressionRules, Aggregation) {
    expect_cases({
        {"MATCH (n) WITH n.num1 AS foo ORDER BY max(n.num2) RETURN foo", {"E734"}},
        {"MATCH (n) RETURN n.num1 ORDER BY count(*)", {"E734"}},
        {"MATCH (n) WITH n.num1 AS foo, max(n.num2) AS m ORDER BY max(n.num2) RETURN foo", {}},
        {"MATCH (n) RETURN n.num1 AS k, count(*) AS c ORDER BY c, k", {}},
        {"MATCH (n) RETURN [x IN [1, 2, 3] | count(*)]", {"E735"}},
        {"MATCH (n) RETURN [x IN collect(n) | x.name]", {}},
        {"MATCH (n) CALL test.labels(count(n)) YIELD label RETURN label", {"E736"}},
        {"RETURN count(count(*))", {"E737"}},
        {"RETURN count(COUNT { MATCH (n) RETURN count(*) AS c })", {}},
        {"RETURN count(rand())", {"E743"}},
        {"RETURN count(*) * rand()", {}},
        {"MATCH (me)--(you) RETURN me.age + count(you.age)", {"E738"}},
        {"MATCH (me)--(you) RETURN me.age + you.age, me.age + you.age + count(*)", {"E738"}},
        {"MATCH (me)--(you) RETURN me.age + you.age, count(*) AS cnt ORDER BY me.age + you.age + count(*)",
         {"E738"}},
        {"MATCH (me)--(you) WITH me.age + count(you.age) AS agg RETURN agg", {"E738"}},
        {"MATCH (me)--(you) RETURN me, me.age + count(you.age)", {}},
        {"MATCH (me)--(you) WITH me.age AS a, a + count(*) AS b RETURN b", {}},
        {"MATCH (me)--(you) RETURN me.age, me.age + count(you.age)", {}},
        {"MATCH (me)--(you) RETURN me.age AS a, count(*) AS c ORDER BY a + count(*)", {}},
        {"MATCH (n) RETURN [x IN collect(n.v) | x + 1], count(*) + 1", {}},
        {"MATCH (n) RETURN n, count(*) + size([(n)-->(m) | m])", {}},
        {"MATCH (n), (o) RETURN n, count(*) + size([(n)-->(m) | m]) + o.x", {"E738"}},
    });
    const auto r = neo4j().validate("MATCH (me)--(you) RETURN me.age + count(you.age)");
    EXPECT_EQ(r.diagnostics.back().message,
              "Variable 'me' is used next to an aggregate in RETURN but is not a grouping key; project it as an "
              "item of its own");
    // The text before the item is 25 characters long, so 25 to 27 is the variable me alone,
    // without .age. The you inside count() is not reported, since it is aggregated.
    EXPECT_EQ(r.diagnostics.back().span, (SourceSpan{25, 27}));
}

// The range check takes the sign into account: 9223372036854775808 is one too large by itself but
// valid after a minus, and the same holds for 0x8000000000000000. A float that overflows is
// refused, while 1E-999, too small to represent, is accepted. SKIP and LIMIT may not read a query
// variable, yet a comprehension's own x is fine. A parameter as the property map is refused in
// MATCH and MERGE but allowed in CREATE.
TEST(ExpressionRules, LiteralsAndPagination) {
    expect_cases({
        {"RETURN 9223372036854775807, -9223372036854775808", {}},
        {"RETURN 9223372036854775808", {"E739"}},
        {"RETURN -9223372036854775809", {"E739"}},
        {"RETURN 0x7FFFFFFFFFFFFFFF, -0x8000000000000000, 0o777777777777777777777", {}},
        {"RETURN 0x8000000000000000", {"E739"}},
        {"RETURN -0o1000000000000000000001", {"E739"}},
        {"RETURN 0, 00, 0x0", {}},
        {"RETURN 1.34E999", {"E740"}},
        {"RETURN 1.34E300, 1E-999", {}},
        {"MATCH (n) RETURN n SKIP -1", {"E741"}},
        {"MATCH (n) RETURN n LIMIT -1", {"E741"}},
        {"MATCH (n) RETURN n SKIP 0 LIMIT 1", {}},
        {"MATCH (n) RETURN n SKIP n.count", {"E742"}},
        {"MATCH (n) WITH n LIMIT size([x IN [1] | x]) RETURN n", {}},
        {"MATCH (n) RETURN n LIMIT $limit", {}},
        {"MATCH (n $param) RETURN n", {"E719"}},
        {"MATCH ()-[r:FOO $param]->() RETURN r", {"E719"}},
        {"MERGE (n $param) RETURN n", {"E719"}},
        {"CREATE (n $param) RETURN n", {}},
    });
    const auto r = neo4j().validate("RETURN -9223372036854775809");
    ASSERT_EQ(r.diagnostics.size(), 1u);
    EXPECT_EQ(r.diagnostics[0].message, "Integer literal -9223372036854775809 is out of the 64-bit integer range");
    // The message includes the minus sign but the span does not: the minus sits at offset 7 and
    // the 19 digits run from 8 to 27.
    EXPECT_EQ(r.diagnostics[0].span, (SourceSpan{8, 27}));
}

// Hand-made trees far deeper than any parsed query end the walk without
// exhausting the stack.
TEST(ExpressionRules, DeepTreesAreCut) {
    Expr e{Expr::Integer{1, {}}};
    // Wraps the tree in one more NOT per round, moving the previous tree into the box, so building
    // 20000 levels needs no recursion and no deep copy.
    for (int i = 0; i < 20000; ++i) e = Expr{Expr::Not{Box<Expr>(std::move(e))}};
    ReturnClause ret;
    ret.items.push_back(ReturnItem{std::move(e), std::nullopt, {}});
    SinglePartQuery single;
    single.return_clause = std::move(ret);
    const CypherQuery q{RegularQuery{SingleQuery{std::move(single)}, {}}};
    DiagnosticLog log;
    // Called directly on the tree, without parser or dialect choice. The innermost NOT has the
    // integer 1 as its operand, not a boolean, so the empty log also shows that the walk ends
    // before that level instead of reporting it.
    check_expression_rules(q, "", log);
    EXPECT_TRUE(log.diagnostics.empty());
}

// Selects by severity instead of by code, so warnings are ignored but an error outside the E7
// group still counts. That makes "no errors" here a wider claim than an empty rule_codes().
std::vector<std::string> error_messages(const ValidationResult& r) {
    std::vector<std::string> out;
    for (const auto& d : r.diagnostics) {
        if (d.severity == Severity::Error) out.push_back(d.message);
    }
    return out;
}

// WHERE after WITH filters single rows: an aggregate there has no group,
// whether or not the projection aggregates. Core leaves it alone.
TEST(ExpressionRules, AggregateInWithWhere) {
    const std::string message =
        "Aggregate function not allowed in WITH WHERE context; aggregates are only valid in RETURN, WITH, or ORDER BY";
    const Graphvet core{Schema{}};
    // The second query aggregates in its projection and is still refused, because max(c) would
    // need a group of its own. FILTER is held to the same rule and gives the same WITH WHERE
    // message.
    for (const char* q : {"MATCH (n) WITH n WHERE count(*) > 1 RETURN n",
                          "MATCH (n) WITH n.x AS x, count(*) AS c WHERE c = max(c) RETURN x",
                          "UNWIND [1, 2] AS x FILTER x < avg(x) RETURN x"}) {
        const auto errors = error_messages(neo4j().validate(q));
        ASSERT_EQ(errors.size(), 1u) << q;
        EXPECT_EQ(errors[0], message) << q;
    }
    EXPECT_TRUE(error_messages(core.validate("MATCH (n) WITH n WHERE count(*) > 1 RETURN n")).empty());
    // Close forms that stay valid: filtering on c, an alias for an aggregate already computed by
    // WITH, and an aggregate that belongs to the RETURN of a subquery inside WHERE.
    for (const char* q : {"MATCH (n) WITH n, count(*) AS c WHERE c > 1 RETURN n",
                          "MATCH (n) WITH n WHERE COUNT { MATCH (n)-->(m) RETURN count(m) AS k } > 1 RETURN n"}) {
        EXPECT_TRUE(error_messages(neo4j().validate(q)).empty()) << q;
    }
}

}  // namespace
}  // namespace graphvet
