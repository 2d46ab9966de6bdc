// Query tree building: statements, clauses and patterns.
#include "parser/builder.hpp"

#include <algorithm>
#include <charconv>
#include <climits>
#include <optional>

// Functions on the recursive path of the builder are kept out of line so that
// each recursion level costs only its own small frame.
#define GV_NOINLINE [[gnu::noinline]]

namespace graphvet {

using lex::Keyword;

using builder_detail::fail;
using builder_detail::first_child;
using builder_detail::span_of;
using builder_detail::text_of;

// Reads a whole string as a signed decimal integer, ignoring whitespace around it. Empty text, a
// lone sign, any character that is not a digit and a value outside the 64-bit range all give
// nullopt, so callers cannot tell a missing number from an unreadable one.
std::optional<std::int64_t> read_int64(std::string_view s) {
    s = builder_detail::trim_ws(s);
    if (s.empty()) return std::nullopt;
    std::size_t i = 0;
    bool negative = false;
    if (s[0] == '+' || s[0] == '-') {
        negative = s[0] == '-';
        i = 1;
    }
    if (i >= s.size()) return std::nullopt;
    // The digits are checked by hand because from_chars stops quietly at the first character it
    // does not know. This also turns away a second sign, as in "+-5", and digits followed by
    // letters.
    for (std::size_t j = i; j < s.size(); ++j)
        if (s[j] < '0' || s[j] > '9') return std::nullopt;
    // The magnitude is parsed unsigned because that of the smallest value, 9223372036854775808, is
    // one more than INT64_MAX and would not fit a signed integer. More than 64 bits of digits make
    // from_chars report an error, which gives nullopt.
    std::uint64_t magnitude = 0;
    auto [ptr, ec] = std::from_chars(s.data() + i, s.data() + s.size(), magnitude);
    if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
    constexpr std::uint64_t kMaxPos = static_cast<std::uint64_t>(INT64_MAX);
    if (negative) {
        if (magnitude > kMaxPos + 1) return std::nullopt;
        // The smallest value is returned as a constant: its magnitude has no positive int64
        // counterpart, so the cast and negation on the next line cannot be used for it.
        if (magnitude == kMaxPos + 1) return INT64_MIN;
        return -static_cast<std::int64_t>(magnitude);
    }
    if (magnitude > kMaxPos) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
}

// Takes the predicates added since `mark` and joins them with AND; those below the mark belong to
// an enclosing clause and stay. With the list holding a, b, c and mark 1, the result is b AND c
// and the list is left as a. Nothing added since the mark gives nullopt.
std::optional<Expr> BuildContext::take_inline(std::size_t mark) {
    if (mark >= inline_predicates_.size()) return std::nullopt;
    Expr joined = std::move(inline_predicates_[mark]);
    // The tree leans left, so p, q, r become (p AND q) AND r, keeping the order in which the
    // predicates were written.
    for (std::size_t i = mark + 1; i < inline_predicates_.size(); ++i)
        joined = Expr{Expr::And{Box<Expr>(std::move(joined)), Box<Expr>(std::move(inline_predicates_[i]))}};
    // The entries from the mark on have been moved from, so they must be dropped before an outer
    // clause takes its own share of the list.
    inline_predicates_.resize(mark);
    return joined;
}

// `first` AND `second`, either of which may be absent.
std::optional<Expr> join_predicates(std::optional<Expr> first, std::optional<Expr> second) {
    // When both are absent this returns the empty `second`, so the result is nullopt and no AND
    // with a missing side is built.
    if (!first) return second;
    if (!second) return first;
    return Expr{Expr::And{Box<Expr>(std::move(*first)), Box<Expr>(std::move(*second))}};
}

// Searches the pattern's nodes at every depth for a WHERE of the pattern itself. It does not
// descend into expressions or property maps, since a WHERE found there belongs to a subquery or
// comprehension and says nothing of this pattern.
bool has_inline_where(Pair pattern) {
    for (Pair c : pattern.children()) {
        if (c.rule() == Rule::where_clause) return true;
        // Subqueries and expressions inside hold their own.
        if (c.rule() == Rule::expression || c.rule() == Rule::properties) continue;
        if (has_inline_where(c)) return true;
    }
    return false;
}

// The label names of a label expression in writing order, leaving out the
// negated ones (!A says nothing of the labels a node has) and dynamic ones.
void collect_labels(Pair node, AstList<AstString>& texts, AstList<SourceSpan>& spans) {
    // Recurses through the operators of the expression, appending a text and a span together so
    // that the two lists stay parallel. A&(B|!C) gives A and B. A label_negation node without a
    // leading '!' is just a level of the grammar and is descended into. Unlike leaf_names, this
    // does not clear the lists first.
    for (Pair c : node.children()) {
        if (c.rule() == Rule::label_name) {
            texts.push_back(text_of(c));
            spans.push_back(span_of(c));
        } else if (c.rule() == Rule::dynamic_label || (c.rule() == Rule::label_negation && c.text().starts_with('!'))) {
            continue;
        } else {
            collect_labels(c, texts, spans);
        }
    }
}

namespace {

// Texts and spans of the `label_name` (or `rel_type_name`) leaves under `node`.
void leaf_names(Pair node, Rule rule, AstList<AstString>& texts, AstList<SourceSpan>& spans) {
    // Both lists are emptied and then filled in step, so entry i of `spans` is where entry i of
    // `texts` was written. The search covers direct children alone, with no recursion.
    texts.clear();
    spans.clear();
    for (Pair c : node.children()) {
        if (c.rule() != rule) continue;
        texts.push_back(text_of(c));
        spans.push_back(span_of(c));
    }
}

// The first child of `where_clause`, built as an expression.
GV_NOINLINE BuildResult<Expr> build_where(Pair where, BuildContext& ctx, std::string_view missing) {
    // Besides WHERE this serves FILTER, SKIP and LIMIT, whose nodes also have their expression as
    // first child. `missing` is the error text for a node without children, which lets each caller
    // name its own clause.
    auto first = first_child(where);
    if (!first) return fail(missing);
    return build_expression(*first, ctx);
}

// True when an optional keyword was written right after the leading keyword of
// `node` (e.g. DISTINCT after RETURN, ALL after UNION): the text between the
// leading keyword and the first child is then more than whitespace/comments.
bool keyword_after_leading(Pair node, Keyword leading) {
    // For "RETURN DISTINCT x" the keyword ends at 6, the next text starts at 7 and the first child
    // at 16, so 7 < 16 means a word stands between them. For "RETURN x" both positions are 7 and
    // the answer is false. Skipping trivia keeps a comment after the keyword from counting as a
    // word.
    auto first = first_child(node);
    if (!first) return false;
    std::string_view text = node.text();
    std::size_t child_at = first->start() - node.start();
    std::size_t pos = skip_trivia(text, std::min(past_keyword(0, leading), text.size()));
    return pos < child_at;
}

// "+" is 1 or more, "*" 0 or more, {n} exactly n, {n,m} n to m, {,m} 0 to m,
// {n,} n or more.
VarLength build_path_quantifier(Pair quantifier) {
    const std::string_view text = quantifier.text();
    if (text == "+") return VarLength{1, std::nullopt};
    if (text == "*") return VarLength{0, std::nullopt};
    const auto kids = quantifier.child_list();
    std::optional<std::int64_t> low, high;
    // The side of the comma on which a number stands decides which bound it is, because either may
    // be left out. In {2,5} the comma is at offset 2, so the 2 at offset 1 is the low bound and
    // the 5 at offset 3 the high one. Without a comma, one number sets both.
    const std::size_t comma = text.find(',');
    for (Pair k : kids) {
        const auto value = read_int64(k.text());
        if (comma == std::string_view::npos)
            low = high = value;
        else if (k.start() - quantifier.start() < comma)
            low = value;
        else
            high = value;
    }
    // {,5} becomes 0 to 5. A missing upper bound stays empty, which stands for no limit, as it
    // does for "+" and "*".
    if (comma != std::string_view::npos && !low) low = 0;
    return VarLength{low, high};
}

// Reads the bounds of a variable-length relationship from its text: "*" leaves both empty, "*3"
// gives 3 and 3, "*1..3" gives 1 and 3, "*2.." sets the minimum alone and "*..5" the maximum
// alone. An empty bound means that none was written, so unlike a path quantifier no 0 is filled
// in.
VarLength build_range(Pair range) {
    std::string_view rest = range.text();
    while (!rest.empty() && rest.front() == '*') rest.remove_prefix(1);
    rest = builder_detail::trim_ws(rest);
    VarLength out;
    if (rest.empty()) return out;
    if (rest.find("..") != std::string_view::npos) {
        std::vector<std::string_view> pieces;
        std::size_t from = 0;
        while (true) {
            std::size_t at = rest.find("..", from);
            if (at == std::string_view::npos) {
                pieces.push_back(rest.substr(from));
                break;
            }
            pieces.push_back(rest.substr(from, at - from));
            from = at + 2;
        }
        // An empty piece, such as the one before the dots in "..5", reads as nullopt and leaves
        // its bound open.
        out.min = read_int64(pieces[0]);
        if (pieces.size() > 1) out.max = read_int64(pieces[1]);
        return out;
    }
    // A number that does not fit 64 bits is treated like none at all, leaving both bounds empty.
    if (auto n = read_int64(rest)) {
        out.min = n;
        out.max = n;
    }
    return out;
}

// The arrow pieces of a relationship pattern. The grammar allows trivia
// between "<", "-" and "[" (and between "]", "-" and ">"), which then lies
// inside the piece; the detail's own children all lie between "[" and "]".
// The arrow pieces and the direction of a relationship pattern. The pattern's
// text may run on past the arrow (over trivia, or a quantifier), so the arrow
// ends at its ">" when it has one and at its last "-" otherwise.
void set_arrow_spans(Pair node, RelationshipPattern& out) {
    // Works on offsets into the node's text and adds `base` when storing a span. For "-[r]->" at
    // base 10, the first dash gives a left arrow of 10 to 11; the variable ends at offset 3, the
    // "]" closes at 4, and the right arrow runs from 14 to the end of the ">" at 16.
    const std::string_view text = node.text();
    const std::uint32_t base = node.start();
    bool has_left = false;
    std::optional<std::uint32_t> head_end;  // the end of the ">"
    for (Pair c : node.children()) {
        if (c.rule() == Rule::left_arrow) has_left = true;
        if (c.rule() == Rule::right_arrow) head_end = c.end();
    }
    out.direction = has_left ? Direction::Incoming : head_end ? Direction::Outgoing : Direction::Undirected;
    std::size_t pos = 0;
    // Steps over the "<" and any trivia behind it, so that `pos` lands on the dash whether or not
    // the arrow has a left head.
    if (has_left) pos = skip_trivia(text, 1);
    // pos is at the first dash.
    const std::size_t after_dash = std::min(pos + 1, text.size());
    const std::size_t next = skip_trivia(text, after_dash);
    // Finds where the right-hand piece ends. The end of the node is no use here, since its text
    // can run on past the arrow, so the ">" decides when there is one and the given dash
    // otherwise.
    const auto arrow_end = [&](std::size_t last_dash) {
        return head_end ? *head_end : base + static_cast<std::uint32_t>(std::min(last_dash + 1, text.size()));
    };
    if (next < text.size() && text[next] == '[') {
        out.left_arrow = SourceSpan{base, base + static_cast<std::uint32_t>(after_dash)};
        // The "]" follows the last child of the detail (or the "[" itself).
        std::size_t inner_end = next + 1;
        // Finds the furthest end among the children inside the brackets. Arrow heads and a path
        // quantifier are left out because they lie outside; counting a ">" here would carry
        // `inner_end` beyond the "]" and lose the right arrow.
        for (Pair c : node.children()) {
            if (c.rule() == Rule::left_arrow || c.rule() == Rule::right_arrow || c.rule() == Rule::path_quantifier)
                continue;
            inner_end = std::max<std::size_t>(inner_end, c.end() - base);
        }
        std::size_t close = skip_trivia(text, inner_end);
        if (close < text.size() && text[close] == ']') ++close;
        const std::size_t right = skip_trivia(text, close);
        out.right_arrow = SourceSpan{base + static_cast<std::uint32_t>(right), arrow_end(right)};
    } else {
        // "--" with an optional head on either side.
        out.left_arrow = SourceSpan{base, base + static_cast<std::uint32_t>(after_dash)};
        // With no brackets the two dashes are shared out, one to each side: "-->" at base 0 gives
        // 0 to 1 and 1 to 3, while "<--" gives 0 to 2 and 2 to 3.
        out.right_arrow = SourceSpan{base + static_cast<std::uint32_t>(after_dash), arrow_end(after_dash)};
    }
}

using MaybeError = std::optional<CypherError>;

// Declared ahead of its definition because the WITH and RETURN builders below both read their
// bodies through it.
GV_NOINLINE MaybeError fill_return_body(Pair node, BuildContext& ctx, ReturnBody& out);

// Fills a WITH from its written form or from one of the shorthands FILTER, a bare ORDER BY, SKIP
// or LIMIT, and LET. The shorthands return early with `items` left empty, which is how this tree
// stores WITH *. On an error `with` may be partly filled.
GV_NOINLINE MaybeError fill_with_clause(Pair node, BuildContext& ctx, WithClause& with) {
    if (auto first = first_child(node)) {
        if (first->rule() == Rule::filter_clause) {  // FILTER [WHERE] p: WITH * WHERE p
            auto where = build_where(*first, ctx, "FILTER missing expr");
            if (!where) return std::move(where.error());
            with.where_expr = std::move(*where);
            return std::nullopt;
        }
        if (first->rule() == Rule::order_skip_limit_clause) {  // WITH * ORDER BY .. SKIP .. LIMIT ..
            // The children here are the same order, skip and limit nodes that a return body has,
            // so fill_return_body can read them. Its `items` is not copied over, which keeps the
            // clause a WITH *.
            ReturnBody body;
            if (auto err = fill_return_body(*first, ctx, body)) return err;
            with.order_by = std::move(body.order_by);
            with.skip = std::move(body.skip);
            with.limit = std::move(body.limit);
            return std::nullopt;
        }
        if (first->rule() == Rule::let_clause) return std::nullopt;  // WITH *; the caller adds the items
    }
    // Reached by the plain form only. The shorthands have returned by now: they do not begin with
    // the keyword WITH, so measuring from it would misread their text.
    with.distinct = keyword_after_leading(node, Keyword::kw_WITH);  // WITH [DISTINCT]
    for (Pair c : node.children()) {
        if (c.rule() == Rule::return_body) {
            ReturnBody body;
            if (auto err = fill_return_body(c, ctx, body)) return err;
            with.items = std::move(body.items);
            with.order_by = std::move(body.order_by);
            with.skip = std::move(body.skip);
            with.limit = std::move(body.limit);
        } else if (c.rule() == Rule::where_clause) {
            auto where = build_where(c, ctx, "WHERE missing expr");
            if (!where) return std::move(where.error());
            with.where_expr = std::move(*where);
        }
    }
    return std::nullopt;
}

// Copies the parts of the first return_body into the clause and stops there. As with WITH, RETURN
// * shows as an empty `items` list.
GV_NOINLINE MaybeError fill_return_clause(Pair node, BuildContext& ctx, ReturnClause& out) {
    out.distinct = keyword_after_leading(node, Keyword::kw_RETURN);  // RETURN [DISTINCT]
    for (Pair c : node.children()) {
        if (c.rule() != Rule::return_body) continue;
        ReturnBody body;
        if (auto err = fill_return_body(c, ctx, body)) return err;
        out.items = std::move(body.items);
        out.order_by = std::move(body.order_by);
        out.skip = std::move(body.skip);
        out.limit = std::move(body.limit);
        break;
    }
    return std::nullopt;
}

// REMOVE has two forms, told apart by the first child: a property expression, as in n.age, or a
// variable followed by labels, as in n:Person.
GV_NOINLINE BuildResult<RemoveItem> build_remove_item(Pair item, BuildContext& ctx) {
    auto kids = item.child_list();
    if (kids.empty()) return fail("Empty remove_item");
    if (kids[0].rule() == Rule::property_expression) {
        auto prop = build_property_expression(kids[0], ctx);
        if (!prop) return std::unexpected(std::move(prop.error()));
        return RemoveItem{RemoveItem::Property{std::move(*prop)}};
    }
    if (kids[0].rule() == Rule::variable) {
        RemoveItem::Labels labels{text_of(kids[0]), {}, span_of(kids[0]), {}};
        // The labels are looked for from the second child on, and the first node_labels ends the
        // search, since leaf_names would overwrite what an earlier one had filled in.
        for (std::size_t i = 1; i < kids.size(); ++i) {
            if (kids[i].rule() == Rule::node_labels) {
                leaf_names(kids[i], Rule::label_name, labels.labels, labels.label_spans);
                break;
            }
        }
        return RemoveItem{std::move(labels)};
    }
    return fail("Unknown REMOVE item");
}

// Builds one reading or updating clause and appends it to its list; any other
// node is left to the caller (false).
GV_NOINLINE bool take_clause(Pair c, BuildContext& ctx, AstList<ReadingClause>& reading,
                             AstList<UpdatingClause>& updating, MaybeError& err) {
    // The result says whether the node was a reading or updating clause at all; failure is
    // reported apart, through `err`. A caller must therefore look at `err` after true, because
    // nothing has been appended in that case.
    if (c.rule() == Rule::reading_clause) {
        auto r = build_reading_clause(c, ctx);
        if (!r)
            err = std::move(r.error());
        else
            reading.push_back(std::move(*r));
        return true;
    }
    if (c.rule() == Rule::updating_clause) {
        auto u = build_updating_clause(c, ctx);
        if (!u)
            err = std::move(u.error());
        else
            updating.push_back(std::move(*u));
        return true;
    }
    return false;
}

// Sorts the clauses into a reading and an updating list. Each list keeps its written order, but
// the order between a reading and an updating clause is not recorded.
GV_NOINLINE MaybeError fill_single_part(Pair node, BuildContext& ctx, SinglePartQuery& q) {
    for (Pair c : node.children()) {
        MaybeError err;
        if (take_clause(c, ctx, q.reading_clauses, q.updating_clauses, err)) {
            if (err) return err;
        } else if (c.rule() == Rule::return_clause) {
            // The clause is created before it is filled, so a query ending in RETURN * still
            // differs from one with no RETURN: the first holds a clause with no items, the second
            // holds no clause.
            q.return_clause.emplace();
            if (auto e = fill_return_clause(c, ctx, *q.return_clause)) return e;
        }
    }
    return std::nullopt;
}

// The clauses gathered since the previous WITH close a part; returns its WITH.
WithClause& close_part(MultiPartQuery& q) {
    // Moves the open clauses out of `q` into a new part, then clears the moved-from lists so that
    // the next part starts from a known empty state. The returned reference points into q.parts,
    // and callers fill it before another part is added.
    QueryPart& part = q.parts.emplace_back();
    part.reading_clauses = std::move(q.reading_clauses);
    part.updating_clauses = std::move(q.updating_clauses);
    q.reading_clauses.clear();
    q.updating_clauses.clear();
    return part.with_clause;
}

// LET x = e, y = f: WITH *, then UNWIND [e] AS x, UNWIND [f] AS y, which bind
// each name to its value, one row per row, the later seeing the earlier.
GV_NOINLINE MaybeError add_let_items(Pair let, BuildContext& ctx, AstList<ReadingClause>& reading) {
    // Each value is wrapped in a list of one element, so the UNWIND yields exactly one row per
    // input row. LET x = 1, y = x + 1 becomes UNWIND [1] AS x, UNWIND [x + 1] AS y; keeping the
    // written order is what lets y see x.
    for (Pair item : let.children()) {
        if (item.rule() != Rule::let_item) continue;
        auto kids = item.child_list();
        if (kids.size() < 2) return CypherError::parse("LET item missing expr");
        auto e = build_expression(kids[1], ctx);
        if (!e) return std::move(e.error());
        Expr::List list;
        list.items.push_back(std::move(*e));
        reading.push_back(ReadingClause{ReadingClause::Unwind{Expr{std::move(list)}, text_of(kids[0]), span_of(kids[0])}});
    }
    return std::nullopt;
}

// CALL ... YIELD ... WHERE p: the WHERE stands for a WITH * WHERE p after the
// call, which closes the part.
GV_NOINLINE MaybeError add_yield_where(Pair reading, BuildContext& ctx, MultiPartQuery& q) {
    // Must run right after the CALL has been appended to `q`: closing the part then moves the
    // CALL, and whatever came before it, ahead of the new WITH. Clauses that follow fall into the
    // next part. Other reading clauses leave `q` as it is.
    auto call = first_child(reading);
    if (!call || call->rule() != Rule::in_query_call) return std::nullopt;
    for (Pair c : call->children()) {
        if (c.rule() != Rule::where_clause) continue;
        auto w = build_where(c, ctx, "WHERE missing expr");
        if (!w) return std::move(w.error());
        close_part(q).where_expr = std::move(*w);
    }
    return std::nullopt;
}

// Gathers clauses in the lists of `q` until a WITH closes them into a part; what remains after the
// last WITH stays in `q` itself. MATCH (a) WITH a MATCH (b) RETURN b gives one part holding MATCH
// (a) and WITH a, with MATCH (b) and the RETURN directly in `q`.
GV_NOINLINE MaybeError fill_multi_part(Pair node, BuildContext& ctx, MultiPartQuery& q) {
    for (Pair c : node.children()) {
        MaybeError err;
        if (take_clause(c, ctx, q.reading_clauses, q.updating_clauses, err)) {
            if (err) return err;
            if (c.rule() == Rule::reading_clause) {
                if (auto e = add_yield_where(c, ctx, q)) return e;
            }
        } else if (c.rule() == Rule::with_clause) {
            if (auto e = fill_with_clause(c, ctx, close_part(q))) return e;
            // The LET items are added after close_part has emptied the reading list, so they open
            // the next part and follow the WITH * that the LET stands for.
            if (auto let = first_child(c); let && let->rule() == Rule::let_clause) {
                if (auto e = add_let_items(*let, ctx, q.reading_clauses)) return e;
            }
        } else if (c.rule() == Rule::return_clause) {
            q.return_clause.emplace();
            if (auto e = fill_return_clause(c, ctx, *q.return_clause)) return e;
        }
    }
    return std::nullopt;
}

// Whether a single-part query holds a CALL ... YIELD ... WHERE, which closes a
// part of its own.
bool has_yield_where(Pair single_part) {
    // Tests the same conditions under which add_yield_where closes a part, and the two must be
    // kept in step. A query sent to fill_multi_part because of this answer gets at least one part,
    // which prepend_reading relies on.
    for (Pair c : single_part.children()) {
        if (c.rule() != Rule::reading_clause) continue;
        auto call = first_child(c);
        if (!call || call->rule() != Rule::in_query_call) continue;
        for (Pair k : call->children())
            if (k.rule() == Rule::where_clause) return true;
    }
    return false;
}

// Picks the form of the query and fills it in place inside the variant. A query the grammar calls
// single-part is still built as a multi-part one when a YIELD has a WHERE, because that WHERE
// needs a WITH to carry it.
GV_NOINLINE MaybeError fill_single_query(Pair node, BuildContext& ctx, SingleQuery& out) {
    std::optional<Pair> first;
    for (Pair c : node.children()) {
        if (c.rule() == Rule::use_clause) continue;  // USE names the graph; nothing to check
        first = c;
        break;
    }
    if (!first) return CypherError::parse("Empty single_query");
    if (first->rule() == Rule::single_part_query) {
        if (!has_yield_where(*first)) return fill_single_part(*first, ctx, out.node.emplace<SinglePartQuery>());
        return fill_multi_part(*first, ctx, out.node.emplace<MultiPartQuery>());
    }
    if (first->rule() == Rule::multi_part_query)
        return fill_multi_part(*first, ctx, out.node.emplace<MultiPartQuery>());
    return CypherError::parse(std::string("Unknown single_query: ") + std::string(rule_name(first->rule())));
}

// Puts `clause` before the first clause of `query`.
void prepend_reading(SingleQuery& query, ReadingClause clause) {
    // In a multi-part query the first clause belongs to the first part; the lists in the query
    // itself hold what follows the last WITH. The query must already be filled, because its form
    // decides where the clause goes.
    if (auto* single = std::get_if<SinglePartQuery>(&query.node)) {
        single->reading_clauses.insert(single->reading_clauses.begin(), std::move(clause));
    } else {
        auto& multi = std::get<MultiPartQuery>(query.node);
        // front() needs at least one part, so a MultiPartQuery without parts must not reach this
        // line.
        multi.parts.front().reading_clauses.insert(multi.parts.front().reading_clauses.begin(), std::move(clause));
    }
}

// Puts WITH `with` before the first clause of `query`.
void prepend_with(SingleQuery& query, const WithClause& with) {
    // A single-part query has no room for a WITH and is turned into a multi-part one: its clauses
    // move behind a new part that holds just the WITH. A query that already has parts gets one
    // more in front, and the others keep their order.
    if (auto* single = std::get_if<SinglePartQuery>(&query.node)) {
        MultiPartQuery multi;
        multi.parts.push_back(QueryPart{{}, {}, with});
        // All three members are moved out before the assignment to query.node below, which
        // destroys the SinglePartQuery that `single` points to.
        multi.reading_clauses = std::move(single->reading_clauses);
        multi.updating_clauses = std::move(single->updating_clauses);
        multi.return_clause = std::move(single->return_clause);
        query.node = std::move(multi);
    } else {
        auto& multi = std::get<MultiPartQuery>(query.node);
        multi.parts.insert(multi.parts.begin(), QueryPart{{}, {}, with});
    }
}

// WHEN c THEN q1 [WHEN ...] [ELSE qn]: the branches, read as the branches of a
// UNION ALL (they return the same columns).
GV_NOINLINE MaybeError fill_when_query(Pair node, BuildContext& ctx, RegularQuery& out) {
    // WHEN a THEN q1 ELSE q2 becomes WITH * WHERE a followed by q1, UNION ALL, q2. The ELSE branch
    // is a plain single_query child, so it carries no condition and gets no WITH of its own.
    bool first = true;
    for (Pair c : node.children()) {
        std::optional<Pair> single;
        std::optional<Expr> condition;
        if (c.rule() == Rule::when_branch) {
            auto kids = c.child_list();
            if (kids.size() < 2) return CypherError::parse("WHEN missing query");
            auto e = build_expression(kids[0], ctx);
            if (!e) return std::move(e.error());
            condition = std::move(*e);
            single = kids[1];
        } else if (c.rule() == Rule::single_query) {
            single = c;
        } else {
            continue;
        }
        // The first branch goes to out.first and each later one to a new union entry. The
        // reference into `unions` is used within this pass alone, before the next entry is added.
        SingleQuery& target = first ? out.first : out.unions.emplace_back().query;
        if (!first) out.unions.back().all = true;
        first = false;
        if (auto err = fill_single_query(*single, ctx, target)) return err;
        // The WITH goes in after the branch has been filled, because prepend_with moves or shifts
        // clauses that must already be there.
        if (condition) {  // checked where the branch starts: WITH * WHERE condition
            WithClause with;
            with.where_expr = std::move(*condition);
            prepend_with(target, with);
        }
    }
    return std::nullopt;
}

// The body of fill_regular_query, in its frame (nested subqueries cost a
// frame per level).
[[gnu::always_inline]] inline MaybeError fill_regular_query_from(const std::vector<Pair>& kids, std::size_t count,
                                                                 BuildContext& ctx, RegularQuery& out) {
    // Expects at least one child in `kids`. A WHEN query is complete in its first child, so
    // nothing after it is read. `count` lets fill_next_query leave out the trailing NEXT node.
    if (kids[0].rule() == Rule::when_query) return fill_when_query(kids[0], ctx, out);
    if (auto err = fill_single_query(kids[0], ctx, out.first)) return err;
    for (std::size_t i = 1; i < count; ++i) {
        Pair u = kids[i];
        if (u.rule() != Rule::union_clause) continue;
        std::optional<Pair> single;
        for (Pair c : u.children()) {
            if (c.rule() == Rule::single_query) {
                single = c;
                break;
            }
        }
        if (!single) return CypherError::parse("Missing union single_query");
        // The entry is added before its query is built, so the query is filled in place rather
        // than moved in. ALL is recognised by the word after UNION; DISTINCT and a bare UNION both
        // leave `all` false.
        UnionPart& part = out.unions.emplace_back();
        // UNION [ALL | DISTINCT]
        part.all = starts_with_keyword(u.text().substr(skip_trivia(u.text(), past_keyword(0, Keyword::kw_UNION))),
                                       Keyword::kw_ALL);
        if (auto err = fill_single_query(*single, ctx, part.query)) return err;
    }
    return std::nullopt;
}

GV_NOINLINE MaybeError fill_next_query(const std::vector<Pair>& kids, BuildContext& ctx, RegularQuery& out);

GV_NOINLINE MaybeError fill_regular_query(Pair node, BuildContext& ctx, RegularQuery& out) {
    // Nested subqueries and NEXT chains come back through here, so this check turns input nested
    // too deep into a parse error instead of a stack overflow.
    if (!ctx.stack_ok()) return CypherError::parse(std::string(kQueryTooDeep));
    auto kids = node.child_list();
    // This has to come before kids.back() is read, and it also gives fill_regular_query_from the
    // first child it expects.
    if (kids.empty()) return CypherError::parse("Missing single_query");
    if (kids.back().rule() == Rule::next_query) [[unlikely]]
        return fill_next_query(kids, ctx, out);
    return fill_regular_query_from(kids, kids.size(), ctx, out);
}

// q1 NEXT q2: q2 reads the rows q1 returns, as CALL { q1 } q2 does.
GV_NOINLINE MaybeError fill_next_query(const std::vector<Pair>& kids, BuildContext& ctx, RegularQuery& out) {
    // Builds q1 into a boxed query, q2 into `out`, then puts a CALL of q1 at the head of q2. When
    // q2 holds a NEXT itself, its own CALL is already in place and this one goes before it, giving
    // CALL { q1 } CALL { q2 } q3.
    auto next = first_child(kids.back());
    if (!next) return CypherError::parse("NEXT missing query");
    Box<RegularQuery> head;
    if (auto err = fill_regular_query_from(kids, kids.size() - 1, ctx, *head)) return err;
    if (auto err = fill_regular_query(*next, ctx, out)) return err;
    ReadingClause call{ReadingClause::CallSubquery{std::move(head)}};
    // Each UNION branch of q2 reads the rows of q1, so each gets its own copy of the call. The
    // first query comes last because the call is moved into it, after which there is nothing left
    // to copy.
    for (UnionPart& part : out.unions) prepend_reading(part.query, call);
    prepend_reading(out.first, std::move(call));
    return std::nullopt;
}

// Fills whichever of items, order, skip and limit are written and leaves the others as they were.
// Callers pass a fresh ReturnBody, so an absent part shows as empty.
GV_NOINLINE MaybeError fill_return_body(Pair node, BuildContext& ctx, ReturnBody& out) {
    for (Pair c : node.children()) {
        switch (c.rule()) {
            case Rule::return_items: {
                // A lone * adds no items. The break leaves the switch and not the loop, so an
                // ORDER BY, SKIP or LIMIT after it is still read.
                if (builder_detail::trim_ws(c.text()) == "*") break;
                for (Pair item : c.children()) {
                    if (item.rule() != Rule::return_item) continue;
                    auto kids = item.child_list();
                    if (kids.empty()) return CypherError::parse("Return item missing expr");
                    auto e = build_expression(kids[0], ctx);
                    if (!e) return std::move(e.error());
                    ReturnItem ri{std::move(*e), std::nullopt, {}};
                    // The search starts at 1 because the first child is the returned expression
                    // itself; a variable after it is the name given by AS. Without one the alias
                    // stays empty.
                    for (std::size_t i = 1; i < kids.size(); ++i) {
                        if (kids[i].rule() == Rule::variable) {
                            ri.alias = text_of(kids[i]);
                            ri.alias_span = span_of(kids[i]);
                            break;
                        }
                    }
                    out.items.push_back(std::move(ri));
                }
                break;
            }
            case Rule::order_clause: {
                // The sort items are collected apart and stored once all have been built, so a
                // failing item leaves out.order_by untouched.
                AstList<SortItem> items;
                for (Pair s : c.children()) {
                    auto si = build_sort_item(s, ctx);
                    if (!si) return std::move(si.error());
                    items.push_back(std::move(*si));
                }
                out.order_by = std::move(items);
                break;
            }
            case Rule::skip_clause: {
                auto e = build_where(c, ctx, "SKIP missing expr");
                if (!e) return std::move(e.error());
                out.skip = std::move(*e);
                break;
            }
            case Rule::limit_clause: {
                auto e = build_where(c, ctx, "LIMIT missing expr");
                if (!e) return std::move(e.error());
                out.limit = std::move(*e);
                break;
            }
            default:
                break;
        }
    }
    return std::nullopt;
}

}  // namespace

namespace {
BuildResult<CypherQuery> build_statement(Pair node, BuildContext& ctx);
}  // namespace

// For callers without a context of their own: makes one sized by the length of the source text and
// goes on to the overload below.
GV_NOINLINE BuildResult<CypherQuery> build_query(Pair node) {
    BuildContext ctx(node.end() - node.start());
    return build_query(node, ctx);
}

// Owns the memory of the tree. The arena is sized from the source length and current while
// build_statement runs; on success the tree adopts it and keeps it alive for as long as the nodes,
// and on failure it is released on return.
GV_NOINLINE BuildResult<CypherQuery> build_query(Pair node, BuildContext& ctx) {
    Arena::Handle arena = Arena::make(arena_size_for(node.end() - node.start()));
    ArenaScope scope(arena.get());
    auto built = build_statement(node, ctx);
    // Predicates that no clause has taken, for instance after a failed pattern, were built while
    // this arena was current. The context belongs to the caller and may outlive the arena, so they
    // must be dropped while the memory is still there.
    ctx.drop_inline();
    if (built) built->adopt(std::move(arena));
    return built;
}

namespace {

// Finds the statement behind any prefixes and builds either a standalone CALL or a regular query.
// The grammar's node kinds are checked rather than assumed, and an unexpected one is named in the
// error.
GV_NOINLINE BuildResult<CypherQuery> build_statement(Pair node, BuildContext& ctx) {
    std::optional<Pair> first;
    for (Pair c : node.children()) {
        if (c.rule() == Rule::query_prefix) continue;  // EXPLAIN, PROFILE, CYPHER: how it runs
        first = c;
        break;
    }
    if (!first) return fail("Empty query");
    if (first->rule() != Rule::statement)
        return fail(std::string("Expected statement, got ") + std::string(rule_name(first->rule())));
    auto stmt = first_child(*first);
    if (!stmt) return fail("Empty statement");
    if (stmt->rule() == Rule::standalone_call) {
        auto call = build_call_clause(*stmt, ctx);
        if (!call) return std::unexpected(std::move(call.error()));
        return CypherQuery{std::move(*call)};
    }
    if (stmt->rule() == Rule::regular_query) {
        // The regular query is filled inside the result, which avoids building it elsewhere and
        // moving it in.
        CypherQuery out{RegularQuery{}};
        if (auto err = fill_regular_query(*stmt, ctx, std::get<RegularQuery>(out.node)))
            return std::unexpected(std::move(*err));
        return out;
    }
    return fail(std::string("Unknown statement type: ") + std::string(rule_name(stmt->rule())));
}

}  // namespace

// This and the similar functions below give the fill functions a result to return by value. They
// open no arena, unlike build_query, and take the caller's context so that the depth check covers
// the whole nesting.
GV_NOINLINE BuildResult<RegularQuery> build_regular_query(Pair node, BuildContext& ctx) {
    RegularQuery out;
    if (auto err = fill_regular_query(node, ctx, out)) return std::unexpected(std::move(*err));
    return out;
}

// Fills the query inside its Box, so that just the Box sits in this frame. CALL subqueries pass
// through here once per level, where a whole RegularQuery held locally would cost more stack.
GV_NOINLINE BuildResult<Box<RegularQuery>> build_regular_query_boxed(Pair node, BuildContext& ctx) {
    Box<RegularQuery> out;
    if (auto err = fill_regular_query(node, ctx, *out)) return std::unexpected(std::move(*err));
    return out;
}

GV_NOINLINE BuildResult<SingleQuery> build_single_query(Pair node, BuildContext& ctx) {
    SingleQuery out;
    if (auto err = fill_single_query(node, ctx, out)) return std::unexpected(std::move(*err));
    return out;
}

GV_NOINLINE BuildResult<ReturnClause> build_return_clause(Pair node, BuildContext& ctx) {
    ReturnClause out;
    if (auto err = fill_return_clause(node, ctx, out)) return std::unexpected(std::move(*err));
    return out;
}

GV_NOINLINE BuildResult<ReturnBody> build_return_body(Pair node, BuildContext& ctx) {
    ReturnBody out;
    if (auto err = fill_return_body(node, ctx, out)) return std::unexpected(std::move(*err));
    return out;
}

// The direction has no node of its own, so it is read from the text behind the expression. In
// "n.age DESC" the expression ends at 5 and the keyword is found at 6. ASC, or no word at all,
// gives ascending.
GV_NOINLINE BuildResult<SortItem> build_sort_item(Pair node, BuildContext& ctx) {
    auto first = first_child(node);
    if (!first) return fail("Sort item missing expr");
    auto e = build_expression(*first, ctx);
    if (!e) return std::unexpected(std::move(e.error()));
    // The direction keyword, if any, follows the expression.
    std::string_view text = node.text();
    std::size_t pos = skip_trivia(text, first->end() - node.start());
    const bool descending = starts_with_keyword(text.substr(pos), Keyword::kw_DESC);  // DESC or DESCENDING
    return SortItem{std::move(*e), descending};
}

namespace {

GV_NOINLINE BuildResult<ReadingClause> build_match_clause(Pair node, BuildContext& ctx) {
    ReadingClause::Match m;
    m.optional = starts_with_keyword(node.text(), Keyword::kw_OPTIONAL);
    bool have_pattern = false;
    std::optional<Expr> inline_where;
    for (Pair c : node.children()) {
        if (c.rule() == Rule::pattern) {
            // The mark is taken before the pattern is built, so take_inline below collects just
            // the predicates of this pattern. A MATCH in a subquery inside the pattern takes its
            // own at a higher mark and leaves these alone.
            const std::size_t mark = ctx.inline_mark();
            auto p = build_pattern(c, ctx);
            if (!p) return std::unexpected(std::move(p.error()));
            m.pattern = std::move(*p);
            inline_where = ctx.take_inline(mark);
            have_pattern = true;
        } else if (c.rule() == Rule::where_clause) {
            auto w = build_where(c, ctx, "Empty WHERE");
            if (!w) return std::unexpected(std::move(w.error()));
            m.where_expr = std::move(*w);
        }
    }
    if (!have_pattern) return fail("MATCH missing pattern");
    // (n WHERE p) in the pattern reads as MATCH (n) WHERE p.
    m.where_expr = join_predicates(std::move(inline_where), std::move(m.where_expr));
    return ReadingClause{std::move(m)};
}

// CALL (a, b) { ... } sees a and b only, as CALL { WITH a, b ... } does;
// CALL (*) sees every name, CALL () none.
GV_NOINLINE void import_scope(Pair scope, RegularQuery& query) {
    WithClause with;
    for (Pair v : scope.children())
        with.items.push_back(ReturnItem{Expr{Expr::Variable{text_of(v), span_of(v)}}, std::nullopt, {}});
    // Without names, the first character after the "(" tells the forms apart: for (*) the query is
    // left untouched, since it already sees every name.
    if (with.items.empty() && !builder_detail::trim_ws(scope.text().substr(1)).starts_with('*')) return;
    // The branches of a UNION are separate queries, so the names have to be brought into each of
    // them and not just the first.
    prepend_with(query.first, with);
    for (UnionPart& part : query.unions) prepend_with(part.query, with);
}

// In the frame of build_reading_clause: nested subqueries cost a frame per level.
[[gnu::always_inline]] inline BuildResult<ReadingClause> build_call_subquery(Pair node, BuildContext& ctx) {
    std::optional<Pair> scope, inner;
    for (Pair c : node.children()) {
        if (c.rule() == Rule::subquery_scope) scope = c;
        if (c.rule() == Rule::regular_query) inner = c;
    }
    if (!inner) return fail("Empty CALL subquery");
    auto q = build_regular_query_boxed(*inner, ctx);
    if (!q) return std::unexpected(std::move(q.error()));
    // The import comes after the body has been built because it rewrites the finished queries,
    // putting a WITH at the head of each branch.
    if (scope) import_scope(*scope, **q);
    return ReadingClause{ReadingClause::CallSubquery{std::move(*q)}};
}

GV_NOINLINE BuildResult<ReadingClause> build_load_csv(Pair node, BuildContext& ctx) {
    auto kids = node.child_list();
    if (kids.size() < 2) return fail("LOAD CSV missing source");
    auto source = build_expression(kids[0], ctx);
    if (!source) return std::unexpected(std::move(source.error()));
    // LOAD, CSV, then WITH HEADERS or FROM.
    const std::string_view text = node.text();
    // LOAD and CSV have no nodes, so their lengths of 4 and 3 are stepped over by hand. In "LOAD
    // CSV WITH HEADERS FROM" CSV starts at 5 and the next word at 9; WITH there means headers,
    // while FROM does not. The clamp keeps the position inside the text.
    const std::size_t after_load = skip_trivia(text, 4);  // LOAD
    const std::size_t after_csv = skip_trivia(text, std::min(after_load + 3, text.size()));
    const bool headers = starts_with_keyword(text.substr(after_csv), Keyword::kw_WITH);
    return ReadingClause{ReadingClause::LoadCsv{headers, std::move(*source), text_of(kids[1]), span_of(kids[1])}};
}

}  // namespace

// Unwraps the one child of a reading clause and hands it to the builder for its kind. An in-query
// CALL passes through without its WHERE, which add_yield_where reads later from the same node.
GV_NOINLINE BuildResult<ReadingClause> build_reading_clause(Pair node, BuildContext& ctx) {
    auto first = first_child(node);
    if (!first) return fail("Empty reading_clause");
    switch (first->rule()) {
        case Rule::match_clause:
            return build_match_clause(*first, ctx);
        case Rule::unwind_clause: {
            auto u = build_unwind_clause(*first, ctx);
            if (!u) return std::unexpected(std::move(u.error()));
            return ReadingClause{std::move(*u)};
        }
        case Rule::in_query_call: {
            auto call = build_call_clause(*first, ctx);
            if (!call) return std::unexpected(std::move(call.error()));
            return ReadingClause{ReadingClause::Call{std::move(*call)}};
        }
        case Rule::call_subquery:
            return build_call_subquery(*first, ctx);
        case Rule::load_csv_clause:
            return build_load_csv(*first, ctx);
        default:
            return fail(std::string("Unknown reading clause: ") + std::string(rule_name(first->rule())));
    }
}

GV_NOINLINE BuildResult<ReadingClause::Unwind> build_unwind_clause(Pair node, BuildContext& ctx) {
    auto kids = node.child_list();
    if (kids.empty()) return fail("UNWIND missing expr");
    auto e = build_expression(kids[0], ctx);
    if (!e) return std::unexpected(std::move(e.error()));
    // The variable is checked after the expression has been built, so an error within the
    // expression is the one reported when both are wrong.
    if (kids.size() < 2) return fail("UNWIND missing variable");
    return ReadingClause::Unwind{std::move(*e), text_of(kids[1]), span_of(kids[1])};
}

// Serves a standalone CALL and one within a query alike. The name stands either directly under the
// node or inside an explicit invocation together with its arguments. Children of other kinds, a
// WHERE after YIELD among them, are passed over.
GV_NOINLINE BuildResult<ProcedureCall> build_call_clause(Pair node, BuildContext& ctx) {
    ProcedureCall call;
    for (Pair c : node.children()) {
        if (c.rule() == Rule::procedure_name) {
            call.procedure_name = text_of(c);  // called without an argument list
        } else if (c.rule() == Rule::explicit_procedure_invocation) {
            for (Pair p : c.children()) {
                if (p.rule() == Rule::procedure_name) {
                    call.procedure_name = text_of(p);
                } else if (p.rule() == Rule::expression) {
                    auto e = build_expression(p, ctx);
                    if (!e) return std::unexpected(std::move(e.error()));
                    call.args.push_back(std::move(*e));
                }
            }
        } else if (c.rule() == Rule::yield_items) {
            for (Pair y : c.children()) {
                if (y.rule() != Rule::yield_item) continue;
                YieldItem item;
                // For "field AS name" the field and the variable are separate children; for a
                // plain name the variable alone is set and `item.field` keeps its default.
                for (Pair part : y.children()) {
                    if (part.rule() == Rule::variable) {
                        item.variable = text_of(part);
                        item.variable_span = span_of(part);
                    } else if (part.rule() == Rule::procedure_result_field)
                        item.field = text_of(part);
                }
                call.yield_items.push_back(std::move(item));
            }
        }
    }
    return call;
}

GV_NOINLINE BuildResult<UpdatingClause> build_updating_clause(Pair node, BuildContext& ctx) {
    // FOREACH bodies recurse into this function, so the depth is checked on each entry and too
    // deep a nesting ends as an error.
    if (!ctx.stack_ok()) return fail(kQueryTooDeep);
    auto first = first_child(node);
    if (!first) return fail("Empty updating_clause");
    switch (first->rule()) {
        case Rule::foreach_clause: {
            auto kids = first->child_list();
            if (kids.empty()) return fail("FOREACH missing variable");
            UpdatingClause::Foreach f;
            f.variable = text_of(kids[0]);
            f.variable_span = span_of(kids[0]);
            if (kids.size() < 2) return fail("FOREACH missing list expression");
            auto list = build_expression(kids[1], ctx);
            if (!list) return std::unexpected(std::move(list.error()));
            f.list = std::move(*list);
            // The body starts at the third child, after the variable and the list. Each clause in
            // it is built by this same function, which is how a FOREACH within a FOREACH works.
            for (std::size_t i = 2; i < kids.size(); ++i) {
                if (kids[i].rule() != Rule::updating_clause) continue;
                auto u = build_updating_clause(kids[i], ctx);
                if (!u) return std::unexpected(std::move(u.error()));
                f.clauses.push_back(std::move(*u));
            }
            if (f.clauses.empty()) return fail("FOREACH body is empty");
            return UpdatingClause{std::move(f)};
        }
        case Rule::create_clause:
        case Rule::insert_clause: {  // INSERT: CREATE in the GQL spelling
            auto p = first_child(*first);
            if (!p) return fail("CREATE missing pattern");
            auto pattern = build_pattern(*p, ctx);
            if (!pattern) return std::unexpected(std::move(pattern.error()));
            return UpdatingClause{UpdatingClause::Create{std::move(*pattern)}};
        }
        case Rule::merge_clause: {
            auto m = build_merge_clause(*first, ctx);
            if (!m) return std::unexpected(std::move(m.error()));
            return UpdatingClause{std::move(*m)};
        }
        case Rule::set_clause: {
            auto items = build_set_clause(*first, ctx);
            if (!items) return std::unexpected(std::move(items.error()));
            return UpdatingClause{UpdatingClause::Set{std::move(*items)}};
        }
        case Rule::remove_clause: {
            UpdatingClause::Remove r;
            for (Pair c : first->children()) {
                if (c.rule() != Rule::remove_item) continue;
                auto item = build_remove_item(c, ctx);
                if (!item) return std::unexpected(std::move(item.error()));
                r.items.push_back(std::move(*item));
            }
            return UpdatingClause{std::move(r)};
        }
        case Rule::delete_clause: {
            UpdatingClause::Delete d;
            // DETACH has no node of its own and is recognised by how the text of the clause
            // begins.
            d.detach = starts_with_keyword(first->text(), Keyword::kw_DETACH);
            for (Pair c : first->children()) {
                auto e = build_expression(c, ctx);
                if (!e) return std::unexpected(std::move(e.error()));
                d.expressions.push_back(std::move(*e));
            }
            return UpdatingClause{std::move(d)};
        }
        default:
            return fail(std::string("Unknown updating clause: ") + std::string(rule_name(first->rule())));
    }
}

GV_NOINLINE BuildResult<UpdatingClause::Merge> build_merge_clause(Pair node, BuildContext& ctx) {
    UpdatingClause::Merge m;
    bool have_part = false;
    // The pattern is found in a pass of its own, so a MERGE without one fails before any ON action
    // is built. The first pattern part is used.
    for (Pair c : node.children()) {
        if (c.rule() == Rule::pattern_part && !have_part) {
            auto part = build_pattern_part(c, ctx);
            if (!part) return std::unexpected(std::move(part.error()));
            m.pattern_part = std::move(*part);
            have_part = true;
        }
    }
    if (!have_part) return fail("MERGE missing pattern_part");
    for (Pair c : node.children()) {
        if (c.rule() != Rule::on_match_or_create) continue;
        AstList<SetItem> items;
        for (Pair s : c.children()) {
            if (s.rule() != Rule::set_clause) continue;
            auto built = build_set_clause(s, ctx);
            if (!built) return std::unexpected(std::move(built.error()));
            for (SetItem& item : *built) items.push_back(std::move(item));
        }
        // ON [MATCH | CREATE]: the word after ON decides the kind.
        std::string_view text = c.text();
        // In "ON MATCH SET n.x = 1" the word at 3 is MATCH, so the items go to `on_match`; any
        // other word puts them in `on_create`. Each ON adds one list, so repeated ON MATCH actions
        // stay apart in their written order.
        const std::size_t pos = skip_trivia(text, std::min(past_keyword(0, Keyword::kw_ON), text.size()));
        if (starts_with_keyword(text.substr(pos), Keyword::kw_MATCH))
            m.on_match.push_back(std::move(items));
        else
            m.on_create.push_back(std::move(items));
    }
    return m;
}

// Tells four forms apart: n += map, n.x = value, n:Label and n = map. The first child and the
// operator decide, and += has to be tested first because its children look the same as those of n
// = map.
GV_NOINLINE BuildResult<AstList<SetItem>> build_set_clause(Pair node, BuildContext& ctx) {
    AstList<SetItem> out;
    for (Pair item : node.children()) {
        if (item.rule() != Rule::set_item) continue;
        auto kids = item.child_list();
        // variable "+=" expression: the operator between the two children.
        if (kids.size() >= 2 && kids[0].rule() == Rule::variable && kids[1].rule() != Rule::node_labels) {
            std::string_view text = item.text();
            // The operator has no node, so it is read from the text after the variable. In "n +=
            // $p" the variable ends at 1 and the character at 2 is '+'; with '=' there the item
            // falls through to the replacing form.
            std::size_t pos = skip_trivia(text, kids[0].end() - item.start());
            if (pos < text.size() && text[pos] == '+') {
                auto v = build_expression(kids[1], ctx);
                if (!v) return std::unexpected(std::move(v.error()));
                out.push_back(SetItem{SetItem::MergeProperties{text_of(kids[0]), std::move(*v), span_of(kids[0])}});
                continue;
            }
        }
        if (kids.size() < 2) return fail("Invalid SET item");
        if (kids[0].rule() == Rule::property_expression) {
            auto prop = build_property_expression(kids[0], ctx);
            if (!prop) return std::unexpected(std::move(prop.error()));
            auto v = build_expression(kids[1], ctx);
            if (!v) return std::unexpected(std::move(v.error()));
            out.push_back(SetItem{SetItem::Property{std::move(*prop), std::move(*v)}});
        } else if (kids[0].rule() == Rule::variable) {
            if (kids[1].rule() == Rule::node_labels) {
                SetItem::Labels labels{text_of(kids[0]), {}, span_of(kids[0]), {}};
                leaf_names(kids[1], Rule::label_name, labels.labels, labels.label_spans);
                out.push_back(SetItem{std::move(labels)});
            } else {
                auto v = build_expression(kids[1], ctx);
                if (!v) return std::unexpected(std::move(v.error()));
                out.push_back(SetItem{SetItem::ReplaceProperties{text_of(kids[0]), std::move(*v), span_of(kids[0])}});
            }
        } else {
            return fail("Unknown SET item");
        }
    }
    return out;
}

GV_NOINLINE BuildResult<Pattern> build_pattern(Pair node, BuildContext& ctx) {
    Pattern out;
    for (Pair c : node.children()) {
        auto part = build_pattern_part(c, ctx);
        if (!part) return std::unexpected(std::move(part.error()));
        out.push_back(std::move(*part));
    }
    return out;
}

// A part is an element with an optional name for the path, as in p = (a)-->(b). An element is
// required, since the checks have nothing to work on without one.
GV_NOINLINE BuildResult<PatternPart> build_pattern_part(Pair node, BuildContext& ctx) {
    PatternPart out;
    bool have_element = false;
    for (Pair c : node.children()) {
        if (c.rule() == Rule::variable) {
            out.variable = text_of(c);
            out.variable_span = span_of(c);
        } else if (c.rule() == Rule::pattern_element) {
            auto e = build_pattern_element(c, ctx);
            if (!e) return std::unexpected(std::move(e.error()));
            out.element = std::move(*e);
            have_element = true;
        }
    }
    if (!have_element) return fail("Pattern part missing element");
    return out;
}

// A WHERE written inside a pattern, handed to the clause that holds it.
GV_NOINLINE std::optional<CypherError> add_inline_where(Pair where, BuildContext& ctx) {
    // The predicate is queued in the context rather than kept in the node, because node and
    // relationship patterns have no field for it here. build_match_clause takes it from there once
    // the whole pattern is built.
    auto w = build_where(where, ctx, "Empty WHERE");
    if (!w) return std::move(w.error());
    ctx.add_inline(std::move(*w));
    return std::nullopt;
}

// A chain that may hold quantified paths, (a) ((x)-[:R]->(y)){1,3} (b): each
// path's own chain is spliced into the outer one, joined to the node before
// it by a relationship of any type (the repetitions between them), so that
// the checks see every node and relationship written. A path's WHERE joins
// the clause's WHERE.
GV_NOINLINE BuildResult<PatternElement> build_quantified_element(Pair holder, BuildContext& ctx) {
    // For (a) ((x)-[:R]->(y)){1,3} (b) the start is a, and the chain holds an empty relationship
    // to x, R to y and an empty relationship to b. Ordinary chains without any quantified path are
    // built by the same loop.
    std::optional<PatternElement> out;
    // A relationship is held back until its right-hand node arrives, since a step of the chain
    // stores the two together. It is reset after use so that a later node does not pick it up
    // again.
    std::optional<Pair> rel_node;
    for (Pair k : holder.children()) {
        if (k.rule() == Rule::relationship_pattern) {
            rel_node = k;
        } else if (k.rule() == Rule::node_pattern) {
            std::optional<RelationshipPattern> rel;
            if (rel_node) {
                auto r = build_relationship_pattern(*rel_node, ctx);
                if (!r) return std::unexpected(std::move(r.error()));
                rel = std::move(*r);
                rel_node.reset();
            }
            auto n = build_node_pattern(k, ctx);
            if (!n) return std::unexpected(std::move(n.error()));
            if (!out)
                out = PatternElement{std::move(*n), {}};
            else
                out->chain.push_back(PatternStep{rel ? std::move(*rel) : RelationshipPattern{}, std::move(*n)});
        } else if (k.rule() == Rule::parenthesized_path) {
            std::optional<PatternElement> inner;
            for (Pair c : k.children()) {
                if (c.rule() == Rule::pattern_part) {
                    auto part = build_pattern_part(c, ctx);
                    if (!part) return std::unexpected(std::move(part.error()));
                    // The element alone is kept from the inner part; a path variable written
                    // inside the parentheses is not carried over.
                    inner = std::move(part->element);
                } else if (c.rule() == Rule::where_clause) {
                    if (auto err = add_inline_where(c, ctx)) return std::unexpected(std::move(*err));
                }
            }
            if (!inner) return fail("Quantified path missing pattern");
            if (!out) {
                // A quantified path at the very start has no node before it to be joined to, so
                // its own chain becomes the beginning of the result.
                out = std::move(*inner);
            } else {
                out->chain.push_back(PatternStep{RelationshipPattern{}, std::move(inner->start)});
                for (PatternStep& step : inner->chain) out->chain.push_back(std::move(step));
            }
        }
    }
    if (!out) return fail("Pattern element missing node");
    return std::move(*out);
}

// Looks through a shortestPath call to the chain within it, then chooses a builder. The element
// stores no mark of the call, so the two spellings give the same chain here.
GV_NOINLINE BuildResult<PatternElement> build_pattern_element(Pair node, BuildContext& ctx) {
    auto first = first_child(node);
    if (!first) return fail("Pattern element missing node");
    Pair holder = node;
    if (first->rule() == Rule::shortest_path_call) {
        holder = *first;
        first = first_child(holder);
        if (!first) return fail("shortestPath missing node");
    }
    // A single plain node is built directly below; more than one child, or a parenthesized path in
    // front, needs the chain loop.
    if (first->rule() == Rule::parenthesized_path || holder.child_list().size() > 1) return build_quantified_element(holder, ctx);
    auto start = build_node_pattern(*first, ctx);
    if (!start) return std::unexpected(std::move(start.error()));
    return PatternElement{std::move(*start), {}};
}

GV_NOINLINE BuildResult<NodePattern> build_node_pattern(Pair node, BuildContext& ctx) {
    NodePattern out;
    for (Pair c : node.children()) {
        switch (c.rule()) {
            case Rule::variable:
                out.variable = text_of(c);
                out.variable_span = span_of(c);
                break;
            case Rule::node_labels:
                // Plain labels such as :A:B are a flat list, while a label expression is a tree
                // and needs the recursive collect_labels. Both fill the label texts and spans in
                // step.
                leaf_names(c, Rule::label_name, out.labels, out.label_spans);
                break;
            case Rule::label_expression:
                collect_labels(c, out.labels, out.label_spans);
                break;
            case Rule::properties: {
                auto p = build_properties(c, ctx);
                if (!p) return std::unexpected(std::move(p.error()));
                out.properties = std::move(*p);
                break;
            }
            case Rule::where_clause:
                if (auto err = add_inline_where(c, ctx)) return std::unexpected(std::move(*err));
                break;
            default:
                break;
        }
    }
    return out;
}

GV_NOINLINE BuildResult<RelationshipPattern> build_relationship_pattern(Pair node, BuildContext& ctx) {
    RelationshipPattern out;
    // Direction and arrow spans come first and from the text of the whole node, since the dashes
    // have no children of their own. The loop then fills in what stands between the brackets.
    set_arrow_spans(node, out);
    for (Pair c : node.children()) {
        switch (c.rule()) {
            case Rule::variable:
                out.variable = text_of(c);
                out.variable_span = span_of(c);
                break;
            case Rule::rel_types:
                leaf_names(c, Rule::rel_type_name, out.rel_types, out.rel_type_spans);
                break;
            case Rule::label_expression:
                collect_labels(c, out.rel_types, out.rel_type_spans);
                break;
            case Rule::where_clause:
                if (auto err = add_inline_where(c, ctx)) return std::unexpected(std::move(*err));
                break;
            case Rule::properties: {
                auto p = build_properties(c, ctx);
                if (!p) return std::unexpected(std::move(p.error()));
                out.properties = std::move(*p);
                break;
            }
            case Rule::range_literal:
                // A range such as *1..3 and a quantifier such as {1,3} end up in the same field.
                // With neither written, var_length keeps its default.
                out.var_length = build_range(c);
                break;
            case Rule::path_quantifier:
                out.var_length = build_path_quantifier(c);
                break;
            default:
                break;
        }
    }
    return out;
}

GV_NOINLINE BuildResult<MapOrParam> build_properties(Pair node, BuildContext& ctx) {
    auto first = first_child(node);
    if (!first) return fail("Empty properties");
    if (first->rule() == Rule::map_literal) {
        auto m = build_map_literal(*first, ctx);
        if (!m) return std::unexpected(std::move(m.error()));
        return MapOrParam{MapOrParam::Map{std::move(*m)}};
    }
    if (first->rule() == Rule::parameter) {
        // The parameter is stored under its bare name, so $props becomes props.
        std::string_view t = first->text();
        while (!t.empty() && t.front() == '$') t.remove_prefix(1);
        return MapOrParam{MapOrParam::Param{std::string(t)}};
    }
    return fail("Unknown properties type");
}

}  // namespace graphvet
