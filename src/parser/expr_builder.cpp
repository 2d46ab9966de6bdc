// Expression building: folds the flat operator lists of the parse tree into
// Expr trees and builds atoms, literals, comprehensions and subqueries.
#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "parser/builder.hpp"

// Functions on the recursive path of the builder are kept out of line so that
// each recursion level costs only its own small frame.
#define GV_NOINLINE [[gnu::noinline]]

namespace graphvet {

using lex::Keyword;

using builder_detail::fail;
using builder_detail::first_child;
using builder_detail::span_of;
using builder_detail::text_of;

std::size_t skip_trivia(std::string_view text, std::size_t pos) {
    const std::size_t n = text.size();
    auto is_ws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (pos < n) {
        char c = text[pos];
        if (is_ws(c)) {
            ++pos;
        } else if (c == '/' && pos + 1 < n && text[pos + 1] == '/') {
            // The newline is consumed with the comment. A line comment that runs to the end of the
            // text has no newline and ends the scan at n.
            std::size_t nl = text.find('\n', pos + 2);
            pos = nl == std::string_view::npos ? n : nl + 1;
        } else if (c == '/' && pos + 1 < n && text[pos + 1] == '*') {
            std::size_t close = text.find("*/", pos + 2);
            if (close == std::string_view::npos) break;  // unterminated: not a comment
            pos = close + 2;
        } else {
            break;
        }
    }
    // The loop itself never passes n, but a caller may hand in a pos beyond it. The clamp keeps
    // the result a valid argument for substr, which throws when the position is greater than the
    // size.
    return std::min(pos, n);
}

// A prefix test, not a whole-word test: build_shortest_path_expr relies on it to see ALL at the
// front of allShortestPaths. A caller that must tell a keyword from a longer name has to do so by
// other means, as build_function_invocation does by position. kKeywords is indexed by the enum
// value, so the two must stay in the same order.
bool starts_with_keyword(std::string_view text, lex::Keyword k) {
    return lex::begins_with_ci(text, lex::kKeywords[static_cast<std::size_t>(k)]);
}

// Reads the literal from its text alone: "0x1F" gives 31, "0o17" gives 15, "42" gives 42. Text
// that does not parse completely, or does not fit in 64 signed bits, gives 0. The span is left
// empty because the position in the query is not known here; build_literal fills it in.
Expr integer_literal_value(std::string_view text) {
    int base = 10;
    std::string_view digits = text;
    if (text.size() > 1 && text.starts_with("0x")) {
        base = 16;
        digits = text.substr(2);
    } else if (text.size() > 1 && text.starts_with("0o")) {
        base = 8;
        digits = text.substr(2);
    }
    std::int64_t value = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    // from_chars stops quietly at the first character it cannot use, so ptr is compared with the
    // end to reject a partly read number. It also accepts a leading minus, which would let "0x-5"
    // through as -5, hence the test on the first digit.
    if (ec != std::errc() || ptr != digits.data() + digits.size() || digits.empty() || digits.front() == '-')
        value = 0;
    return Expr{Expr::Integer{value, SourceSpan{}}};
}

// from_chars is used because it does not depend on the locale, so the decimal point is read the
// same way on every system. Text that is not a complete number gives 0.0.
Expr float_literal_value(std::string_view text) {
    double value = 0.0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
        // Too large reads as infinity, too small as zero.
        std::size_t e = text.find_first_of("eE");
        // from_chars reports both extremes with the same error and leaves value unchanged, so the
        // sign of the exponent tells them apart: "1e-400" becomes 0.0 and "1e400" becomes
        // infinity. The bound on e + 1 keeps the lookup inside the text.
        bool tiny = e != std::string_view::npos && e + 1 < text.size() && text[e + 1] == '-';
        value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
    } else if (ec != std::errc() || ptr != text.data() + text.size()) {
        value = 0.0;
    }
    return Expr{Expr::Float{value}};
}


namespace {

// Reserves depth for the subtree being built for as long as it lives.
class DepthGuard {
public:
    // The weight is the number of tree levels the calling builder will put above its operand. A
    // caller must test ok() before it goes on to build children, and must keep the guard alive
    // while they are built, so that nested guards add to the same running count.
    DepthGuard(BuildContext& ctx, std::uint32_t weight) : ctx_(ctx), weight_(weight), ok_(ctx.enter(weight)) {}
    // Runs on each way out of the builder, early error returns included, and gives back the same
    // weight that was passed to enter, also when enter returned false.
    ~DepthGuard() { ctx_.leave(weight_); }
    // A copy would call leave a second time for one enter and upset the count in the shared
    // context.
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
    bool ok() const { return ok_; }

private:
    BuildContext& ctx_;
    std::uint32_t weight_;
    bool ok_;
};

Box<Expr> box(Expr e) { return Box<Expr>(std::move(e)); }

// Op must be a node type whose first two fields are the boxed left and right operands, in that
// order. Both operands are taken by value and moved into their boxes, so the folding loops can
// pass their accumulator in and assign the result back to it.
template <class Op>
Expr make_binary(Expr left, Expr right) {
    return Expr{Op{box(std::move(left)), box(std::move(right))}};
}

template <class Op>
Expr make_unary(Expr operand) {
    return Expr{Op{box(std::move(operand))}};
}

// An absent expression stays an empty optional rather than turning into a null literal, so a
// missing slice bound or predicate can still be told from one written as NULL.
std::optional<Box<Expr>> opt_box(std::optional<Expr> e) {
    if (!e) return std::nullopt;
    return box(std::move(*e));
}

// The first non-trivia character of `parent`'s text after the child `left`.
char operator_after(Pair parent, Pair left) {
    std::string_view text = parent.text();
    std::size_t pos = skip_trivia(text, left.end() - parent.start());
    return pos < text.size() ? text[pos] : '\0';
}

// Children of `node` other than those of rule `skip`.
std::vector<Pair> children_except(Pair node, Rule skip) {
    // Used to drop the keyword leaves of a chain, so that "a OR b", with the children a, or_kw and
    // b, leaves the two operands in source order.
    std::vector<Pair> out;
    for (Pair c : node.children())
        if (c.rule() != skip) out.push_back(c);
    return out;
}

// The operator text of a `comparison_op` node without the trivia that the
// rule skips before its word-boundary check (which lies inside the node).
std::string_view comparison_op_text(std::string_view text) {
    // pos ends just after the last character that is not trivia. For "= " it moves to 1, then
    // skip_trivia reaches the end and the loop stops, leaving "=". Blanks and comments inside the
    // operator stay: "STARTS  WITH " becomes "STARTS  WITH" with both inner blanks.
    // build_comparison_expr needs the tail removed because it compares the symbols for equality.
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t next = skip_trivia(text, pos);
        if (next == text.size()) break;
        pos = next > pos ? next : pos + 1;
    }
    return text.substr(0, pos);
}

