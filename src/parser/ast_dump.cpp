// One overload per node type, dispatched with std::visit: a kind without its
// overload fails to compile.
#include "parser/ast_dump.hpp"

#include <cstdio>
#include <variant>

namespace graphvet {

namespace {

// Turns a syntax tree into one line of text that shows structure, names, values and source spans,
// for comparison or reading. dump_tree starts at the root, and each overload appends its node's
// label and fields to the shared string out, recursing into children in a fixed order. Tagged
// unions are visited with the Dumper itself passed by reference, so nested calls keep appending to
// the same string. Absent fields leave a mark instead of being skipped, which keeps the later ones
// in place. Recursion goes as deep as the tree is nested.
class Dumper {
public:
    // Only ever appended to during the walk. It is public so that dump_tree can move the finished
    // text out.
    std::string out;

    // ---- leaves ----
    void text(std::string_view s) {
        // The text is copied raw between the quotes: a quote or line break inside s is not escaped
        // and appears as it is.
        out += '"';
        out += s;
        out += '"';
    }
    // Writes start 7 and end 12 as @7-12, with no space after it; callers that need a separator
    // add their own.
    void span(SourceSpan s) {
        out += '@';
        out += std::to_string(s.start);
        out += '-';
        out += std::to_string(s.end);
    }
    void name(std::string_view s, SourceSpan sp) {
        text(s);
        span(sp);
    }
    // A label Person with span 3 to 9 gives ["Person"@3-9 ]#1. The number after # is the length of
    // the span list, not of the name list, so a parallel list that is too short or too long shows
    // up in the text.
    void names(const AstList<AstString>& list, const AstList<SourceSpan>& spans) {
        out += '[';
        for (std::size_t i = 0; i < list.size(); ++i) {
            text(list[i]);
            // The bound check keeps a span list shorter than the names from being read past its
            // end; such a name is written without a span.
            if (i < spans.size()) span(spans[i]);
            out += ' ';
        }
        out += "]#" + std::to_string(spans.size());
    }
    void flag(const char* label, bool b) {
        out += label;
        out += b ? "+ " : "- ";
    }
    void open(const char* label) {
        out += label;
        out += '(';
    }
    void close() { out += ") "; }
    // Writes an underscore for an absent value, so that a query with only SKIP and one with only
    // LIMIT give different text. A present value needs an overload for T itself, including when T
    // is a list.
    template <class T>
    void opt(const std::optional<T>& v) {
        if (!v) {
            out += "_ ";
            return;
        }
        (*this)(*v);
    }
    // Adds only the brackets; the elements bring their own separators. An empty list still prints
    // as [], which differs from the underscore of an absent optional.
    template <class T>
    void list(const AstList<T>& v) {
        out += '[';
        for (const T& x : v) (*this)(x);
        out += "] ";
    }
    void opt_name(const std::optional<AstString>& v, SourceSpan sp) {
        if (v) text(*v);
        else out += '_';
        // The span is written even when the name is absent, so a span wrongly left on an unnamed
        // element is visible.
        span(sp);
        out += ' ';
    }
    // Keeps an absent bound apart from a bound of 0: the first prints as an underscore, the second
    // as 0.
    void opt_int(const std::optional<std::int64_t>& v) {
        out += v ? std::to_string(*v) : std::string("_");
        out += ' ';
    }

    // Follows the pointer and adds nothing to the text, so where the tree uses a Box does not
    // affect the dump. The Box must still hold its object: a moved-from one has a null pointer.
    template <class T>
    void operator()(const Box<T>& b) { (*this)(*b); }

