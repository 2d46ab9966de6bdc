// Structural comparison of expressions, as written and wherever they stand.
#include "validator/same_expr.hpp"

#include <gtest/gtest.h>

#include <string>

#include "parser/parse.hpp"

namespace graphvet {
namespace {

// The expressions of `RETURN a, b`, each parsed at its own place in the text.
bool same(const std::string& a, const std::string& b, std::size_t budget = 1000) {
    // Both texts go into one RETURN clause, so a and b become items 0 and 1. The row with "n
    // .name" parses `RETURN n.name, n .name`. A text with a comma outside brackets would add an
    // item and shift b.
    auto parsed = parse("RETURN " + a + ", " + b);
    EXPECT_TRUE(parsed.has_value()) << a << " / " << b;
    // EXPECT_TRUE records the failure and carries on, so this return keeps the next line from
    // dereferencing a result that holds no query.
    if (!parsed) return false;
    const auto& items = std::get<SinglePartQuery>(std::get<RegularQuery>(parsed->node).first.node).return_clause->items;
    SameExpr compare(budget);
    return compare(items.at(0).expression, items.at(1).expression);
}

TEST(SameExpr, ComparesStructureNotPlace) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {
        {"n.name", "n.name", true},
        {"n.name", "n .name", true},
        {"n.name", "m.name", false},
        {"n.name", "n.age", false},
        {"count(n.x) + 1", "COUNT(n.x) + 1", true},  // function names ignore case
        {"count(n.x)", "count(DISTINCT n.x)", false},
        {"a + b", "b + a", false},
        {"a - b", "a + b", false},
        {"[x IN xs WHERE x > 1 | x * 2]", "[x IN xs WHERE x > 1 | x * 2]", true},
        {"[x IN xs | x]", "[y IN xs | y]", false},
        {"{k: 1, j: [2, 3]}", "{k: 1, j: [2, 3]}", true},
        {"{k: 1}", "{j: 1}", false},
        {"CASE WHEN a THEN 1 ELSE 2 END", "CASE WHEN a THEN 1 ELSE 2 END", true},
        {"CASE WHEN a THEN 1 END", "CASE WHEN a THEN 1 ELSE 2 END", false},
        {"xs[1 .. 2]", "xs[1 .. 3]", false},
        {"$p", "$p", true},
        {"1", "1.0", false},
        {"[(a)-->(b) | b]", "[(a)-->(b) | b]", false},  // patterns never compare equal
    };
    for (const auto& c : cases) EXPECT_EQ(same(c.a, c.b), c.same) << c.a << " / " << c.b;
}

// The sum and its two operands make three expressions, and a budget of 3 is just enough for them.
// With 2 the comparison stops early and answers false although the texts are equal, so false can
// also mean "not settled".
TEST(SameExpr, GivesUpWhenTheBudgetIsSpent) {
    EXPECT_TRUE(same("a + b", "a + b", 3));
    EXPECT_FALSE(same("a + b", "a + b", 2));
}

}  // namespace
}  // namespace graphvet