// Repeated NOTs are counted first and wrapped around the operand in a loop, so "NOT NOT a" becomes
// Not(Not(a)) with a single builder frame. Pairs of NOT are not cancelled out.
GV_NOINLINE BuildResult<Expr> build_not_expr(Pair node, BuildContext& ctx) {
    std::uint32_t nots = 0;
    std::optional<Pair> operand;
    for (Pair c : node.children()) {
        if (c.rule() == Rule::not_kw)
            ++nots;
        else if (c.rule() == Rule::comparison_expr && !operand)
            operand = c;
    }
    if (!operand) return fail("NOT missing comparison_expr");
    // The weight is reserved before the operand is built, since the operand ends up below all of
    // the Not nodes. With three NOTs it starts three levels deeper.
    DepthGuard guard(ctx, nots);
    if (!guard.ok()) return fail(kExprTooDeep);
    auto e = build_comparison_expr(*operand, ctx);
    if (!e) return e;
    Expr result = std::move(*e);
    for (std::uint32_t i = 0; i < nots; ++i) result = make_unary<Expr::Not>(std::move(result));
    return result;
}

// The sign has no node of its own and is taken from the first character of the text. A minus wraps
// the operand in Neg, so "-5" is Neg over the integer 5 and not a negative literal; without a
// minus the operand is returned as it is.
GV_NOINLINE BuildResult<Expr> build_unary_expr(Pair node, BuildContext& ctx) {
    std::optional<Pair> operand;
    for (Pair c : node.children()) {
        if (c.rule() == Rule::postfix_expr) {
            operand = c;
            break;
        }
    }
    if (!operand) return fail("Unary missing postfix");
    bool negate = !node.text().empty() && node.text().front() == '-';
    DepthGuard guard(ctx, negate ? 1 : 0);
    if (!guard.ok()) return fail(kExprTooDeep);
    auto e = build_postfix_expr(*operand, ctx);
    if (!e) return e;
    if (negate) return make_unary<Expr::Neg>(std::move(*e));
    return e;
}

// ---- Literals --------------------------------------------------------------

GV_NOINLINE BuildResult<Expr> build_literal(Pair node, BuildContext& ctx) {
    auto child = first_child(node);
    if (!child) return fail("Empty literal");
    std::string_view text = child->text();
    switch (child->rule()) {
        case Rule::integer_literal: {
            Expr literal = integer_literal_value(text);
            // integer_literal_value sees just the text, so the position in the query is added
            // here, where the node is known.
            std::get<Expr::Integer>(literal.node).span = span_of(*child);
            return literal;
        }
        case Rule::float_literal:
            return float_literal_value(text);
        case Rule::string_literal:
            // Takes off the one quote character at either end and keeps the rest exactly as
            // written, so backslash escapes are still undecoded in the tree. The length test
            // prevents size() - 2 from wrapping around on text shorter than two characters.
            return Expr{Expr::String{text.size() >= 2 ? std::string(text.substr(1, text.size() - 2)) : std::string()}};
        case Rule::boolean_literal:
            return Expr{Expr::Boolean{starts_with_keyword(text, Keyword::kw_TRUE)}};
        case Rule::null_literal:
            return Expr{Expr::Null{}};
        case Rule::list_literal: {
            // Items are built in source order and the first one that fails ends the whole list
            // with its error. An empty list yields an Expr::List without items.
            Expr::List list;
            for (Pair c : child->children()) {
                auto e = build_expression(c, ctx);
                if (!e) return e;
                list.items.push_back(std::move(*e));
            }
            return Expr{std::move(list)};
        }
        case Rule::map_literal: {
            auto m = build_map_literal(*child, ctx);
            // The map builder returns a different result type from this one, so the error has to
            // be moved out and wrapped again. The same pattern appears wherever a pattern, query
            // or filter builder is called from an expression builder.
            if (!m) return std::unexpected(std::move(m.error()));
            return Expr{Expr::Map{std::move(*m)}};
        }
        default:
            return fail(std::string("Unknown literal: ") + std::string(rule_name(child->rule())));
    }
}

// ---- Compound atoms --------------------------------------------------------

GV_NOINLINE BuildResult<Expr> build_function_invocation(Pair node, BuildContext& ctx) {
    // The first child is the function's name and the remaining children are its arguments. Neither
    // the parentheses nor DISTINCT show up among them, so DISTINCT has to be found in the text.
    auto kids = node.child_list();
    if (kids.empty()) return fail("Function missing name");
    Expr::FunctionCall call;
    call.name = text_of(kids[0]);
    call.name_span = span_of(kids[0]);
    std::string_view text = node.text();
    std::size_t pos = skip_trivia(text, kids[0].end() - node.start());
    if (pos < text.size() && text[pos] == '(') pos = skip_trivia(text, pos + 1);
    // DISTINCT was written when text stands between "(" and the first
    // argument (under "neo4j", distinctCount is an argument of its own).
    const std::size_t first_argument = kids.size() > 1 ? kids[1].start() - node.start() : text.size();
    // In "count(DISTINCT x)" pos is 6 and the first argument starts at 15, so the text between
    // them is examined and DISTINCT is found. In "count(distinctCount)" both are 6, so the name is
    // left alone although it begins with the same letters. In "count()" the text at pos is ")" and
    // does not match.
    call.distinct = pos < first_argument &&
                    starts_with_keyword(text.substr(std::min(pos, text.size())), Keyword::kw_DISTINCT);
    for (std::size_t i = 1; i < kids.size(); ++i) {
        auto e = build_expression(kids[i], ctx);
        if (!e) return e;
        call.args.push_back(std::move(*e));
    }
    return Expr{std::move(call)};
}

