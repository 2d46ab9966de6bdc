/*
 * Walks two expression trees in step and stops at the first difference. SameExpr::operator()
 * charges one unit of budget for the pair, checks that both nodes hold the same kind, and
 * dispatches to the Compare overload for that kind. The overload compares the node's own fields
 * and hands child expressions back to SameExpr, so the two recurse into each other. The budget is
 * the state they share, and it is not refilled between calls.
 */
#include "validator/same_expr.hpp"

#include <optional>
#include <variant>
#include <vector>

#include "validator/suggest.hpp"

namespace graphvet {
namespace {

// Holds a reference to the caller's SameExpr rather than a copy, so that nested comparisons draw
// on the same budget as the outermost one.
struct Compare {
    SameExpr& same;

    bool box(const Box<Expr>& a, const Box<Expr>& b) { return same(*a, *b); }
    // Two absent parts match, and one absent part against a present one does not. After the first
    // test both sides agree, so checking `a` alone is enough before both are dereferenced.
    bool opt(const std::optional<Box<Expr>>& a, const std::optional<Box<Expr>>& b) {
        if (a.has_value() != b.has_value()) return false;
        return !a || same(**a, **b);
    }
    // Items are compared by position, so [1, 2] and [2, 1] differ. The size test comes first
    // because the loop indexes `b` with the bounds of `a`.
    bool list(const AstList<Expr>& a, const AstList<Expr>& b) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (!same(a[i], b[i])) return false;
        }
        return true;
    }

    bool operator()(const Expr::Integer& a, const Expr::Integer& b) { return a.value == b.value; }
    bool operator()(const Expr::Float& a, const Expr::Float& b) { return a.value == b.value; }
    bool operator()(const Expr::String& a, const Expr::String& b) { return a.value == b.value; }
    bool operator()(const Expr::Boolean& a, const Expr::Boolean& b) { return a.value == b.value; }
    bool operator()(const Expr::Null&, const Expr::Null&) { return true; }
    bool operator()(const Expr::CountStar&, const Expr::CountStar&) { return true; }
    bool operator()(const Expr::Parameter& a, const Expr::Parameter& b) { return a.name == b.name; }
    bool operator()(const Expr::Variable& a, const Expr::Variable& b) { return a.name == b.name; }
    bool operator()(const Expr::List& a, const Expr::List& b) { return list(a.items, b.items); }
    // Entries are also matched by position: {a: 1, b: 2} and {b: 2, a: 1} count as different. The
    // key is tested before the value, so a differing key costs no budget.
    bool operator()(const Expr::Map& a, const Expr::Map& b) {
        if (a.entries.size() != b.entries.size()) return false;
        for (std::size_t i = 0; i < a.entries.size(); ++i) {
            if (a.entries[i].key != b.entries[i].key || !same(a.entries[i].value, b.entries[i].value)) return false;
        }
        return true;
    }
    bool operator()(const Expr::Property& a, const Expr::Property& b) {
        return a.key == b.key && box(a.target, b.target);
    }
    bool operator()(const Expr::Subscript& a, const Expr::Subscript& b) {
        return box(a.target, b.target) && box(a.index, b.index);
    }
    bool operator()(const Expr::Slice& a, const Expr::Slice& b) {
        return box(a.target, b.target) && opt(a.start, b.start) && opt(a.end, b.end);
    }
    // The operator is part of the type, so nodes with different operators were already told apart
    // by the variant index. Operands are compared in place: a + b is not matched with b + a.
    template <BinaryOp Op>
    bool operator()(const BinaryExpr<Op>& a, const BinaryExpr<Op>& b) {
        return box(a.left, b.left) && box(a.right, b.right);
    }
    template <UnaryOp Op>
    bool operator()(const UnaryExpr<Op>& a, const UnaryExpr<Op>& b) {
        return box(a.operand, b.operand);
    }
    bool operator()(const Expr::FunctionCall& a, const Expr::FunctionCall& b) {
        // Function names are case-insensitive.
        return a.distinct == b.distinct && to_lowercase(a.name) == to_lowercase(b.name) &&
               list(a.args, b.args);
    }
    // Both the subject and the ELSE part must be present or absent on both sides. The WHEN/THEN
    // pairs are compared in written order.
    bool operator()(const Expr::Case& a, const Expr::Case& b) {
        if (!opt(a.subject, b.subject) || !opt(a.else_expr, b.else_expr)) return false;
        if (a.alternatives.size() != b.alternatives.size()) return false;
        for (std::size_t i = 0; i < a.alternatives.size(); ++i) {
            if (!same(a.alternatives[i].when, b.alternatives[i].when) ||
                !same(a.alternatives[i].then, b.alternatives[i].then)) {
                return false;
            }
        }
        return true;
    }
    bool operator()(const Expr::ListComprehension& a, const Expr::ListComprehension& b) {
        return a.variable == b.variable && box(a.list, b.list) && opt(a.predicate, b.predicate) &&
               opt(a.projection, b.projection);
    }
    // The variable is compared by name, not by role, so two quantifiers that differ only in what
    // they call their variable are different.
    template <QuantifierKind K>
    bool operator()(const QuantifierExpr<K>& a, const QuantifierExpr<K>& b) {
        return a.variable == b.variable && box(a.list, b.list) && opt(a.predicate, b.predicate);
    }
    bool operator()(const Expr::Reduce& a, const Expr::Reduce& b) {
        return a.accumulator == b.accumulator && a.variable == b.variable && box(a.init, b.init) &&
               box(a.list, b.list) && box(a.expression, b.expression);
    }
    bool operator()(const Expr::LabelCheck& a, const Expr::LabelCheck& b) {
        return a.labels == b.labels && box(a.target, b.target);
    }
    bool operator()(const Expr::TypeCheck& a, const Expr::TypeCheck& b) {
        return a.type == b.type && a.negated == b.negated && box(a.target, b.target);
    }
    // A map projection is never taken for another one: the answer "not the
    // same" only keeps a finding that a finer test might drop.
    bool operator()(const Expr::MapProjection&, const Expr::MapProjection&) { return false; }
    // Forms that hold patterns or queries are never taken for one another.
    bool operator()(const Expr::ShortestPath&, const Expr::ShortestPath&) { return false; }
    bool operator()(const Expr::PatternComprehension&, const Expr::PatternComprehension&) { return false; }
    bool operator()(const Expr::Exists&, const Expr::Exists&) { return false; }
    bool operator()(const Expr::CountSubquery&, const Expr::CountSubquery&) { return false; }
    bool operator()(const Expr::CollectSubquery&, const Expr::CollectSubquery&) { return false; }
};

}  // namespace

bool SameExpr::operator()(const Expr& a, const Expr& b) {
    // With a budget of 3, comparing n.age + 1 with itself spends units on the sum, the property
    // and the variable; the literal then finds 0 and the whole answer is false.
    if (budget_ == 0) return false;
    --budget_;
    // Equal indexes guarantee that the std::get_if below finds the same alternative in `b`.
    // Without this test it could return null and be dereferenced.
    if (a.node.index() != b.node.index()) return false;
    return std::visit(
        [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            // Every alternative needs its own overload in Compare: a new kind
            // of expression does not compile until it says how it compares.
            return Compare{*this}(x, *std::get_if<T>(&b.node));
        },
        a.node);
}

}  // namespace graphvet
