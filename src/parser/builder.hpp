#pragma once
// Turns the parse tree of the Cypher grammar into the query and expression
// trees of ast.hpp. One function per kind of node; each takes the node and a
// BuildContext and returns the built value or the first error met (a
// CypherError of kind Parse). No partial tree is ever returned.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/cancel.hpp"
#include "common/stack_scale.hpp"
#include "error/cypher_error.hpp"
#include "parser/ast.hpp"
#include "parser/lexical.hpp"
#include "parser/parse_tree.hpp"

namespace graphvet {

template <class T>
using BuildResult = std::expected<T, CypherError>;

// Per-build state: how deep the expression tree being built can become along
// the current path. Operator chains are flat lists in the parse tree but fold
// into left-deep trees, so a long chain ("1+1+1+...") makes a deep tree even
// though the grammar never nested; the budget keeps every tree shallow enough
// to be copied, walked and destroyed recursively.
//
// It also bounds the native stack the builder itself may use: nested
// subqueries cost several frames each, and the builder may run on a worker
// thread with a small stack.
class BuildContext {
public:
    static constexpr std::uint32_t kMaxExprDepth = 1000;
    static constexpr std::size_t kStackBudget = 384 * 1024 * kStackScale;

    BuildContext() : stack_origin_(reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0))) {}
    // For a tree over `input_size` bytes of query: a long one polls the
    // thread's cancellation check every so many expressions entered.
    explicit BuildContext(std::size_t input_size)
        : stack_origin_(reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0))),
          poll_(input_size, kPollSteps) {}

    // False once the builder has used more than its share of the stack.
    [[gnu::noinline]] bool stack_ok() const {
        auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
        return here >= stack_origin_ || stack_origin_ - here <= kStackBudget;
    }

    // Reserves `weight` levels for the subtree being built; false once the
    // budget is exhausted (the caller then fails the build).
    bool enter(std::uint32_t weight) {
        poll_.tick();
        depth_ += weight;
        return depth_ <= kMaxExprDepth;
    }
    void leave(std::uint32_t weight) { depth_ -= weight; }
    std::uint32_t depth() const { return depth_; }

    // Predicates written inside a pattern, (n WHERE n.age > 30): the pattern
    // builders hand them over here and the clause that holds the pattern
    // takes those added since its mark, joined with AND, in writing order.
    std::size_t inline_mark() const { return inline_predicates_.size(); }
    void add_inline(Expr predicate) { inline_predicates_.push_back(std::move(predicate)); }
    std::optional<Expr> take_inline(std::size_t mark);
    // Drops what nothing took (before the nodes' arena goes).
    void drop_inline() { inline_predicates_.clear(); }

private:
    static constexpr std::size_t kPollSteps = std::size_t{1} << 14;
    std::uint32_t depth_ = 0;
    std::vector<Expr> inline_predicates_;
    std::uintptr_t stack_origin_;
    CancelCounter poll_{0, kPollSteps};
};

// Message of the error raised when an expression nests too deeply.
inline constexpr std::string_view kExprTooDeep = "Expression nesting too deep";
// Message of the error raised when nesting exhausts the builder's stack budget.
inline constexpr std::string_view kQueryTooDeep = "Query nesting too deep";

// Items, order list, skip and limit of a RETURN or WITH body.
struct ReturnBody {
    ReturnItems items;
    std::optional<AstList<SortItem>> order_by;
    std::optional<Expr> skip;
    std::optional<Expr> limit;
};

// Variable, list and predicate of "x IN list WHERE predicate".
struct FilterExpression {
    std::string variable;
    Expr list;
    std::optional<Expr> predicate;
    SourceSpan variable_span{};
};

// ---- Query tree (builder.cpp) ---------------------------------------------