GV_NOINLINE BuildResult<Expr> build_reduce_expression(Pair node, BuildContext& ctx) {
    auto kids = node.child_list();
    // The children come in a fixed order: accumulator, initial value, loop variable, source list,
    // step. For reduce(s = 0, x IN xs | s + x) they are s, 0, x, xs and s + x.
    if (kids.size() < 1) return fail("REDUCE missing accumulator");
    if (kids.size() < 2) return fail("REDUCE missing init expression");
    auto init = build_expression(kids[1], ctx);
    if (!init) return init;
    // The size checks are interleaved with the building, so an error inside an expression already
    // present is reported ahead of a missing later part.
    if (kids.size() < 3) return fail("REDUCE missing loop variable");
    if (kids.size() < 4) return fail("REDUCE missing source expression");
    auto list = build_expression(kids[3], ctx);
    if (!list) return list;
    if (kids.size() < 5) return fail("REDUCE missing projection expression");
    auto step = build_expression(kids[4], ctx);
    if (!step) return step;
    return Expr{Expr::Reduce{text_of(kids[0]), box(std::move(*init)), text_of(kids[2]), box(std::move(*list)),
                             box(std::move(*step)), span_of(kids[0]), span_of(kids[2])}};
}

// Builds the pattern as a start node plus a chain of steps, a step being a relationship together
// with the node it leads to. (a)-[:R]->(b) gives the start a and one step holding R and b.
GV_NOINLINE BuildResult<Expr> build_shortest_path_expr(Pair node, BuildContext& ctx) {
    auto kids = node.child_list();
    if (kids.empty()) return fail("shortestPath missing start node");
    auto start = build_node_pattern(kids[0], ctx);
    if (!start) return std::unexpected(std::move(start.error()));
    PatternElement element{std::move(*start), {}};
    // Holds a relationship until the node after it has been built, because a PatternStep needs
    // both. It is reset once used, so a node that does not follow a relationship adds no step.
    std::optional<RelationshipPattern> held;
    for (std::size_t i = 1; i < kids.size(); ++i) {
        if (kids[i].rule() == Rule::relationship_pattern) {
            auto rel = build_relationship_pattern(kids[i], ctx);
            if (!rel) return std::unexpected(std::move(rel.error()));
            held = std::move(*rel);
        } else if (kids[i].rule() == Rule::node_pattern && held) {
            auto n = build_node_pattern(kids[i], ctx);
            if (!n) return std::unexpected(std::move(n.error()));
            element.chain.push_back(PatternStep{std::move(*held), std::move(*n)});
            held.reset();
        }
    }
    const bool all = starts_with_keyword(node.text(), Keyword::kw_ALL);  // allShortestPaths
    return Expr{Expr::ShortestPath{Box<PatternElement>(std::move(element)), all}};
}

// The children are the bare expressions, without nodes for CASE, WHEN, THEN or ELSE, so the role
// of a child is worked out from the text in the gap before it. In CASE x WHEN 1 THEN 'a' ELSE 'b'
// END, x is the subject, 1 waits in pending_when, 'a' completes an alternative and 'b' becomes the
// else part.
GV_NOINLINE BuildResult<Expr> build_case_expression(Pair node, BuildContext& ctx) {
    Expr::Case out;
    std::optional<Expr> pending_when;
    std::string_view text = node.text();
    std::size_t pos = 0;
    for (Pair c : node.children()) {
        // The keyword written last before this child decides its role.
        Keyword role = Keyword::none;
        const std::size_t child_at = c.start() - node.start();
        while (pos < child_at) {
            // Trivia is skipped before each keyword test, so a keyword inside a comment does not
            // count.
            pos = skip_trivia(text, pos);
            if (pos >= child_at) break;
            const std::string_view rest = text.substr(pos);
            Keyword found = Keyword::none;
            for (Keyword kw : {Keyword::kw_CASE, Keyword::kw_WHEN, Keyword::kw_THEN, Keyword::kw_ELSE}) {
                if (starts_with_keyword(rest, kw)) {
                    found = kw;
                    break;
                }
            }
            if (found == Keyword::none) {
                ++pos;
            } else {
                // A later keyword overwrites an earlier one. In "CASE WHEN a" the gap before a
                // holds both CASE and WHEN; WHEN wins, a becomes a condition and the subject stays
                // empty.
                role = found;
                pos = past_keyword(pos, found);
            }
        }
        // The scan resumes after the child, so the words inside it, such as those of a nested
        // CASE, are never taken for keywords of this one.
        pos = c.end() - node.start();
        auto e = build_expression(c, ctx);
        if (!e) return e;
        switch (role) {
            case Keyword::kw_CASE:
                out.subject = box(std::move(*e));
                break;
            case Keyword::kw_WHEN:
                pending_when = std::move(*e);
                break;
            case Keyword::kw_THEN:
                out.alternatives.push_back(
                    CaseAlternative{pending_when ? std::move(*pending_when) : Expr{Expr::Null{}}, std::move(*e)});
                // Moving out of the optional leaves it engaged around a moved-from Expr. Without
                // the reset, a THEN that had no WHEN of its own would pick that up instead of the
                // null literal.
                pending_when.reset();
                break;
            case Keyword::kw_ELSE:
                out.else_expr = box(std::move(*e));
                break;
            default:
                break;
        }
    }
    return Expr{std::move(out)};
}

// In [x IN xs WHERE x > 1 | x * 2] the filter_expression child supplies the variable, the list and
// the predicate, while the expression child that stands directly under the node is the projection.
// The predicate never reaches the second branch, because parse_filter_expression reads it one
// level down. Without a "|" part the projection stays empty.
GV_NOINLINE BuildResult<Expr> build_list_comprehension(Pair node, BuildContext& ctx) {
    FilterExpression filter{std::string(), Expr{Expr::Null{}}, std::nullopt, {}};
    std::optional<Expr> projection;
    for (Pair c : node.children()) {
        if (c.rule() == Rule::filter_expression) {
            auto f = parse_filter_expression(c, ctx);
            if (!f) return std::unexpected(std::move(f.error()));
            filter = std::move(*f);
        } else if (c.rule() == Rule::expression) {
            auto e = build_expression(c, ctx);
            if (!e) return e;
            projection = std::move(*e);
        }
    }
    return Expr{Expr::ListComprehension{std::move(filter.variable), box(std::move(filter.list)),
                                        opt_box(std::move(filter.predicate)), opt_box(std::move(projection)),
                                        filter.variable_span}};
}