    // ---- expressions ----
    void operator()(const Expr& e) { std::visit(*this, e.node); }
    // Out-of-range literals are stored as 0, so the span is what tells them from a written 0.
    void operator()(const Expr::Integer& x) {
        out += "int " + std::to_string(x.value) + ' ';
        span(x.span);
    }
    void operator()(const Expr::Float& x) {
        // The %a format writes the double in hexadecimal, which is exact, so two different finite
        // values never round to the same text; 1.5 usually prints as 0x1.8p+0. The longest result
        // for a 64-bit double is about half the buffer.
        char buf[64];
        std::snprintf(buf, sizeof buf, "float %a ", x.value);
        out += buf;
    }
    void operator()(const Expr::String& x) {
        out += "str ";
        text(x.value);
        out += ' ';
    }
    void operator()(const Expr::Boolean& x) { out += x.value ? "true " : "false "; }
    void operator()(const Expr::Null&) { out += "null "; }
    void operator()(const Expr::List& x) {
        open("list");
        list(x.items);
        close();
    }
    void operator()(const Expr::Map& x) {
        open("map");
        list(x.entries);
        close();
    }
    void operator()(const Expr::Variable& x) {
        out += "var ";
        name(x.name, x.span);
        out += ' ';
    }
    void operator()(const Expr::Property& x) {
        open("prop");
        (*this)(x.target);
        name(x.key, x.key_span);
        close();
    }
    void operator()(const Expr::Subscript& x) {
        open("sub");
        (*this)(x.target);
        (*this)(x.index);
        close();
    }
    // Both bounds are always written, so xs[..3] has an underscore before its 3 and xs[3..] has
    // one after it.
    void operator()(const Expr::Slice& x) {
        open("slice");
        (*this)(x.target);
        opt(x.start);
        opt(x.end);
        close();
    }
    void operator()(const Expr::Parameter& x) {
        out += "param ";
        text(x.name);
        out += ' ';
    }
    // One template covers every two-operand operator. The operator prints as its position in
    // BinaryOp, for example 0 for Or, 3 for Eq and 14 for Add, so inserting or reordering
    // enumerators changes the dump of unchanged queries.
    template <BinaryOp Op>
    void operator()(const BinaryExpr<Op>& x) {
        open("bin");
        out += std::to_string(static_cast<int>(Op)) + ' ';
        (*this)(x.left);
        (*this)(x.right);
        close();
    }
    // Numbers come from UnaryOp and overlap those of BinaryOp: 1 is IsNull here but Xor there. The
    // labels un and bin keep them apart.
    template <UnaryOp Op>
    void operator()(const UnaryExpr<Op>& x) {
        open("un");
        out += std::to_string(static_cast<int>(Op)) + ' ';
        (*this)(x.operand);
        close();
    }
    // K is printed by its position in QuantifierKind: 0 all, 1 any, 2 none, 3 single.
    template <QuantifierKind K>
    void operator()(const QuantifierExpr<K>& x) {
        open("quant");
        out += std::to_string(static_cast<int>(K)) + ' ';
        name(x.variable, x.variable_span);
        (*this)(x.list);
        opt(x.predicate);
        close();
    }
    void operator()(const Expr::FunctionCall& x) {
        open("call");
        name(x.name, x.name_span);
        // The label starts with a space because name() ends right after the span; the result reads
        // like "count"@7-12 distinct+.
        flag(" distinct", x.distinct);
        list(x.args);
        close();
    }
    void operator()(const Expr::CountStar&) { out += "count(*) "; }
    void operator()(const Expr::Case& x) {
        open("case");
        // A searched CASE has no subject and so starts with an underscore, which keeps it distinct
        // from the form that compares a subject.
        opt(x.subject);
        list(x.alternatives);
        opt(x.else_expr);
        close();
    }
    void operator()(const Expr::ListComprehension& x) {
        open("listcomp");
        name(x.variable, x.variable_span);
        (*this)(x.list);
        opt(x.predicate);
        opt(x.projection);
        close();
    }
    void operator()(const Expr::Reduce& x) {
        open("reduce");
        name(x.accumulator, x.accumulator_span);
        (*this)(x.init);
        name(x.variable, x.variable_span);
        (*this)(x.list);
        (*this)(x.expression);
        close();
    }
    void operator()(const Expr::ShortestPath& x) {
        open("shortest");
        flag("all", x.all);
        (*this)(x.pattern);
        close();
    }
    void operator()(const Expr::PatternComprehension& x) {
        open("patcomp");
        opt_name(x.variable, x.variable_span);
        (*this)(x.pattern);
        opt(x.predicate);
        (*this)(x.projection);
        close();
    }
    void operator()(const Expr::Exists& x) {
        // The label alone records pattern_expression, so a bare pattern and an EXISTS block with
        // the same content give different text.
        open(x.pattern_expression ? "exists pattern-expression" : "exists");
        (*this)(x.subquery);
        close();
    }
    void operator()(const Expr::CountSubquery& x) {
        open("countq");
        (*this)(x.query);
        close();
    }
    void operator()(const Expr::CollectSubquery& x) {
        open("collectq");
        (*this)(x.query);
        close();
    }
    void operator()(const Expr::LabelCheck& x) {
        open("labels");
        (*this)(x.target);
        names(x.labels, x.label_spans);
        close();
    }
    void operator()(const Expr::TypeCheck& x) {
        open("type");
        (*this)(x.target);
        text(x.type);
        flag(" not", x.negated);
        close();
    }
    void operator()(const Expr::MapProjection& x) {
        open("mapproj");
        name(x.variable, x.variable_span);
        list(x.items);
        close();
    }
    // Has no parentheses of its own: the key, a colon and the value follow each other, and the
    // value's overload supplies any closing separator.
    void operator()(const MapEntry& x) {
        name(x.key, x.key_span);
        out += ": ";
        (*this)(x.value);
    }
    void operator()(const MapProjectionItem& x) { std::visit(*this, x.node); }
    void operator()(const MapProjectionItem::AllProperties&) { out += ".* "; }
    void operator()(const MapProjectionItem::Property& x) {
        out += '.';
        name(x.key, x.key_span);
        out += ' ';
    }
    void operator()(const MapProjectionItem::Entry& x) { (*this)(x.entry); }
    void operator()(const MapProjectionItem::Variable& x) {
        out += "v ";
        name(x.name, x.span);
        out += ' ';
    }
    void operator()(const CaseAlternative& x) {
        open("when");
        (*this)(x.when);
        (*this)(x.then);
        close();
    }
    void operator()(const PropertyExpr& x) {
        open("propexpr");
        name(x.variable, x.variable_span);
        names(x.keys, x.key_spans);
        close();
    }