// `cypher` node -> the statement's tree.
BuildResult<CypherQuery> build_query(Pair node);
BuildResult<CypherQuery> build_query(Pair node, BuildContext& ctx);
BuildResult<RegularQuery> build_regular_query(Pair node, BuildContext& ctx);
// The same, built directly on the heap (for subqueries held through a Box).
BuildResult<Box<RegularQuery>> build_regular_query_boxed(Pair node, BuildContext& ctx);
BuildResult<SingleQuery> build_single_query(Pair node, BuildContext& ctx);
BuildResult<ReadingClause> build_reading_clause(Pair node, BuildContext& ctx);
BuildResult<ReadingClause::Unwind> build_unwind_clause(Pair node, BuildContext& ctx);
// `in_query_call` or `standalone_call`.
BuildResult<ProcedureCall> build_call_clause(Pair node, BuildContext& ctx);
BuildResult<UpdatingClause> build_updating_clause(Pair node, BuildContext& ctx);
BuildResult<UpdatingClause::Merge> build_merge_clause(Pair node, BuildContext& ctx);
BuildResult<AstList<SetItem>> build_set_clause(Pair node, BuildContext& ctx);
BuildResult<ReturnClause> build_return_clause(Pair node, BuildContext& ctx);
BuildResult<ReturnBody> build_return_body(Pair node, BuildContext& ctx);
BuildResult<SortItem> build_sort_item(Pair node, BuildContext& ctx);
BuildResult<Pattern> build_pattern(Pair node, BuildContext& ctx);
BuildResult<PatternPart> build_pattern_part(Pair node, BuildContext& ctx);
BuildResult<PatternElement> build_pattern_element(Pair node, BuildContext& ctx);
BuildResult<NodePattern> build_node_pattern(Pair node, BuildContext& ctx);
BuildResult<RelationshipPattern> build_relationship_pattern(Pair node, BuildContext& ctx);
BuildResult<MapOrParam> build_properties(Pair node, BuildContext& ctx);

// ---- Expressions (expr_builder.cpp) ----------------------------------------

// Any node of the precedence chain (`expression` .. `postfix_expr`) or `atom`.
BuildResult<Expr> build_expression(Pair node, BuildContext& ctx);
BuildResult<Expr> build_atom(Pair node, BuildContext& ctx);
BuildResult<Expr> build_postfix_expr(Pair node, BuildContext& ctx);
BuildResult<Expr> build_comparison_expr(Pair node, BuildContext& ctx);
BuildResult<Expr> build_add_sub_expr(Pair node, BuildContext& ctx);
BuildResult<PropertyMap> build_map_literal(Pair node, BuildContext& ctx);
BuildResult<FilterExpression> parse_filter_expression(Pair node, BuildContext& ctx);
BuildResult<PropertyExpr> build_property_expression(Pair node, BuildContext& ctx);

// The label names a label expression names (not the negated ones).
void collect_labels(Pair node, AstList<AstString>& texts, AstList<SourceSpan>& spans);
// `first` AND `second`, either of which may be absent.
std::optional<Expr> join_predicates(std::optional<Expr> first, std::optional<Expr> second);
// Whether a `pattern` node holds a WHERE inside a node, relationship or path.
bool has_inline_where(Pair pattern);

// ---- Text helpers shared by both builders ----------------------------------

// Index of the first byte at or after `pos` that the grammar's implicit skip
// (whitespace and comments) would not consume; never beyond `text.size()`.
std::size_t skip_trivia(std::string_view text, std::size_t pos);
// True when `text` begins with keyword `k` as the grammar matches it: its
// letters in either case, whatever follows (the grammar reads most keywords
// without a word boundary after them).
bool starts_with_keyword(std::string_view text, lex::Keyword k);
// The position just past keyword `k` at `pos` (which must begin with it).
inline std::size_t past_keyword(std::size_t pos, lex::Keyword k) {
    return pos + lex::kKeywords[static_cast<std::size_t>(k)].size();
}

// The values of literals, shared with the fast path: an integer_literal's
// text (out of range: 0), a float_literal's (too large: infinity, too small:
// 0), and a bound of a variable length (an optional sign and decimal digits,
// ASCII whitespace around; anything else or out of range: none).
Expr integer_literal_value(std::string_view text);
Expr float_literal_value(std::string_view text);
std::optional<std::int64_t> read_int64(std::string_view s);

namespace builder_detail {

inline std::unexpected<CypherError> fail(std::string_view message) {
    return std::unexpected(CypherError::parse(std::string(message)));
}

inline std::optional<Pair> first_child(Pair node) {
    auto kids = node.children();
    if (kids.empty()) return std::nullopt;
    return *kids.begin();
}

inline std::string text_of(Pair node) { return std::string(node.text()); }

// The input slice a node covers.
inline SourceSpan span_of(Pair node) { return SourceSpan{node.start(), node.end()}; }

// Removes leading and trailing ASCII whitespace.
inline std::string_view trim_ws(std::string_view s) {
    constexpr std::string_view kWs = " \t\r\n\f\v";
    std::size_t b = s.find_first_not_of(kWs);
    if (b == std::string_view::npos) return {};
    std::size_t e = s.find_last_not_of(kWs);
    return s.substr(b, e - b + 1);
}

}  // namespace builder_detail

}  // namespace graphvet