// all, any, none and single share one shape, a filter, and differ in the node type made from it.
// The filter is read from the first filter_expression child; the word in front is read from the
// text.
GV_NOINLINE BuildResult<Expr> build_quantifier(Pair node, BuildContext& ctx) {
    FilterExpression filter{std::string(), Expr{Expr::Null{}}, std::nullopt, {}};
    for (Pair c : node.children()) {
        if (c.rule() != Rule::filter_expression) continue;
        auto f = parse_filter_expression(c, ctx);
        if (!f) return std::unexpected(std::move(f.error()));
        filter = std::move(*f);
        break;
    }
    std::string_view text = node.text();
    // A template over the node type, since the four types take the same fields in the same order.
    // It moves the parts out of filter, so it may run just once per call; each use below returns
    // immediately.
    auto make = [&]<class Q>() {
        return Expr{Q{std::move(filter.variable), box(std::move(filter.list)), opt_box(std::move(filter.predicate)),
                      filter.variable_span}};
    };
    if (starts_with_keyword(text, Keyword::kw_ALL)) return make.template operator()<Expr::All>();
    if (starts_with_keyword(text, Keyword::kw_ANY)) return make.template operator()<Expr::Any>();
    if (starts_with_keyword(text, Keyword::kw_NONE)) return make.template operator()<Expr::None>();
    return make.template operator()<Expr::Single>();
}

// Handles [p = (a)-->(b) WHERE a.x | b.y], where the name and the WHERE are both optional. The
// name is removed from kids once read, so that the pattern is at index 0 in either case.
GV_NOINLINE BuildResult<Expr> build_pattern_comprehension(Pair node, BuildContext& ctx) {
    auto kids = node.child_list();
    std::optional<std::string> variable;
    SourceSpan variable_span{};
    if (!kids.empty() && kids[0].rule() == Rule::variable) {
        variable = text_of(kids[0]);
        variable_span = span_of(kids[0]);
        kids.erase(kids.begin());
    }
    if (kids.empty()) return fail("Pattern comprehension missing pattern");
    // Predicates written inside the pattern, as in (n WHERE p), are collected in the context while
    // the pattern is built. The mark is taken before and handed to take_inline directly after,
    // ahead of the other expressions, so that this pattern's predicates are not mixed up with
    // those of an enclosing or later one.
    const std::size_t mark = ctx.inline_mark();
    auto element = build_pattern_element(kids[0], ctx);
    if (!element) return std::unexpected(std::move(element.error()));
    std::optional<Expr> inline_where = ctx.take_inline(mark);
    AstList<Expr> exprs;
    for (std::size_t i = 1; i < kids.size(); ++i) {
        if (kids[i].rule() != Rule::expression) continue;
        auto e = build_expression(kids[i], ctx);
        if (!e) return e;
        exprs.push_back(std::move(*e));
    }
    if (exprs.empty()) return fail("Pattern comprehension missing projection");
    std::optional<Expr> where;
    // WHERE and the projection are both plain expression children, so their number decides. With
    // two, the first is the WHERE and the last the projection; with one, it is the projection and
    // there is no WHERE. Front and back are different elements whenever front is moved from here.
    if (exprs.size() >= 2) where = std::move(exprs.front());
    where = join_predicates(std::move(inline_where), std::move(where));
    std::optional<Box<Expr>> predicate;
    if (where) predicate = box(std::move(*where));
    return Expr{Expr::PatternComprehension{Box<PatternElement>(std::move(*element)), std::move(predicate),
                                           box(std::move(exprs.back())), std::move(variable), variable_span}};
}

// The short form "pattern [WHERE predicate]" of a subquery, as the query
// MATCH pattern [WHERE predicate] that it stands for. `where` is the
// `where_clause` node, if any.
GV_NOINLINE BuildResult<Box<RegularQuery>> build_pattern_query(Pair pattern, std::optional<Pair> where,
                                                               BuildContext& ctx) {
    // Taken before build_pattern for the same reason as in build_pattern_comprehension:
    // take_inline below must pick up what this pattern added.
    const std::size_t mark = ctx.inline_mark();
    auto p = build_pattern(pattern, ctx);
    if (!p) return std::unexpected(std::move(p.error()));
    // The elements of a braced list are evaluated from left to right, and the pattern is already
    // built at this point, so take_inline sees all of its predicates.
    ReadingClause::Match match{false, std::move(*p), ctx.take_inline(mark), true};
    if (where) {
        auto predicate = first_child(*where);
        if (!predicate) return fail("WHERE missing expression");
        auto e = build_expression(*predicate, ctx);
        if (!e) return std::unexpected(std::move(e.error()));
        // A predicate inside the pattern and one in the WHERE clause can occur together, as in
        // COUNT { (n WHERE n.a) WHERE n.b }. Both are joined into the one where_expr of the Match,
        // inline predicate first.
        match.where_expr = join_predicates(std::move(match.where_expr), std::move(*e));
    }
    SinglePartQuery single;
    single.reading_clauses.push_back(ReadingClause{std::move(match)});
    return Box<RegularQuery>(RegularQuery{SingleQuery{std::move(single)}, {}});
}

// The children of a subquery's short form, without its match mode (which
// only says how matches may share elements).
std::vector<Pair> without_match_mode(Pair node) {
    // With the mode removed the pattern is at index 0, and the number of children tells whether a
    // WHERE follows. build_exists_subquery and build_query_subquery rely on both.
    auto kids = node.child_list();
    if (!kids.empty() && kids[0].rule() == Rule::match_mode) kids.erase(kids.begin());
    return kids;
}

// The result holds either a query or a bare pattern. A full query is kept as one, a pattern with a
// WHERE clause is turned into a query by build_pattern_query, and a pattern without any predicate
// is stored as a Pattern.
GV_NOINLINE BuildResult<Expr> build_exists_subquery(Pair node, BuildContext& ctx) {
    auto kids = without_match_mode(node);
    if (kids.empty()) return fail("Empty EXISTS");
    std::optional<Pair> first = kids[0];
    if (kids.size() == 2 && first->rule() == Rule::pattern && kids[1].rule() == Rule::where_clause) {
        auto q = build_pattern_query(*first, kids[1], ctx);
        if (!q) return std::unexpected(std::move(q.error()));
        return Expr{Expr::Exists{ExistsSubquery{std::move(*q)}}};
    }
    if (first->rule() == Rule::regular_query) {
        auto q = build_regular_query_boxed(*first, ctx);
        if (!q) return std::unexpected(std::move(q.error()));
        return Expr{Expr::Exists{ExistsSubquery{std::move(*q)}}};
    }
    if (first->rule() == Rule::pattern) {
        if (has_inline_where(*first)) {  // EXISTS { (n WHERE p) }: as MATCH (n) WHERE p
            auto q = build_pattern_query(*first, std::nullopt, ctx);
            if (!q) return std::unexpected(std::move(q.error()));
            return Expr{Expr::Exists{ExistsSubquery{std::move(*q)}}};
        }
        // This path does not call take_inline, so a pattern with a predicate inside must have gone
        // through the branch above. Otherwise that predicate would not become part of this
        // subquery.
        auto p = build_pattern(*first, ctx);
        if (!p) return std::unexpected(std::move(p.error()));
        return Expr{Expr::Exists{ExistsSubquery{std::move(*p)}}};
    }
    return fail("Unknown EXISTS subquery type");
}