    // ---- patterns ----
    void operator()(const MapOrParam& x) { std::visit(*this, x.node); }
    void operator()(const MapOrParam::Map& x) {
        open("props");
        list(x.entries);
        close();
    }
    void operator()(const MapOrParam::Param& x) {
        // The tree stores the name without its dollar sign, so it is put back here; this also sets
        // a parameter apart from a literal map, which prints as props.
        out += "$";
        text(x.name);
        out += ' ';
    }
    // For (n:Person) with spans 1 to 2 and 3 to 9 the text is node("n"@1-2 ["Person"@3-9 ]#1_ ),
    // where the underscore stands for the missing properties.
    void operator()(const NodePattern& x) {
        open("node");
        opt_name(x.variable, x.variable_span);
        names(x.labels, x.label_spans);
        opt(x.properties);
        close();
    }
    // A minimum of 2 without a maximum gives len(2 _ ). With neither bound it is len(_ _ ), while
    // a relationship that has no VarLength at all prints a single underscore.
    void operator()(const VarLength& x) {
        open("len");
        opt_int(x.min);
        opt_int(x.max);
        close();
    }
    void operator()(const RelationshipPattern& x) {
        open("rel");
        opt_name(x.variable, x.variable_span);
        names(x.rel_types, x.rel_type_spans);
        opt(x.properties);
        opt(x.var_length);
        // The direction is its enum position: 0 outgoing, 1 incoming, 2 undirected. The two arrow
        // spans follow it directly, so a change in either position alters the dump too.
        out += "dir " + std::to_string(static_cast<int>(x.direction));
        span(x.left_arrow);
        span(x.right_arrow);
        close();
    }
    void operator()(const PatternStep& x) {
        (*this)(x.relationship);
        (*this)(x.node);
    }
    void operator()(const PatternElement& x) {
        open("element");
        (*this)(x.start);
        list(x.chain);
        close();
    }
    void operator()(const PatternPart& x) {
        // QueryPart uses the same label. The surroundings tell them apart: this one appears inside
        // a pattern or a merge, the other in the first list of a multi.
        open("part");
        opt_name(x.variable, x.variable_span);
        (*this)(x.element);
        close();
    }
    void operator()(const ExistsSubquery& x) { std::visit(*this, x.node); }
    // Pattern is an alias for a list of PatternPart, so this overload catches that list type
    // wherever it is visited or called directly, as in MATCH, CREATE and EXISTS.
    void operator()(const Pattern& x) {
        open("pattern");
        list(x);
        close();
    }

