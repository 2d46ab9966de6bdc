/*
 * Parses a query and reports whether it is valid and which labels, relationship types and property
 * keys it names. query_info starts the walk at the root, and Collector descends through queries,
 * clauses, patterns and expressions by mutual recursion, since an expression can hold a pattern or
 * a whole subquery. What is found goes into three shared lists of views that borrow from the
 * parsed tree. Those views are sorted, stripped of repeats and copied into owned strings while the
 * tree is still alive.
 */
#include "parser/query_info.hpp"

#include <algorithm>
#include <string_view>
#include <variant>
#include <vector>

#include "parser/ast_walk.hpp"
#include "parser/parse.hpp"

namespace graphvet {

namespace {

// Walks a query tree and gathers the names it mentions in three lists (views
// of the tree; repeats are dropped at the end). Only the
// places a user reads as "what this query touches" are walked: patterns of
// MATCH, CREATE and MERGE, WHERE of MATCH, RETURN items, and the expressions
// below them. WITH clauses, SET/REMOVE/DELETE, ORDER BY, SKIP and LIMIT are not.
struct Collector {
    std::vector<std::string_view> labels;
    std::vector<std::string_view> rel_types;
    std::vector<std::string_view> properties;

    // The branches of a UNION feed the same lists, so a name used in two branches is reported
    // once.
    void collect_regular(const RegularQuery& q) {
        collect_single_query(q.first);
        for (const UnionPart& u : q.unions) collect_single_query(u.query);
    }

    void collect_single_query(const SingleQuery& q) {
        visit_each(q, Overloaded{
                          [&](const SinglePartQuery& single) {
                              collect_segment(single.reading_clauses, single.updating_clauses, single.return_clause);
                          },
                          [&](const MultiPartQuery& multi) {
                              for (const QueryPart& part : multi.parts) {
                                  // The part's closing WITH is left out, and std::nullopt says
                                  // there is no RETURN here. For MATCH (n:A) WITH n.x AS y RETURN
                                  // y the result is label A and no property: n.x sits in the WITH,
                                  // and y is a plain variable.
                                  collect_segment(part.reading_clauses, part.updating_clauses, std::nullopt);
                              }
                              collect_segment(multi.reading_clauses, multi.updating_clauses, multi.return_clause);
                          },
                      });
    }

    void collect_segment(const AstList<ReadingClause>& reading, const AstList<UpdatingClause>& updating,
                         const std::optional<ReturnClause>& ret) {
        for (const ReadingClause& clause : reading) collect_reading(clause);
        for (const UpdatingClause& clause : updating) collect_updating(clause);
        // A query may end in an updating clause without any RETURN, so the clause is optional even
        // for the last segment.
        if (ret) {
            for (const ReturnItem& item : ret->items) collect_expr(item.expression);
        }
    }

    void collect_reading(const ReadingClause& clause) {
        // The empty lambdas are deliberate cases: UNWIND, CALL of a procedure and LOAD CSV add no
        // names, even from expressions inside them. A CALL subquery is walked as a full query,
        // with its own unions.
        visit_each(clause, Overloaded{
                               [&](const ReadingClause::Match& m) {
                                   collect_pattern(m.pattern);
                                   if (m.where_expr) collect_expr(*m.where_expr);
                               },
                               [&](const ReadingClause::CallSubquery& sub) { collect_regular(*sub.query); },
                               [](const ReadingClause::Unwind&) {},
                               [](const ReadingClause::Call&) {},
                               [](const ReadingClause::LoadCsv&) {},
                           });
    }

    void collect_updating(const UpdatingClause& clause) {
        visit_each(clause, Overloaded{
                               [&](const UpdatingClause::Create& c) { collect_pattern(c.pattern); },
                               [&](const UpdatingClause::Merge& m) { collect_element(m.pattern_part.element); },
                               [](const UpdatingClause::Set&) {},
                               [](const UpdatingClause::Remove&) {},
                               [](const UpdatingClause::Delete&) {},
                               [](const UpdatingClause::Foreach&) {},
                           });
    }

    void collect_pattern(const Pattern& parts) {
        for (const PatternPart& part : parts) collect_element(part.element);
    }

    // A path is a start node plus steps, each a relationship and the node it leads to.
    // (a:A)-[:R]->(b:B) pushes A from the start, then R and B from its one step.
    void collect_element(const PatternElement& element) {
        collect_node(element.start);
        for (const PatternStep& step : element.chain) {
            for (const AstString& t : step.relationship.rel_types) rel_types.push_back(t);
            collect_node(step.node);
        }
    }

    void collect_node(const NodePattern& node) {
        for (const AstString& l : node.labels) labels.push_back(l);
        collect_node_props(node);
    }

    // Of the names inside an inline property value only the property keys
    // count; labels and types found there are dropped.
    void collect_node_props(const NodePattern& node) {
        if (!node.properties) return;
        const auto* map = node.properties->get_if<MapOrParam::Map>();
        // Properties given as a parameter, as in (n $props), show no keys in the query text, so
        // there is nothing to record.
        if (!map) return;
        for (const MapEntry& entry : map->entries) {
            properties.push_back(entry.key);
            Collector inner;
            // The inner collector borrows the keys gathered so far and appends to them, while its
            // own labels and types vanish with it. Until the swap back, the outer list is empty,
            // so nothing may be pushed to it in between. For {a: m.b}, a is pushed first, then b
            // through the inner collector.
            inner.properties.swap(properties);
            inner.collect_expr(entry.value);
            properties.swap(inner.properties);
        }
    }