// Shared by COUNT and COLLECT, which differ in the node type Sub and the message for an empty
// body. Unlike EXISTS, these hold a query in every case: a short form is always expanded by
// build_pattern_query, even when it has no predicate.
template <class Sub>
GV_NOINLINE BuildResult<Expr> build_query_subquery(Pair node, BuildContext& ctx, std::string_view empty_msg) {
    auto first = first_child(node);
    if (!first) return fail(empty_msg);
    if (first->rule() == Rule::subquery_pattern) {
        auto kids = without_match_mode(*first);
        if (kids.empty()) return fail(empty_msg);
        auto q = build_pattern_query(kids[0], kids.size() > 1 ? std::optional<Pair>(kids[1]) : std::nullopt, ctx);
        if (!q) return std::unexpected(std::move(q.error()));
        return Expr{Sub{std::move(*q)}};
    }
    auto q = build_regular_query_boxed(*first, ctx);
    if (!q) return std::unexpected(std::move(q.error()));
    return Expr{Sub{std::move(*q)}};
}

// Builds projections such as n {.*, .name, x, k: 1}. The variable in front is a direct child of
// the node, while a variable used as an item sits inside a map_projection_item, so the two cannot
// be confused.
GV_NOINLINE BuildResult<Expr> build_map_projection(Pair node, BuildContext& ctx) {
    Expr::MapProjection out;
    for (Pair c : node.children()) {
        if (c.rule() == Rule::variable) {
            out.variable = text_of(c);
            out.variable_span = span_of(c);
            continue;
        }
        if (c.rule() != Rule::map_projection_item) continue;
        // The shape of the children tells the kinds of item apart: none for .*, a variable for x,
        // one other child for .name, and a key followed by an expression for k: 1. The variable
        // test has to come before the count, since x also has a single child.
        const auto kids = c.child_list();
        if (kids.empty()) {
            out.items.push_back(MapProjectionItem{MapProjectionItem::AllProperties{}});
        } else if (kids[0].rule() == Rule::variable) {
            out.items.push_back(MapProjectionItem{MapProjectionItem::Variable{text_of(kids[0]), span_of(kids[0])}});
        } else if (kids.size() == 1) {
            out.items.push_back(MapProjectionItem{MapProjectionItem::Property{text_of(kids[0]), span_of(kids[0])}});
        } else {
            auto value = build_expression(kids[1], ctx);
            if (!value) return value;
            out.items.push_back(MapProjectionItem{
                MapProjectionItem::Entry{MapEntry{text_of(kids[0]), std::move(*value), span_of(kids[0])}}});
        }
    }
    return Expr{std::move(out)};
}

}  // namespace

namespace {

// The Expr that one step of an operator chain makes; `op` is the operator
// character written between the two operands.
Expr combine_chain(Rule rule, char op, Expr l, Expr r) {
    // Just add_sub_expr and mul_div_expr look at op; the other rules have one operator each. The
    // default stands for power_expr, so a new chain rule needs its own case here or it would
    // silently become Pow.
    switch (rule) {
        case Rule::or_expr: return make_binary<Expr::Or>(std::move(l), std::move(r));
        case Rule::xor_expr: return make_binary<Expr::Xor>(std::move(l), std::move(r));
        case Rule::and_expr: return make_binary<Expr::And>(std::move(l), std::move(r));
        case Rule::add_sub_expr:
            if (op == '-') return make_binary<Expr::Sub>(std::move(l), std::move(r));
            return make_binary<Expr::Add>(std::move(l), std::move(r));
        case Rule::mul_div_expr:
            if (op == '/') return make_binary<Expr::Div>(std::move(l), std::move(r));
            return make_binary<Expr::Mul>(std::move(l), std::move(r));
        case Rule::mod_expr: return make_binary<Expr::Mod>(std::move(l), std::move(r));
        default: return make_binary<Expr::Pow>(std::move(l), std::move(r));
    }
}

// The keyword leaves between the operands of a chain rule (none for the
// symbolic operators, which yield no nodes).
std::optional<Rule> chain_keyword(Rule rule) {
    // Two things depend on the answer in build_chain: which children to leave out of the operands,
    // and whether the operator must be read from the text. A rule whose keyword appears as a child
    // but is not listed here would have that leaf treated as an operand.
    switch (rule) {
        case Rule::or_expr: return Rule::or_kw;
        case Rule::xor_expr: return Rule::xor_kw;
        case Rule::and_expr: return Rule::and_kw;
        default: return std::nullopt;
    }
}

// As in combine_chain, the default covers power_expr, so the messages are right only for rules
// that is_chain accepts.
std::string_view chain_empty_message(Rule rule) {
    switch (rule) {
        case Rule::or_expr: return "Empty or_expr";
        case Rule::xor_expr: return "Empty xor_expr";
        case Rule::and_expr: return "Empty and_expr";
        case Rule::add_sub_expr: return "Empty add_sub_expr";
        case Rule::mul_div_expr: return "Empty mul_div_expr";
        case Rule::mod_expr: return "Empty mod_expr";
        default: return "Empty power_expr";
    }
}

// Decides which nodes build_expression hands to build_chain. A rule added here also needs its
// entries in combine_chain, chain_keyword and chain_empty_message, whose defaults would otherwise
// treat it as a power expression without keyword leaves.
bool is_chain(Rule rule) {
    switch (rule) {
        case Rule::or_expr:
        case Rule::xor_expr:
        case Rule::and_expr:
        case Rule::add_sub_expr:
        case Rule::mul_div_expr:
        case Rule::mod_expr:
        case Rule::power_expr:
            return true;
        default:
            return false;
    }
}

// Folds the operands of a chain rule from the left.
GV_NOINLINE BuildResult<Expr> build_chain(Pair node, BuildContext& ctx) {
    // "a - b + c" has the operands a, b and c. The result starts as a, becomes Sub(a, b) and then
    // Add(Sub(a, b), c). Powers group the same way: 2 ^ 3 ^ 2 becomes Pow(Pow(2, 3), 2).
    const Rule rule = node.rule();
    const auto keyword = chain_keyword(rule);
    const std::vector<Pair> operands = keyword ? children_except(node, *keyword) : node.child_list();
    if (operands.empty()) return fail(chain_empty_message(rule));
    // Folding from the left buries the first operand under one node per operator, so three
    // operands reserve two levels. The empty case has returned already, so the subtraction cannot
    // wrap around.
    DepthGuard guard(ctx, static_cast<std::uint32_t>(operands.size() - 1));
    if (!guard.ok()) return fail(kExprTooDeep);
    auto acc = build_expression(operands[0], ctx);
    if (!acc) return acc;
    Expr result = std::move(*acc);
    for (std::size_t i = 1; i < operands.size(); ++i) {
        auto rhs = build_expression(operands[i], ctx);
        if (!rhs) return rhs;
        // The operator belonging to operand i stands right after operand i - 1. It is looked up
        // for every step, because one chain can mix operators, such as + and -.
        char op = keyword ? '\0' : operator_after(node, operands[i - 1]);
        result = combine_chain(rule, op, std::move(result), std::move(*rhs));
    }
    return result;
}

// The only child of `node` when it has exactly one and it is of rule `rule`.
std::optional<Pair> sole_child(Pair node, Rule rule) {
    // Lets build_expression step through a level that adds nothing. A second child, or a child of
    // another rule, gives nullopt and sends the node to its full builder.
    auto kids = node.children();
    if (kids.empty()) return std::nullopt;
    auto it = kids.begin();
    Pair only = *it;
    if (!(++it == kids.end()) || only.rule() != rule) return std::nullopt;
    return only;
}

}  // namespace

