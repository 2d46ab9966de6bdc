// Value semantics of the syntax tree: copies are deep and independent.
#include <gtest/gtest.h>

#include "parser/ast.hpp"
#include "parser/parse.hpp"

namespace graphvet {
namespace {

Expr var(std::string name) { return Expr{Expr::Variable{std::move(name)}}; }

TEST(Ast, CopiesOfExpressionsAreIndependent) {
    // The tree stands for a + [b, c]: one operand is a leaf and the other holds a list, so the
    // copy is tested through both an operand and list items.
    Expr original{Expr::Add{var("a"), Expr{Expr::List{{var("b"), var("c")}}}}};
    Expr copy = original;
    auto& add = std::get<Expr::Add>(copy.node);
    // Both edits go through the copy. If it shared its operands with the original, the checks
    // below would find 7 in place of `a` and an empty list in place of two items.
    add.left->node = Expr::Integer{7, {}};
    std::get<Expr::List>(add.right->node).items.clear();

    const auto& orig = std::get<Expr::Add>(original.node);
    EXPECT_EQ(std::get<Expr::Variable>(orig.left->node).name, "a");
    EXPECT_EQ(std::get<Expr::List>(orig.right->node).items.size(), 2u);

    Expr assigned{Expr::Null{}};
    assigned = original;
    EXPECT_TRUE(assigned.is<Expr::Add>());
    // Compares addresses because equal contents would not tell a shared operand from a copied one.
    EXPECT_NE(&*std::get<Expr::Add>(assigned.node).left, &*orig.left);
}

TEST(Ast, MovedFromBoxCanStillBeCopied) {
    Box<Expr> a{var("x")};
    Box<Expr> b = std::move(a);
    Box<Expr> c = a;  // NOLINT: copying a moved-from box must not crash
    // `c` was copied from the moved-from `a`, so this also checks that such a box can be assigned
    // to.
    c = b;
    EXPECT_EQ(std::get<Expr::Variable>(c->node).name, "x");
}

TEST(Ast, CopyingAParsedQueryCopiesNestedSubqueriesAndPatterns) {
    auto parsed = parse(
        "MATCH (a:A)-[:R]->(b) WHERE EXISTS { (a)-->(:C) } "
        "CALL { MATCH (x:X) RETURN x } "
        "RETURN [(a)-->(d:D) | d.name] AS names, COUNT { MATCH (y:Y) RETURN y } AS c");
    // Must stop the test on a failed parse, since `*parsed` below needs a value.
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
    CypherQuery copy = *parsed;
    // Destroy the original; the copy must stand on its own.
    parsed = std::unexpected(CypherError::parse("gone"));

    const auto& sp = std::get<SinglePartQuery>(std::get<RegularQuery>(copy.node).first.node);
    // MATCH with its WHERE is clause 0 and CALL is clause 1.
    ASSERT_EQ(sp.reading_clauses.size(), 2u);
    const auto& sub = std::get<ReadingClause::CallSubquery>(sp.reading_clauses[1].node);
    const auto& inner = std::get<SinglePartQuery>(sub.query->first.node);
    EXPECT_EQ(std::get<ReadingClause::Match>(inner.reading_clauses[0].node).pattern[0].element.start.labels,
              std::vector<std::string>{"X"});
    const auto& items = sp.return_clause->items;
    ASSERT_EQ(items.size(), 2u);
    const auto& comp = std::get<Expr::PatternComprehension>(items[0].expression.node);
    // `chain[0].node` is the node the first hop leads to, here (d:D).
    EXPECT_EQ(comp.pattern->chain[0].node.labels, std::vector<std::string>{"D"});
    const auto& count = std::get<Expr::CountSubquery>(items[1].expression.node);
    EXPECT_TRUE(count.query->first.is<SinglePartQuery>());
}

}  // namespace
}  // namespace graphvet
