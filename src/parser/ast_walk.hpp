#pragma once
// What every walk over the syntax tree shares: a visit that must answer
// each alternative of a node, the expressions directly below an
// expression, one guard against nesting too deep, and where a finding about
// a name is reported.
//
// A walk that treats kinds differently dispatches with visit_each: its
// visitor has one overload per alternative and no catch-all, so a new kind
// of expression (or clause, or item) fails to compile at every such walk
// until the walk says what to do with it. A walk that only descends uses
// for_each_child, which names every kind itself.
#include <cstddef>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <variant>

#include "common/source_span.hpp"
#include "parser/ast.hpp"

namespace graphvet {

// A set of lambdas as one visitor.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

namespace walk_detail {
// No alternative of any node: a visitor that takes it takes anything.
struct NotAKind {};
}  // namespace walk_detail

// Whether `Visitor` answers kinds one by one rather than with a catch-all
// (a generic lambda, an unconstrained template overload).
template <class Visitor>
inline constexpr bool kAnswersEachKind = !std::is_invocable_v<Visitor&, const walk_detail::NotAKind&>;

// std::visit over the alternatives of `node` (an Expr, a clause, an item:
// any tree type holding a variant `node`).
template <class Node, class Visitor>
constexpr decltype(auto) visit_each(const Node& node, Visitor&& visitor) {
    static_assert(kAnswersEachKind<std::remove_reference_t<Visitor>>,
                  "a walk over the tree answers each kind by name: no catch-all overload");
    return std::visit(std::forward<Visitor>(visitor), node.node);
}

// Calls f(child) for each expression directly below `expr` that belongs to
// the same query, in written order: the bodies of subqueries and the
// patterns of pattern comprehensions and shortest paths are left out, and
// of a map projection only the values of its `key: value` entries count.
template <class F>
void for_each_child(const Expr& expr, F&& f) {
    const auto opt = [&](const std::optional<Box<Expr>>& e) {
        if (e) f(**e);
    };
    visit_each(expr, Overloaded{
                         [](const Expr::Integer&) {}, [](const Expr::Float&) {}, [](const Expr::String&) {},
                         [](const Expr::Boolean&) {}, [](const Expr::Null&) {}, [](const Expr::Variable&) {},
                         [](const Expr::Parameter&) {}, [](const Expr::CountStar&) {},
                         [](const Expr::ShortestPath&) {}, [](const Expr::Exists&) {},
                         [](const Expr::CountSubquery&) {}, [](const Expr::CollectSubquery&) {},
                         [&](const Expr::List& n) {
                             for (const Expr& item : n.items) f(item);
                         },
                         [&](const Expr::Map& n) {
                             for (const MapEntry& e : n.entries) f(e.value);
                         },
                         [&](const Expr::Property& n) { f(*n.target); },
                         [&](const Expr::Subscript& n) {
                             f(*n.target);
                             f(*n.index);
                         },
                         [&](const Expr::Slice& n) {
                             f(*n.target);
                             opt(n.start);
                             opt(n.end);
                         },
                         [&]<BinaryOp Op>(const BinaryExpr<Op>& n) {
                             f(*n.left);
                             f(*n.right);
                         },
                         [&]<UnaryOp Op>(const UnaryExpr<Op>& n) { f(*n.operand); },
                         [&]<QuantifierKind K>(const QuantifierExpr<K>& n) {
                             f(*n.list);
                             opt(n.predicate);
                         },
                         [&](const Expr::FunctionCall& n) {
                             for (const Expr& a : n.args) f(a);
                         },
                         [&](const Expr::Case& n) {
                             opt(n.subject);
                             for (const CaseAlternative& alt : n.alternatives) {
                                 f(alt.when);
                                 f(alt.then);
                             }
                             opt(n.else_expr);
                         },
                         [&](const Expr::ListComprehension& n) {
                             f(*n.list);
                             opt(n.predicate);
                             opt(n.projection);
                         },
                         [&](const Expr::Reduce& n) {
                             f(*n.init);
                             f(*n.list);
                             f(*n.expression);
                         },
                         [&](const Expr::PatternComprehension& n) {
                             opt(n.predicate);
                             f(*n.projection);
                         },
                         [&](const Expr::LabelCheck& n) { f(*n.target); },
                         [&](const Expr::TypeCheck& n) { f(*n.target); },
                         [&](const Expr::MapProjection& n) {
                             for (const MapProjectionItem& item : n.items) {
                                 if (const auto* e = item.get_if<MapProjectionItem::Entry>()) f(e->entry.value);
                             }
                         },
                     });
}

// Deepest nesting of expressions, subqueries and FOREACH bodies that a walk
// follows; anything deeper is skipped. Trees from the parser never come
// near it; it only keeps hand-made trees from exhausting the stack.
inline constexpr std::size_t kMaxNesting = 4000;

// Counts one level of nesting in `depth` for as long as it lives; ok() is
// false past kMaxNesting, where the walk goes no deeper.
class NestingGuard {
public:
    explicit NestingGuard(std::size_t& depth) noexcept : depth_(depth) { ++depth_; }
    ~NestingGuard() { --depth_; }
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;
    bool ok() const noexcept { return depth_ <= kMaxNesting; }

private:
    std::size_t& depth_;
};

// Where a finding about a name is reported: its span, or no place for a
// name without one (trees made by hand rather than by the parser).
inline std::optional<SourceSpan> place(SourceSpan span) {
    if (span.empty()) return std::nullopt;
    return span;
}
// The i-th span of a list that parallels a list of names.
inline std::optional<SourceSpan> place(std::span<const SourceSpan> spans, std::size_t i) {
    if (i >= spans.size()) return std::nullopt;
    return place(spans[i]);
}

}  // namespace graphvet