// Levels of the precedence chain that hold a single operand and add nothing
// to the tree are stepped through in a loop, so the native stack grows by a
// few frames per bracket nesting rather than by one per grammar level.
GV_NOINLINE BuildResult<Expr> build_expression(Pair node, BuildContext& ctx) {
    // Checked once per call, because the loop below replaces node instead of recursing and uses no
    // further stack. This limit concerns the native stack; DepthGuard separately limits the depth
    // of the tree being built.
    if (!ctx.stack_ok()) return fail(kQueryTooDeep);
    for (;;) {
        const Rule rule = node.rule();
        if (rule == Rule::expression) {
            auto first = first_child(node);
            if (!first) return fail("Empty expression");
            node = *first;
            continue;
        }
        if (is_chain(rule)) {
            auto kids = node.children();
            if (!kids.empty()) {
                auto it = kids.begin();
                Pair only = *it;
                const auto keyword = chain_keyword(rule);
                // A chain with one child is just its operand. The keyword test keeps a lone
                // keyword leaf from being followed as if it were an operand; build_chain then
                // filters it out and reports the chain as empty.
                if (++it == kids.end() && (!keyword || only.rule() != *keyword)) {
                    node = only;
                    continue;
                }
            }
            return build_chain(node, ctx);
        }
        switch (rule) {
            case Rule::not_expr:
                if (auto only = sole_child(node, Rule::comparison_expr)) {
                    node = *only;
                    continue;
                }
                return build_not_expr(node, ctx);
            case Rule::comparison_expr:
                // One child means there is no operator, so the comparison adds no node. An empty
                // node falls through to build_comparison_expr, which reports it.
                if (auto kids = node.children(); !kids.empty() && ++kids.begin() == kids.end()) {
                    node = *kids.begin();
                    continue;
                }
                return build_comparison_expr(node, ctx);
            case Rule::unary_expr:
                // The sign does not count as a child, so "-a" and "a" look alike by their
                // children. The text has to be tested first, or the minus would be lost by
                // stepping through.
                if (node.text().empty() || node.text().front() != '-') {
                    if (auto only = sole_child(node, Rule::postfix_expr)) {
                        node = *only;
                        continue;
                    }
                }
                return build_unary_expr(node, ctx);
            case Rule::postfix_expr:
                if (auto only = sole_child(node, Rule::atom)) {
                    node = *only;
                    continue;
                }
                return build_postfix_expr(node, ctx);
            case Rule::atom:
                // Parentheses leave no node in the tree. Following them in the loop means "((a))"
                // costs neither a recursive call nor the level that build_atom would reserve.
                if (auto only = sole_child(node, Rule::parenthesized_expr)) {
                    auto inner = first_child(*only);
                    if (!inner) return fail("Empty paren expr");
                    node = *inner;
                    continue;
                }
                return build_atom(node, ctx);
            default:
                return fail(std::string("Unexpected rule in expression: ") + std::string(rule_name(rule)));
        }
    }
}

// An entry point for callers that already hold an add_sub_expr node. A single operand works too:
// build_chain then reserves no depth and returns the operand itself.
GV_NOINLINE BuildResult<Expr> build_add_sub_expr(Pair node, BuildContext& ctx) { return build_chain(node, ctx); }

// Operands are at the even indices and operators at the odd ones, so the loop moves two at a time
// and takes the right operand from i + 1.
GV_NOINLINE BuildResult<Expr> build_comparison_expr(Pair node, BuildContext& ctx) {
    auto kids = node.child_list();
    if (kids.empty()) return fail("Empty comparison_expr");
    // One level per operator: three children hold one operator and 3 / 2 is 1, five hold two and 5
    // / 2 is 2.
    DepthGuard guard(ctx, static_cast<std::uint32_t>(kids.size() / 2));
    if (!guard.ok()) return fail(kExprTooDeep);
    auto first = build_expression(kids[0], ctx);
    if (!first) return first;
    Expr acc = std::move(*first);
    for (std::size_t i = 1; i + 1 < kids.size(); i += 2) {
        auto rhs = build_expression(kids[i + 1], ctx);
        if (!rhs) return rhs;
        const std::string_view op = comparison_op_text(kids[i].text());
        Expr r = std::move(*rhs);
        // The symbols are compared for equality, so "<" cannot be mistaken for "<=" or "<>" and
        // the order of these tests does not matter. The word operators are matched by their first
        // word, since any amount of trivia may stand between STARTS or ENDS and WITH.
        if (op == "=") acc = make_binary<Expr::Eq>(std::move(acc), std::move(r));
        else if (op == "<>") acc = make_binary<Expr::Neq>(std::move(acc), std::move(r));
        else if (op == "<") acc = make_binary<Expr::Lt>(std::move(acc), std::move(r));
        else if (op == "<=") acc = make_binary<Expr::Lte>(std::move(acc), std::move(r));
        else if (op == ">") acc = make_binary<Expr::Gt>(std::move(acc), std::move(r));
        else if (op == ">=") acc = make_binary<Expr::Gte>(std::move(acc), std::move(r));
        else if (op == "=~") acc = make_binary<Expr::RegexMatch>(std::move(acc), std::move(r));
        // The word operators: IN, STARTS WITH, ENDS WITH, CONTAINS.
        else if (starts_with_keyword(op, Keyword::kw_IN)) acc = make_binary<Expr::In>(std::move(acc), std::move(r));
        else if (starts_with_keyword(op, Keyword::kw_STARTS)) acc = make_binary<Expr::StartsWith>(std::move(acc), std::move(r));
        else if (starts_with_keyword(op, Keyword::kw_ENDS)) acc = make_binary<Expr::EndsWith>(std::move(acc), std::move(r));
        else if (starts_with_keyword(op, Keyword::kw_CONTAINS)) acc = make_binary<Expr::Contains>(std::move(acc), std::move(r));
        else return fail("Unknown comparison op: " + std::string(op));
    }
    return acc;
}