    // ---- clauses ----
    void operator()(const YieldItem& x) {
        open("yield");
        name(x.variable, x.variable_span);
        if (x.field) text(*x.field);
        close();
    }
    void operator()(const ProcedureCall& x) {
        open("proc");
        text(x.procedure_name);
        list(x.args);
        list(x.yield_items);
        close();
    }
    void operator()(const ReturnItem& x) {
        open("item");
        (*this)(x.expression);
        // Writes the alias as stored, not projected_name(), so a bare variable without AS shows an
        // underscore here.
        opt_name(x.alias, x.alias_span);
        close();
    }
    void operator()(const SortItem& x) {
        open("sort");
        (*this)(x.expression);
        flag("desc", x.descending);
        close();
    }
    // Shared by WITH and RETURN, which have these five fields under the same names. RETURN
    // DISTINCT * gives return(distinct+ [] _ _ _ ), the empty brackets standing for the star.
    template <class Clause>
    void body(const Clause& x) {
        flag("distinct", x.distinct);
        list(x.items);
        opt(x.order_by);
        opt(x.skip);
        opt(x.limit);
    }
    // Needed by opt() for order_by, which passes the whole list to the call operator rather than
    // to list().
    void operator()(const AstList<SortItem>& x) { list(x); }
    void operator()(const WithClause& x) {
        open("with");
        body(x);
        opt(x.where_expr);
        close();
    }
    void operator()(const ReturnClause& x) {
        open("return");
        body(x);
        close();
    }
    void operator()(const SetItem& x) { std::visit(*this, x.node); }
    void operator()(const SetItem::Property& x) {
        open("set.prop");
        (*this)(x.property);
        (*this)(x.value);
        close();
    }
    void operator()(const SetItem::ReplaceProperties& x) {
        open("set.replace");
        name(x.variable, x.variable_span);
        (*this)(x.value);
        close();
    }
    void operator()(const SetItem::MergeProperties& x) {
        open("set.merge");
        name(x.variable, x.variable_span);
        (*this)(x.value);
        close();
    }
    void operator()(const SetItem::Labels& x) {
        open("set.labels");
        name(x.variable, x.variable_span);
        names(x.labels, x.label_spans);
        close();
    }
    // Lets list() print the nested lists of a MERGE. The inner brackets keep one ON MATCH SET with
    // two items apart from two of them with one item each.
    void operator()(const AstList<SetItem>& x) { list(x); }
    void operator()(const RemoveItem& x) { std::visit(*this, x.node); }
    void operator()(const RemoveItem::Labels& x) {
        open("remove.labels");
        name(x.variable, x.variable_span);
        names(x.labels, x.label_spans);
        close();
    }
    void operator()(const RemoveItem::Property& x) {
        open("remove.prop");
        (*this)(x.property);
        close();
    }
    void operator()(const ReadingClause& x) { std::visit(*this, x.node); }
    void operator()(const ReadingClause::Match& x) {
        open("match");
        flag("optional", x.optional);
        flag("short", x.short_form);
        (*this)(x.pattern);
        opt(x.where_expr);
        close();
    }
    void operator()(const ReadingClause::Unwind& x) {
        open("unwind");
        (*this)(x.expression);
        name(x.variable, x.variable_span);
        close();
    }
    // Adds no wrapper, so a CALL clause prints the same proc(...) text as a standalone call; only
    // its place in the tree differs.
    void operator()(const ReadingClause::Call& x) { (*this)(x.call); }
    void operator()(const ReadingClause::CallSubquery& x) {
        open("callq");
        (*this)(x.query);
        close();
    }
    void operator()(const ReadingClause::LoadCsv& x) {
        open(x.headers ? "loadcsv_headers" : "loadcsv");
        (*this)(x.source);
        name(x.variable, x.variable_span);
        close();
    }
    void operator()(const UpdatingClause& x) { std::visit(*this, x.node); }
    void operator()(const UpdatingClause::Create& x) {
        open("create");
        (*this)(x.pattern);
        close();
    }
    void operator()(const UpdatingClause::Merge& x) {
        open("merge");
        (*this)(x.pattern_part);
        // Both lists are written in this order even when empty, so an action under ON MATCH cannot
        // be taken for one under ON CREATE.
        list(x.on_match);
        list(x.on_create);
        close();
    }
    void operator()(const UpdatingClause::Set& x) {
        open("set");
        list(x.items);
        close();
    }
    void operator()(const UpdatingClause::Remove& x) {
        open("remove");
        list(x.items);
        close();
    }
    void operator()(const UpdatingClause::Delete& x) {
        open("delete");
        flag("detach", x.detach);
        list(x.expressions);
        close();
    }
    void operator()(const UpdatingClause::Foreach& x) {
        open("foreach");
        name(x.variable, x.variable_span);
        (*this)(x.list);
        list(x.clauses);
        close();
    }

