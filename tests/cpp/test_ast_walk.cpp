// The walking kit: which expressions count as directly below each kind, and
// the visit that refuses a catch-all.
#include "parser/ast_walk.hpp"

#include <gtest/gtest.h>

#include <string>

#include "parser/parse.hpp"

namespace graphvet {
namespace {

// The direct children of the expression `text` (RETURN's only item): the
// name of each child that is a variable, "?" for any other.
std::string children(const std::string& text, Dialect dialect) {
    auto parsed = parse("MATCH (n) RETURN " + text, dialect);
    EXPECT_TRUE(parsed.has_value()) << text;
    if (!parsed) return "<no parse>";
    const auto& single = std::get<SinglePartQuery>(std::get<RegularQuery>(parsed->node).first.node);
    std::string out;
    for_each_child(single.return_clause->items.at(0).expression, [&](const Expr& child) {
        if (!out.empty()) out += ' ';
        const auto* var = child.get_if<Expr::Variable>();
        out += var != nullptr ? var->name.str() : std::string("?");
    });
    return out;
}

TEST(AstWalk, ForEachChildGivesTheExpressionsOfTheSameQueryInWrittenOrder) {
    struct Case {
        const char* expr;
        const char* children;
        Dialect dialect = Dialect::Core;
    };
    const Case cases[] = {
        {"1", ""},
        {"'s'", ""},
        {"a", ""},
        {"$p", ""},
        {"count(*)", ""},
        {"[a, b, c]", "a b c"},
        {"{k: a, j: b}", "a b"},
        {"a.k", "a"},
        {"a[b]", "a b"},
        {"a[b..c]", "a b c"},
        {"a[..c]", "a c"},
        {"a[b..]", "a b"},
        {"a + b", "a b"},
        {"a AND b", "a b"},
        {"a IN [b]", "a ?"},
        {"NOT a", "a"},
        {"-a", "a"},
        {"a IS NOT NULL", "a"},
        {"f(a, b, c)", "a b c"},
        {"CASE a WHEN b THEN c ELSE d END", "a b c d"},
        {"CASE WHEN b THEN c END", "b c"},
        {"[x IN a WHERE b | c]", "a b c"},
        {"[x IN a | c]", "a c"},
        {"all(x IN a WHERE b)", "a b"},
        {"single(x IN a WHERE b)", "a b"},
        {"reduce(s = a, x IN b | c)", "a b c"},
        // Patterns and subquery bodies are not expressions of this query.
        {"[(n)-[:T {k: a}]->(m) WHERE b | c]", "b c"},
        {"shortestPath((n)-[*]-(m {k: a}))", ""},
        {"EXISTS { (n)-->(m {k: a}) }", ""},
        {"EXISTS { MATCH (m) WHERE m.k = a }", "", Dialect::Neo4j},
        {"COUNT { MATCH (m) RETURN m }", "", Dialect::Neo4j},
        {"COLLECT { MATCH (m) RETURN m }", "", Dialect::Neo4j},
        {"a:L:M", "a", Dialect::Neo4j},
        {"a IS :: INTEGER", "a", Dialect::Neo4j},
        // Of a map projection only the values of its `key: value` entries.
        {"n {.k, .*, j: b, c}", "b", Dialect::Neo4j},
    };
    for (const Case& c : cases) EXPECT_EQ(children(c.expr, c.dialect), c.children) << c.expr;
}

// A visitor with a catch-all answers no kind by name; one overload per kind
// (templates over the operator families included) does.
static_assert(!kAnswersEachKind<decltype([](const auto&) {})>);
static_assert(!kAnswersEachKind<Overloaded<decltype([](const Expr::Integer&) {}), decltype([](const auto&) {})>>);
static_assert(kAnswersEachKind<Overloaded<decltype([](const Expr::Integer&) {}),
                                          decltype([]<BinaryOp Op>(const BinaryExpr<Op>&) {})>>);

TEST(AstWalk, NestingGuardCountsLevelsAndStopsPastTheLimit) {
    std::size_t depth = kMaxNesting - 1;
    {
        NestingGuard last(depth);
        EXPECT_TRUE(last.ok());
        {
            NestingGuard past(depth);
            EXPECT_FALSE(past.ok());
            EXPECT_EQ(depth, kMaxNesting + 1);
        }
        EXPECT_EQ(depth, kMaxNesting);
    }
    EXPECT_EQ(depth, kMaxNesting - 1);
}

TEST(AstWalk, PlaceIsNoneForAnEmptySpanOrAMissingOne) {
    const SourceSpan spans[] = {{3, 5}, {7, 7}};
    EXPECT_EQ(place(spans[0]), (SourceSpan{3, 5}));
    EXPECT_EQ(place(spans[1]), std::nullopt);
    EXPECT_EQ(place(spans, 0), (SourceSpan{3, 5}));
    EXPECT_EQ(place(spans, 1), std::nullopt);
    EXPECT_EQ(place(spans, 2), std::nullopt);
}

}  // namespace
}  // namespace graphvet