// Each operator wraps what has been built so far, so a.b[0] becomes Subscript(Property(a, b), 0).
// The atom therefore ends up deepest, which is why the guard reserves a level for each child after
// the first.
GV_NOINLINE BuildResult<Expr> build_postfix_expr(Pair node, BuildContext& ctx) {
    auto kids = node.child_list();
    if (kids.empty()) return fail("Postfix missing atom");
    DepthGuard guard(ctx, static_cast<std::uint32_t>(kids.size() - 1));
    if (!guard.ok()) return fail(kExprTooDeep);
    auto atom = build_atom(kids[0], ctx);
    if (!atom) return atom;
    Expr acc = std::move(*atom);
    for (std::size_t i = 1; i < kids.size(); ++i) {
        if (kids[i].rule() != Rule::postfix_op) continue;
        auto op = first_child(kids[i]);
        if (!op) return fail("Empty postfix_op");
        switch (op->rule()) {
            case Rule::null_check_op: {
                // IS, blanks, then NOT NULL or NULL.
                const std::string_view text = op->text();
                // For "IS NOT NULL" the scan passes IS, skips the blank and reaches 3, where NOT
                // decides for IsNotNull. Skipping trivia also allows a comment between the words.
                const std::size_t after_is = skip_trivia(text, past_keyword(0, Keyword::kw_IS));
                if (starts_with_keyword(text.substr(after_is), Keyword::kw_NOT))
                    acc = make_unary<Expr::IsNotNull>(std::move(acc));
                else
                    acc = make_unary<Expr::IsNull>(std::move(acc));
                break;
            }
            case Rule::property_lookup: {
                auto key = first_child(*op);
                if (!key) return fail("Property lookup missing key");
                // acc is moved into the new node and the node is then assigned back to acc. The
                // nodes for subscripts, slices and the checks below grow in the same way.
                acc = Expr{Expr::Property{box(std::move(acc)), text_of(*key), span_of(*key)}};
                break;
            }
            case Rule::subscript_op: {
                auto index = first_child(*op);
                if (!index) return fail("Subscript missing index");
                auto e = build_expression(*index, ctx);
                if (!e) return e;
                acc = Expr{Expr::Subscript{box(std::move(acc)), box(std::move(*e))}};
                break;
            }
            case Rule::list_slice_op: {
                std::optional<Expr> start, end;
                std::string_view text = op->text();
                // The first bound is the start when it stands right after "[".
                std::size_t after_bracket = skip_trivia(text, std::min<std::size_t>(1, text.size()));
                bool first_bound = true;
                for (Pair b : op->children()) {
                    auto e = build_expression(b, ctx);
                    if (!e) return e;
                    // In "[1..3]" the first child starts at 1, right after the bracket, and is the
                    // start; the second is the end. In "[..3]" the only child starts at 3, behind
                    // the dots, so it is the end and the start stays empty. In "[1..]" the end
                    // stays empty.
                    if (first_bound && b.start() - op->start() == after_bracket)
                        start = std::move(*e);
                    else
                        end = std::move(*e);
                    first_bound = false;
                }
                acc = Expr{Expr::Slice{box(std::move(acc)), opt_box(std::move(start)), opt_box(std::move(end))}};
                break;
            }
            case Rule::type_predicate: {
                // Atomic: the parts are read from the text. "::", or IS,
                // blanks, an optional NOT and blanks, then "::" or the word
                // TYPED and blanks; the type follows.
                constexpr std::string_view kMarker = "::";
                const std::string_view text = op->text();
                bool negated = false;
                std::size_t at = 0;
                if (!text.starts_with(kMarker)) {
                    // For "IS NOT TYPED INTEGER", at becomes 3 after IS and 7 after NOT, which
                    // leaves "TYPED INTEGER" for the marker test below. A text that begins with
                    // "::" skips this part and cannot be negated.
                    at = skip_trivia(text, past_keyword(0, Keyword::kw_IS));
                    if (starts_with_keyword(text.substr(at), Keyword::kw_NOT)) {
                        negated = true;
                        at = skip_trivia(text, past_keyword(at, Keyword::kw_NOT));
                    }
                }
                if (text.substr(at).starts_with(kMarker))
                    at += kMarker.size();
                else
                    at = lex::run_of_words(text.data(), static_cast<std::uint32_t>(at),
                                           static_cast<std::uint32_t>(text.size()));  // TYPED
                // The type is kept as trimmed source text and is not parsed here, so ":: INTEGER"
                // stores "INTEGER". Negation is a flag on the node rather than a surrounding Not.
                acc = Expr{Expr::TypeCheck{box(std::move(acc)),
                                           std::string(builder_detail::trim_ws(text.substr(at))), negated}};
                break;
            }
            case Rule::label_predicate: {
                // The subject is moved into the check first, so from here until the assignment
                // back acc holds nothing usable. collect_labels fills the names and their spans in
                // one call.
                Expr::LabelCheck check{box(std::move(acc)), {}, {}};
                collect_labels(*op, check.labels, check.label_spans);
                acc = Expr{std::move(check)};
                break;
            }
            case Rule::normalized_check:  // a truth value about any value, as IS NOT NULL is
                acc = make_unary<Expr::IsNotNull>(std::move(acc));
                break;
            default:
                break;
        }
    }
    return acc;
}