    // ---- queries ----
    void segment(const AstList<ReadingClause>& r, const AstList<UpdatingClause>& u) {
        // Reading clauses come first and both lists are always present; a query that only updates
        // starts with an empty pair of brackets.
        list(r);
        list(u);
    }
    void operator()(const SinglePartQuery& x) {
        open("single");
        segment(x.reading_clauses, x.updating_clauses);
        opt(x.return_clause);
        close();
    }
    void operator()(const QueryPart& x) {
        open("part");
        segment(x.reading_clauses, x.updating_clauses);
        (*this)(x.with_clause);
        close();
    }
    void operator()(const MultiPartQuery& x) {
        open("multi");
        list(x.parts);
        // These fields are the segment after the last WITH, printed after all the parts and thus
        // in the order of the query text.
        segment(x.reading_clauses, x.updating_clauses);
        opt(x.return_clause);
        close();
    }
    void operator()(const SingleQuery& x) { std::visit(*this, x.node); }
    void operator()(const UnionPart& x) {
        open("union");
        flag("all", x.all);
        (*this)(x.query);
        close();
    }
    void operator()(const RegularQuery& x) {
        open("query");
        (*this)(x.first);
        list(x.unions);
        close();
    }
    // The root adds no label, so the dump starts with query( for a regular query or proc( for a
    // standalone call. The arena is not mentioned, so a parsed tree and its copy dump alike.
    void operator()(const CypherQuery& x) { std::visit(*this, x.node); }
};

}  // namespace

std::string dump_tree(const CypherQuery& query) {
    Dumper d;
    d(query);
    // The explicit move is needed because out is a member of a local object: returning it by name
    // would copy the whole string.
    return std::move(d.out);
}

}  // namespace graphvet