    // Passing the collector itself as the visitor makes the overloads below the cases; they call
    // back here for each child, so the recursion is as deep as the expression is nested.
    void collect_expr(const Expr& e) { visit_each(e, *this); }

    // One overload per kind of expression.
    void operator()(const Expr::Integer&) {}
    void operator()(const Expr::Float&) {}
    void operator()(const Expr::String&) {}
    void operator()(const Expr::Boolean&) {}
    void operator()(const Expr::Null&) {}
    void operator()(const Expr::Variable&) {}
    void operator()(const Expr::Parameter&) {}
    void operator()(const Expr::CountStar&) {}

    // A chain is unwound from its outer end: n.a.b pushes b, then a, and stops at the variable n.
    void operator()(const Expr::Property& p) {
        properties.push_back(p.key);
        collect_expr(*p.target);
    }
    void operator()(const Expr::List& l) {
        for (const Expr& item : l.items) collect_expr(item);
    }
    // The keys of a map literal are not graph properties, so only the values are walked, unlike
    // the inline map of a node, whose keys count.
    void operator()(const Expr::Map& m) {
        for (const MapEntry& entry : m.entries) collect_expr(entry.value);
    }
    void operator()(const Expr::Subscript& s) {
        collect_expr(*s.target);
        collect_expr(*s.index);
    }
    void operator()(const Expr::Slice& s) {
        collect_expr(*s.target);
        // The first star opens the optional, the second the box holding the expression; a missing
        // bound, as in list[1..], is skipped.
        if (s.start) collect_expr(**s.start);
        if (s.end) collect_expr(**s.end);
    }
    template <BinaryOp Op>
    void operator()(const BinaryExpr<Op>& b) {
        collect_expr(*b.left);
        collect_expr(*b.right);
    }
    template <UnaryOp Op>
    void operator()(const UnaryExpr<Op>& u) {
        collect_expr(*u.operand);
    }
    // The function's name is not recorded, only what its arguments mention.
    void operator()(const Expr::FunctionCall& f) {
        for (const Expr& arg : f.args) collect_expr(arg);
    }
    void operator()(const Expr::Case& c) {
        if (c.subject) collect_expr(**c.subject);
        for (const CaseAlternative& alt : c.alternatives) {
            collect_expr(alt.when);
            collect_expr(alt.then);
        }
        if (c.else_expr) collect_expr(**c.else_expr);
    }
    void operator()(const Expr::ListComprehension& c) {
        collect_expr(*c.list);
        if (c.predicate) collect_expr(**c.predicate);
        if (c.projection) collect_expr(**c.projection);
    }
    template <QuantifierKind K>
    void operator()(const QuantifierExpr<K>& q) {
        collect_expr(*q.list);
        if (q.predicate) collect_expr(**q.predicate);
    }
    void operator()(const Expr::Reduce& r) {
        collect_expr(*r.init);
        collect_expr(*r.list);
        collect_expr(*r.expression);
    }
    void operator()(const Expr::ShortestPath& s) { collect_element(*s.pattern); }
    void operator()(const Expr::PatternComprehension& p) {
        collect_element(*p.pattern);
        if (p.predicate) collect_expr(**p.predicate);
        collect_expr(*p.projection);
    }
    // EXISTS holds either a bare pattern or a full query, and each goes to its own walker.
    void operator()(const Expr::Exists& e) {
        if (const auto* pattern = e.subquery->get_if<Pattern>()) {
            collect_pattern(*pattern);
        } else if (const auto* query = e.subquery->get_if<Box<RegularQuery>>()) {
            collect_regular(**query);
        }
    }
    void operator()(const Expr::CountSubquery& c) { collect_regular(*c.query); }
    void operator()(const Expr::CollectSubquery& c) { collect_regular(*c.query); }
    void operator()(const Expr::MapProjection& m) {
        for (const MapProjectionItem& item : m.items) {
            // An item such as .name in n {.name, total: m.x} records name; for the entry only the
            // value counts, giving x but not total.
            if (const auto* p = item.get_if<MapProjectionItem::Property>()) properties.push_back(p->key);
            if (const auto* e = item.get_if<MapProjectionItem::Entry>()) collect_expr(e->entry.value);
        }
    }
    void operator()(const Expr::TypeCheck& c) { collect_expr(*c.target); }
    // A test such as n:A:B in a WHERE counts as a use of both labels.
    void operator()(const Expr::LabelCheck& c) {
        collect_expr(*c.target);
        for (const AstString& label : c.labels) labels.push_back(label);
    }
};

// Each name once, ordered by bytes as sort_names orders them.
std::vector<std::string> sorted(std::vector<std::string_view>& names) {
    // std::unique removes only neighbouring equals, so the sort must come first: B, A, B becomes
    // A, B, B and then A, B. The caller's list is reordered in place, and only the survivors are
    // copied into strings.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return {names.begin(), names.end()};
}

}  // namespace

// On a parse failure the result carries one error and empty lists. A tree whose root is not a
// RegularQuery is still valid, but its lists stay empty.
QueryInfo query_info(std::string_view query, Dialect dialect) {
    QueryInfo info;
    auto parsed = parse(query, dialect);
    if (!parsed) {
        info.errors.push_back(parsed.error().display());
        return info;
    }
    info.is_valid = true;
    if (const auto* regular = parsed->get_if<RegularQuery>()) {
        Collector c;
        c.collect_regular(*regular);
        info.labels_used = sorted(c.labels);
        info.rel_types_used = sorted(c.rel_types);
        info.properties_used = sorted(c.properties);
    }
    return info;
}

}  // namespace graphvet