GV_NOINLINE BuildResult<Expr> build_atom(Pair node, BuildContext& ctx) {
    auto child = first_child(node);
    if (!child) return fail("Empty atom");
    // One level for each atom, held while its contents are built, so nesting through lists, calls
    // and subqueries counts as well. In [[1]] the guards of the outer list, the inner list and the
    // number are alive together, which makes three.
    DepthGuard guard(ctx, 1);
    if (!guard.ok()) return fail(kExprTooDeep);
    switch (child->rule()) {
        // build_expression steps through plain parentheses itself, but build_postfix_expr calls
        // this function directly, so the atom of (a + b).c arrives here.
        case Rule::parenthesized_expr: {
            auto inner = first_child(*child);
            if (!inner) return fail("Empty paren expr");
            return build_expression(*inner, ctx);
        }
        case Rule::count_star:
            return Expr{Expr::CountStar{}};
        case Rule::function_invocation:
            return build_function_invocation(*child, ctx);
        case Rule::reduce_expression:
            return build_reduce_expression(*child, ctx);
        case Rule::shortest_path_call:
            return build_shortest_path_expr(*child, ctx);
        case Rule::case_expression:
            return build_case_expression(*child, ctx);
        case Rule::list_comprehension:
            return build_list_comprehension(*child, ctx);
        case Rule::quantifier_expression:
            return build_quantifier(*child, ctx);
        case Rule::exists_subquery:
            return build_exists_subquery(*child, ctx);
        case Rule::pattern_comprehension:
            return build_pattern_comprehension(*child, ctx);
        case Rule::count_subquery:
            return build_query_subquery<Expr::CountSubquery>(*child, ctx, "Empty COUNT subquery");
        case Rule::collect_subquery:
            return build_query_subquery<Expr::CollectSubquery>(*child, ctx, "Empty COLLECT subquery");
        case Rule::literal:
            return build_literal(*child, ctx);
        case Rule::map_projection:
            return build_map_projection(*child, ctx);
        case Rule::pattern_expression: {
            // Built as the pattern of an EXISTS: its names are checked and
            // its new variables stay inside it.
            auto element = build_pattern_element(*child, ctx);
            if (!element) return std::unexpected(std::move(element.error()));
            Pattern pattern;
            pattern.push_back(PatternPart{std::nullopt, std::move(*element), {}});
            // The second field is set to true in this place alone; build_exists_subquery leaves it
            // at its default. It tells a pattern used as a predicate from an EXISTS that was
            // written out.
            return Expr{Expr::Exists{ExistsSubquery{std::move(pattern)}, true}};
        }
        case Rule::parameter: {
            // The name is stored without its dollar sign, so $limit becomes "limit".
            std::string_view t = child->text();
            while (!t.empty() && t.front() == '$') t.remove_prefix(1);
            return Expr{Expr::Parameter{std::string(t)}};
        }
        case Rule::variable:
            return Expr{Expr::Variable{text_of(*child), span_of(*child)}};
        default:
            return fail(std::string("Unknown atom: ") + std::string(rule_name(child->rule())));
    }
}

// A repeated key keeps the place and the key span of its first occurrence and takes the value of
// its last: {a: 1, b: 2, a: 3} yields a: 3, then b: 2. No key occurs twice in the result.
GV_NOINLINE BuildResult<PropertyMap> build_map_literal(Pair node, BuildContext& ctx) {
    PropertyMap entries;
    std::unordered_map<std::string, std::size_t> position;  // key -> index in entries
    for (Pair pair : node.children()) {
        if (pair.rule() != Rule::property_key_value_pair) continue;
        auto kids = pair.child_list();
        if (kids.empty()) return fail("Map missing key");
        if (kids.size() < 2) return fail("Map missing value");
        // Built before the key is looked up, so an error in a value is reported even if a later
        // duplicate would have replaced that value.
        auto value = build_expression(kids[1], ctx);
        if (!value) return std::unexpected(std::move(value.error()));
        std::string key = text_of(kids[0]);
        // entries.size() is the index the new entry gets if the key is new, which holds because
        // entries grows just below and nothing is ever removed. The key is copied into the map
        // here, so it can still be moved into the entry afterwards.
        auto [it, inserted] = position.try_emplace(key, entries.size());
        if (inserted)
            entries.push_back(MapEntry{std::move(key), std::move(*value), span_of(kids[0])});
        else
            entries[it->second].value = std::move(*value);
    }
    return entries;
}

// Reads "x IN xs WHERE p", the part shared by list comprehensions and quantifiers. The name and
// the list come from the id_in_coll child, the predicate from the expression beside it. Parts that
// are absent keep their starting values: an empty name, a null literal as the list and no
// predicate.
GV_NOINLINE BuildResult<FilterExpression> parse_filter_expression(Pair node, BuildContext& ctx) {
    FilterExpression out{std::string(), Expr{Expr::Null{}}, std::nullopt, {}};
    for (Pair c : node.children()) {
        if (c.rule() == Rule::id_in_coll) {
            auto kids = c.child_list();
            if (!kids.empty()) {
                out.variable = text_of(kids[0]);
                out.variable_span = span_of(kids[0]);
            }
            if (kids.size() >= 2) {
                auto list = build_expression(kids[1], ctx);
                if (!list) return std::unexpected(std::move(list.error()));
                out.list = std::move(*list);
            }
        } else if (c.rule() == Rule::expression) {
            auto p = build_expression(c, ctx);
            if (!p) return std::unexpected(std::move(p.error()));
            out.predicate = std::move(*p);
        }
    }
    return out;
}

// Flattens n.a.b into the variable n and the keys a and b, instead of the nested Property nodes
// that build_postfix_expr makes. A key and its span are added together, so index i means the same
// key in both lists.
GV_NOINLINE BuildResult<PropertyExpr> build_property_expression(Pair node, BuildContext&) {
    PropertyExpr out;
    for (Pair c : node.children()) {
        if (c.rule() == Rule::variable) {
            out.variable = text_of(c);
            out.variable_span = span_of(c);
        } else if (c.rule() == Rule::property_lookup) {
            auto key = first_child(c);
            if (!key) return fail("Property lookup missing key");
            out.keys.push_back(text_of(*key));
            out.key_spans.push_back(span_of(*key));
        }
    }
    return out;
}

}  // namespace graphvet
