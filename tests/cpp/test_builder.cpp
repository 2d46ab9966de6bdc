// Tree building: parses whole queries and checks the shapes of the trees.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cmath>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "common/stack_scale.hpp"
#include "jsonl.hpp"
#include "parser/builder.hpp"
#include "parser/grammar.hpp"
#include "parser/parse.hpp"

namespace graphvet {
namespace {

// ---- A compact rendering of expressions, for table-driven checks ----------

std::string show(const Expr& e);

// Names of the tree joined into the rendering.
std::string operator+(std::string a, const AstString& b) { return a.append(b.view()); }
// Lets a string literal stand on the left of a tree name, as in ":" + r.rel_types[i]. It builds a
// std::string first and hands over to the overload above, so both forms append the same
// characters.
std::string operator+(const char* a, const AstString& b) { return std::string(a) + b; }

// Indexed by static_cast<int>(T::op), so the order must follow the numeric values of that enum.
// "And" sits at index 2 and "Add" at 14; an entry added or moved in one place only would shift the
// names, and checks of correct trees would fail.
constexpr const char* kBinaryNames[] = {"Or",  "Xor", "And",        "Eq",         "Neq",       "Lt",
                                        "Lte", "Gt",  "Gte",        "RegexMatch", "In",        "StartsWith",
                                        "EndsWith", "Contains", "Add", "Sub", "Mul", "Div", "Mod", "Pow"};
// Indexed by the operator value of the unary node, with the same need to keep the enum's order.
constexpr const char* kUnaryNames[] = {"Not", "IsNull", "IsNotNull", "Neg"};
// Indexed by T::kind of the quantifier nodes, again in enum order.
constexpr const char* kQuantNames[] = {"All", "Any", "None", "Single"};

// An absent child is written as "_" instead of being left out, so the position of the others stays
// readable: xs[..3] gives Slice(xs, _, 3) while xs[2 ..] gives Slice(xs, 2, _). The first
// dereference opens the optional, the second the Box.
std::string opt(const std::optional<Box<Expr>>& e) { return e ? show(**e) : "_"; }

// Joins the rendered items with ", ". An empty list gives an empty string, so the caller's
// brackets end up as "[]" or "()".
std::string list(const AstList<Expr>& items) {
    std::string out;
    // The separator goes before each item but the first, which avoids a trailing comma.
    for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + show(items[i]);
    return out;
}

// Renders only the variable and the labels, as in (b:B). Properties are left out, so (a {p: 1})
// and (a) look the same here; tests that care about properties read the node directly.
std::string show_node(const NodePattern& n) {
    std::string out = "(";
    // An anonymous node has no variable and contributes nothing, so () is rendered as "()".
    out += n.variable.value_or("");
    for (const auto& l : n.labels) {
        out += ':';
        out += l;
    }
    return out + ")";
}

// Writes the start node, then one relationship and one node for each step of the chain. An element
// without steps is just its start node.
std::string show_element(const PatternElement& el) {
    std::string out = show_node(el.start);
    for (const PatternStep& step : el.chain) {
        const RelationshipPattern& r = step.relationship;
        std::string inner(r.variable.value_or(""));
        // The first type is introduced by ":" and later ones by "|", giving [r:A|B|C] whether or
        // not the query repeated the colon after a bar.
        for (std::size_t i = 0; i < r.rel_types.size(); ++i) inner += (i ? "|" : ":") + r.rel_types[i];
        // Only the presence of a range is shown. *1..3 and *2 both become "*", so the bounds have
        // to be checked on var_length itself.
        if (r.var_length) inner += "*";
        // Brackets are written even when the query had none, so "--" appears as "-[]-" and "-->"
        // as "-[]->". What is neither Incoming nor Outgoing falls through to the undirected form.
        out += r.direction == Direction::Incoming ? "<-[" + inner + "]-"
               : r.direction == Direction::Outgoing ? "-[" + inner + "]->"
                                                      : "-[" + inner + "]-";
        out += show_node(step.node);
    }
    return out;
}

// Turns an expression tree into a prefix notation in which nesting is explicit, so that one string
// comparison checks operator, operands and grouping together. It calls itself for child
// expressions and goes through list, opt and show_element for lists, optional children and
// patterns.
std::string show(const Expr& e) {
    // The branch is picked at compile time from the type held by the variant. Binary, unary and
    // quantifier nodes are recognised by their members instead of by name, so one branch serves a
    // whole family. A new expression type that fits no branch hits the static_assert at the end
    // and stops the build. A subscript is written "Sub[" with a bracket to keep it apart from the
    // subtraction "Sub(".
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, Expr::Integer>) return std::to_string(v.value);
            else if constexpr (std::is_same_v<T, Expr::Float>) return std::string("F") + std::to_string(v.value);
            else if constexpr (std::is_same_v<T, Expr::String>) return "'" + v.value + "'";
            else if constexpr (std::is_same_v<T, Expr::Boolean>) return v.value ? "true" : "false";
            else if constexpr (std::is_same_v<T, Expr::Null>) return "null";
            else if constexpr (std::is_same_v<T, Expr::List>) return std::string("[") + list(v.items) + "]";
            else if constexpr (std::is_same_v<T, Expr::Map>) {
                // Entries appear in stored order, which makes the handling of repeated keys
                // visible: {a: 1, b: 2, a: 3} is expected as {a: 3, b: 2}.
                std::string out = "{";
                for (std::size_t i = 0; i < v.entries.size(); ++i)
                    out += (i ? ", " : "") + v.entries[i].key + ": " + show(v.entries[i].value);
                return out + "}";
            } else if constexpr (std::is_same_v<T, Expr::Variable>) return v.name.str();
            else if constexpr (std::is_same_v<T, Expr::Property>) return "Prop(" + show(*v.target) + ", " + v.key + ")";
            else if constexpr (std::is_same_v<T, Expr::Subscript>) return "Sub[" + show(*v.target) + ", " + show(*v.index) + "]";
            else if constexpr (std::is_same_v<T, Expr::Slice>)
                return "Slice(" + show(*v.target) + ", " + opt(v.start) + ", " + opt(v.end) + ")";
            else if constexpr (std::is_same_v<T, Expr::Parameter>) return "$" + v.name;
            else if constexpr (requires { v.left; v.right; })
                return std::string(kBinaryNames[static_cast<int>(T::op)]) + "(" + show(*v.left) + ", " + show(*v.right) + ")";
            else if constexpr (requires { v.operand; })
                return std::string(kUnaryNames[static_cast<int>(T::op)]) + "(" + show(*v.operand) + ")";
            else if constexpr (std::is_same_v<T, Expr::FunctionCall>)
                return "Fn " + v.name + (v.distinct ? " DISTINCT" : "") + "(" + list(v.args) + ")";
            else if constexpr (std::is_same_v<T, Expr::CountStar>) return "CountStar";
            else if constexpr (std::is_same_v<T, Expr::Case>) {
                // The subject comes first and is "_" for a CASE without one, so CASE WHEN a THEN 1
                // ELSE 2 END reads Case(_; a => 1; else 2). A missing ELSE also shows as "_".
                std::string out = "Case(" + opt(v.subject);
                for (const auto& alt : v.alternatives) out += "; " + show(alt.when) + " => " + show(alt.then);
                return out + "; else " + opt(v.else_expr) + ")";
            } else if constexpr (std::is_same_v<T, Expr::ListComprehension>)
                return "ListComp(" + v.variable + ", " + show(*v.list) + ", " + opt(v.predicate) + ", " +
                       opt(v.projection) + ")";
            else if constexpr (requires { T::kind; })
                return std::string(kQuantNames[static_cast<int>(T::kind)]) + "(" + v.variable + ", " + show(*v.list) +
                       ", " + opt(v.predicate) + ")";
            else if constexpr (std::is_same_v<T, Expr::Reduce>)
                return "Reduce(" + v.accumulator + " = " + show(*v.init) + ", " + v.variable + " IN " + show(*v.list) +
                       " | " + show(*v.expression) + ")";
            else if constexpr (std::is_same_v<T, Expr::ShortestPath>)
                return std::string(v.all ? "AllShortest(" : "Shortest(") + show_element(*v.pattern) + ")";
            else if constexpr (std::is_same_v<T, Expr::PatternComprehension>)
                return "PatComp(" + show_element(*v.pattern) + ", " + opt(v.predicate) + ", " + show(*v.projection) + ")";
            else if constexpr (std::is_same_v<T, Expr::Exists>) {
                // The body of EXISTS is either a bare pattern or a full query, and only the
                // pattern is spelled out. The template keyword is needed because the type of v
                // depends on the lambda's parameter.
                if (const Pattern* p = v.subquery->template get_if<Pattern>()) {
                    std::string out = "Exists(";
                    // Only the elements of the parts are printed; a path variable on a part would
                    // not show.
                    for (std::size_t i = 0; i < p->size(); ++i) out += (i ? ", " : "") + show_element((*p)[i].element);
                    return out + ")";
                }
                return "Exists(query)";
            } else if constexpr (std::is_same_v<T, Expr::CountSubquery>) return "Count{...}";
            else if constexpr (std::is_same_v<T, Expr::CollectSubquery>) return "Collect{...}";
            else if constexpr (std::is_same_v<T, Expr::MapProjection>) return "MapProjection(" + v.variable + ")";
            else if constexpr (std::is_same_v<T, Expr::TypeCheck>)
                return std::string(v.negated ? "IsNotType(" : "IsType(") + show(*v.target) + ", " + v.type + ")";
            else if constexpr (std::is_same_v<T, Expr::LabelCheck>) {
                // Labels are appended after the target, each with its own colon, as in
                // HasLabels(n:A:B).
                std::string out = "HasLabels(" + show(*v.target);
                for (const AstString& l : v.labels) out += ":" + l;
                return out + ")";
            }
            else static_assert(sizeof(T) == 0, "show() names every kind of expression");
        },
        e.node);
}

// ---- Helpers ----------------------------------------------------------------

CypherQuery parse_ok(const std::string& q) {
    auto r = parse(q);
    // EXPECT is used because the ASSERT macros return without a value, which a function returning
    // a CypherQuery does not allow. The message is read only when there is no value.
    EXPECT_TRUE(r.has_value()) << q << "\n" << (r ? "" : r.error().message);
    // After a failed parse the caller still receives a query object, so the test can run on to its
    // own checks; the failure is already recorded.
    if (!r) return CypherQuery{RegularQuery{}};
    return std::move(*r);
}

// Returns a reference into q, so the query has to stay alive as long as the result is used. This
// is why the tests store the parsed query in a named variable before calling it.
const SinglePartQuery& single_part(const CypherQuery& q) {
    // Static, so that the fallback reference stays valid after the function returns. A query of
    // another shape then looks like one with no clauses.
    static const SinglePartQuery kEmpty;
    const RegularQuery* rq = q.get_if<RegularQuery>();
    if (!rq) return kEmpty;
    const SinglePartQuery* sp = rq->first.get_if<SinglePartQuery>();
    return sp ? *sp : kEmpty;
}

// The expression of the only RETURN item of "RETURN <expr>".
std::string return_expr(const std::string& expr) {
    // The query must be a local variable here, since the clause read below lives inside it until
    // show has made its string.
    CypherQuery q = parse_ok("RETURN " + expr);
    const SinglePartQuery& sp = single_part(q);
    // The marker matches no expected shape, so a missing clause or a wrong number of items appears
    // as an ordinary mismatch in the table. RETURN * would end here too, because its item list is
    // empty.
    if (!sp.return_clause || sp.return_clause->items.size() != 1) return "<no item>";
    return show(sp.return_clause->items[0].expression);
}

// Points into q, and is null when there is no reading clause or the first one is not a MATCH.
// Later clauses are not searched.
const ReadingClause::Match* first_match(const CypherQuery& q) {
    const SinglePartQuery& sp = single_part(q);
    if (sp.reading_clauses.empty()) return nullptr;
    return sp.reading_clauses[0].get_if<ReadingClause::Match>();
}

// ---- Expressions -------------------------------------------------------------

struct ExprCase {
    // The text placed after "RETURN ".
    const char* input;
    // The exact string that show must produce for it.
    const char* shape;
};

// Each row pins a rule that is easy to break. Left folding gives Sub(Sub(a, b), c) for a - b - c
// and applies to ^ as well. % binds tighter than * and /, so a * b % c is Mul(a, Mod(b, c)). IS
// NULL binds tighter than +, so a + b IS NULL is Add(a, IsNull(b)). Keywords are accepted in mixed
// case and with comments between their words.
TEST(BuilderExpr, ShapesOfOperatorsAndAtoms) {
    // An integer above 9223372036854775807 becomes 0. The minus sign is a separate Neg node
    // applied afterwards, so -9223372036854775808 gives Neg(0). Map keys are compared as written:
    // a and `a` are two keys, while a repeated a keeps its first place and takes the last value.
    // [x IN xs] is a comprehension, but [x IN [1, 2]] is a list holding one In expression.
    const ExprCase cases[] = {
        // Precedence and left folding.
        {"a - b - c", "Sub(Sub(a, b), c)"},
        {"a * b / c", "Div(Mul(a, b), c)"},
        {"a / b * c", "Mul(Div(a, b), c)"},
        {"a * b % c", "Mul(a, Mod(b, c))"},
        {"2 ^ 3 ^ 2", "Pow(Pow(2, 3), 2)"},
        {"a + b - c + d", "Add(Sub(Add(a, b), c), d)"},
        {"a /* minus? */ - b // c\n + c", "Add(Sub(a, b), c)"},
        {"a OR b AND c", "Or(a, And(b, c))"},
        {"a XOR b OR c", "Or(Xor(a, b), c)"},
        {"NOT NOT a = b", "Not(Not(Eq(a, b)))"},
        {"NOT a AND b", "And(Not(a), b)"},
        {"a = b = c", "Eq(Eq(a, b), c)"},
        {"a < b < c", "Lt(Lt(a, b), c)"},
        {"a <> b", "Neq(a, b)"},
        {"a <= b", "Lte(a, b)"},
        {"a >= b", "Gte(a, b)"},
        {"a > b", "Gt(a, b)"},
        {"n.name =~ 'A.*'", "RegexMatch(Prop(n, name), 'A.*')"},
        {"n.x IN [1, 2]", "In(Prop(n, x), [1, 2])"},
        {"n.x in $xs", "In(Prop(n, x), $xs)"},
        {"n.name STARTSWITH 'a'", "StartsWith(Prop(n, name), 'a')"},
        {"n.name starts /* c */ with 'a'", "StartsWith(Prop(n, name), 'a')"},
        {"n.name ENDS WITH 'a'", "EndsWith(Prop(n, name), 'a')"},
        {"n.x CONTAINS 'a'", "Contains(Prop(n, x), 'a')"},
        {"a + b IS NULL", "Add(a, IsNull(b))"},
        {"NOT x IS NULL", "Not(IsNull(x))"},
        {"x IS NOT NULL", "IsNotNull(x)"},
        {"x is   not\nnull", "IsNotNull(x)"},
        {"-x.age", "Neg(Prop(x, age))"},
        {"-(-1)", "Neg(Neg(1))"},
        {"- 1", "Neg(1)"},
        // Postfix operators.
        {"xs[0]", "Sub[xs, 0]"},
        {"xs[1 .. 3]", "Slice(xs, 1, 3)"},
        {"xs[..3]", "Slice(xs, _, 3)"},
        {"xs[2 ..]", "Slice(xs, 2, _)"},
        {"xs[ /* c */ 2 ..]", "Slice(xs, 2, _)"},
        {"xs[..]", "Slice(xs, _, _)"},
        {"n.a.b", "Prop(Prop(n, a), b)"},
        {"n.`first name`", "Prop(n, `first name`)"},
        // Literals.
        {"42", "42"},
        {"0x1F", "31"},
        {"0o17", "15"},
        {"9223372036854775807", "9223372036854775807"},
        {"9223372036854775808", "0"},
        {"-9223372036854775808", "Neg(0)"},
        {"0x8000000000000000", "0"},
        {"'it'", "'it'"},
        {"\"\"", "''"},
        {"'a\\n'", "'a\\n'"},
        {"true", "true"},
        {"FALSE", "false"},
        {"NuLL", "null"},
        {"[]", "[]"},
        {"{}", "{}"},
        {"{a: 1, b: 2, a: 3}", "{a: 3, b: 2}"},
        {"{a: 1, `a`: 2}", "{a: 1, `a`: 2}"},
        {"$0", "$0"},
        {"$name", "$name"},
        {"`my var`", "`my var`"},
        // Function calls.
        {"count(*)", "CountStar"},
        {"count ( * )", "CountStar"},
        {"count(n)", "Fn count(n)"},
        {"count(DISTINCT n)", "Fn count DISTINCT(n)"},
        {"count( distinct n)", "Fn count DISTINCT(n)"},
        {"count(distinctValue)", "Fn count DISTINCT(Value)"},
        {"util.coll.sum(xs, 1)", "Fn util.coll.sum(xs, 1)"},
        {"toUpper /* c */ (x)", "Fn toUpper(x)"},
        {"exists(n.name)", "Fn exists(Prop(n, name))"},
        // CASE: roles come from the keyword before each expression.
        {"CASE WHEN a THEN 1 ELSE 2 END", "Case(_; a => 1; else 2)"},
        {"CASE x WHEN 1 THEN 'a' END", "Case(x; 1 => 'a'; else _)"},
        {"case x when 1 then 'a' when 2 then 'b' else 'c' end", "Case(x; 1 => 'a'; 2 => 'b'; else 'c')"},
        {"CASE /* c */ WHEN a THEN b END", "Case(_; a => b; else _)"},
        {"CASE WHENx WHEN 1 THEN 2 END", "Case(WHENx; 1 => 2; else _)"},
        // Comprehensions and quantifiers.
        {"[x IN xs]", "ListComp(x, xs, _, _)"},
        {"[x IN xs WHERE x > 0 | x * 2]", "ListComp(x, xs, Gt(x, 0), Mul(x, 2))"},
        {"[x IN [1, 2] | x]", "ListComp(x, [1, 2], _, x)"},
        {"[x IN [1, 2]]", "[In(x, [1, 2])]"},
        {"any(x IN xs WHERE x > 0)", "Any(x, xs, Gt(x, 0))"},
        {"ALL(x IN xs WHERE x)", "All(x, xs, x)"},
        {"none(x IN xs)", "None(x, xs, _)"},
        {"single(x IN xs WHERE x = 1)", "Single(x, xs, Eq(x, 1))"},
        {"any(xs)", "Fn any(xs)"},
        {"reduce(s = 0, x IN xs | s + x)", "Reduce(s = 0, x IN xs | Add(s, x))"},
        // Patterns and subqueries inside expressions.
        {"shortestPath((a)-[:R*]-(b))", "Shortest((a)-[:R*]-(b))"},
        {"ALLSHORTESTPATHS((a)--(b))", "AllShortest((a)-[]-(b))"},
        {"[(a)-->(b) WHERE b.x > 1 | b.name]", "PatComp((a)-[]->(b), Gt(Prop(b, x), 1), Prop(b, name))"},
        {"[(a)<--(b:B) | b]", "PatComp((a)<-[]-(b:B), _, b)"},
        {"EXISTS { (a)-->(b), (c) }", "Exists((a)-[]->(b), (c))"},
        {"COUNT { MATCH (n) RETURN n }", "Count{...}"},
        {"COLLECT { MATCH (n) RETURN n.name }", "Collect{...}"},
        {"(((a)))", "a"},
    };
    // A failing row does not stop the loop, so one run reports every broken shape together with
    // its input. The comparison is by content because return_expr returns a std::string.
    for (const ExprCase& c : cases) EXPECT_EQ(return_expr(c.input), c.shape) << c.input;
}

// Reads the stored values directly, because show prints a float through std::to_string with six
// decimals, which would hide small differences.
TEST(BuilderExpr, FloatsAndStrings) {
    struct FloatCase {
        const char* input;
        double value;
    };
    // The rows cover a missing fraction, exponents in both letter cases and values outside the
    // range of double: 1.0e999 becomes infinity and 1.0e-999 becomes zero, and neither is a parse
    // error.
    const FloatCase floats[] = {{"1.5", 1.5}, {"1.", 1.0}, {"2.e3", 2000.0}, {"0.5e-3", 0.0005}, {"2.E10", 2e10},
                                {"1.0e999", INFINITY}, {"1.0e-999", 0.0}};
    for (const FloatCase& c : floats) {
        CypherQuery q = parse_ok(std::string("RETURN ") + c.input);
        const auto& items = single_part(q).return_clause->items;
        // Fatal, because the next statement indexes the first item.
        ASSERT_EQ(items.size(), 1u) << c.input;
        const Expr::Float* f = items[0].expression.get_if<Expr::Float>();
        ASSERT_NE(f, nullptr) << c.input;
        // The comparison is exact, with no tolerance, so the parsed value must be the same double
        // the C++ compiler makes from the literal.
        EXPECT_EQ(f->value, c.value) << c.input;
    }
    // No escape processing: backslash and n stay two characters.
    CypherQuery q = parse_ok("RETURN 'a\\n'");
    const Expr::String* s = single_part(q).return_clause->items[0].expression.get_if<Expr::String>();
    ASSERT_NE(s, nullptr);
    // The C++ literal passes a, backslash and n between the quotes, which is 3 characters. A
    // builder that handled the escape would store 2.
    EXPECT_EQ(s->value.size(), 3u);
}

// show prints a COUNT subquery only as Count{...}, so its contents are checked here by walking the
// tree.
TEST(BuilderExpr, SubqueriesHoldWholeQueries) {
    CypherQuery q = parse_ok("RETURN COUNT { MATCH (n:A) RETURN n UNION MATCH (m) RETURN m } AS c");
    const Expr& e = single_part(q).return_clause->items[0].expression;
    const Expr::CountSubquery* c = e.get_if<Expr::CountSubquery>();
    ASSERT_NE(c, nullptr);
    // unions holds the queries after the first, so two queries joined by one UNION give one entry;
    // the first is in c->query->first.
    EXPECT_EQ(c->query->unions.size(), 1u);
    const auto* sp = c->query->first.get_if<SinglePartQuery>();
    ASSERT_NE(sp, nullptr);
    ASSERT_EQ(sp->reading_clauses.size(), 1u);
    const auto* m = sp->reading_clauses[0].get_if<ReadingClause::Match>();
    ASSERT_NE(m, nullptr);
    // The label sits on the first of the two queries, which also shows that they were not swapped.
    EXPECT_EQ(m->pattern[0].element.start.labels, std::vector<std::string>{"A"});
}

// ---- Statements and clauses ---------------------------------------------------

TEST(BuilderQuery, UnionFlags) {
    CypherQuery q = parse_ok(
        "MATCH (n) RETURN n UNION ALL MATCH (m) RETURN m union match (k) RETURN k UNION /* c */ all RETURN 1");
    const RegularQuery* rq = q.get_if<RegularQuery>();
    ASSERT_NE(rq, nullptr);
    // Four queries give three entries, because the first one is stored apart in rq->first.
    ASSERT_EQ(rq->unions.size(), 3u);
    // The flag describes the UNION written just before the entry's own query, so unions[0] belongs
    // to MATCH (m).
    EXPECT_TRUE(rq->unions[0].all);
    // A plain lower-case union, placed between two ALL unions to show that the flag does not carry
    // over from its neighbours.
    EXPECT_FALSE(rq->unions[1].all);
    // Here a comment separates UNION from a lower-case all, and the flag must still be set.
    EXPECT_TRUE(rq->unions[2].all);
    // The entry at index 1 must be the query over k, the only one that follows the plain union.
    const auto* k = rq->unions[1].query.get_if<SinglePartQuery>();
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->reading_clauses.size(), 1u);
}

TEST(BuilderQuery, DistinctAndSortDirection) {
    struct Case {
        const char* query;
        // Whether the RETURN clause itself carries DISTINCT.
        bool distinct;
        // One flag per sort key in source order, true for descending. Empty means the query has no
        // ORDER BY.
        std::vector<bool> descending;
    };
    // n.distinctValue and n.description begin with keyword letters but are plain property names,
    // so they must set neither flag. In the last row DESC and descending give true, while ASC,
    // ascending and no direction at all give false.
    const Case cases[] = {
        {"MATCH (n) RETURN n.distinctValue", false, {}},
        {"MATCH (n) RETURN DISTINCT n", true, {}},
        {"MATCH (n) RETURN distinct /* c */ n", true, {}},
        {"MATCH (n) RETURN n ORDER BY n.description", false, {false}},
        {"MATCH (n) RETURN n ORDER BY n.x DESC, n.y descending, n.z ASC, n.w ascending, n.v", false,
         {true, true, false, false, false}},
    };
    for (const Case& c : cases) {
        CypherQuery q = parse_ok(c.query);
        const auto& rc = single_part(q).return_clause;
        ASSERT_TRUE(rc.has_value()) << c.query;
        EXPECT_EQ(rc->distinct, c.distinct) << c.query;
        std::vector<bool> desc;
        if (rc->order_by) {
            // An ORDER BY that is present must hold keys. Without this check an empty one would
            // leave desc empty and look the same as no ORDER BY.
            EXPECT_FALSE(rc->order_by->empty());
            for (const SortItem& s : *rc->order_by) desc.push_back(s.descending);
        }
        EXPECT_EQ(desc, c.descending) << c.query;
    }
    // DISTINCT glued to a name is read as the keyword.
    CypherQuery q = parse_ok("MATCH (n) RETURN distinctName");
    const auto& rc = single_part(q).return_clause;
    ASSERT_TRUE(rc.has_value());
    EXPECT_TRUE(rc->distinct);
    // The keyword takes the first eight letters of distinctName, and what is left becomes the
    // variable Name.
    EXPECT_EQ(show(rc->items[0].expression), "Name");
}

TEST(BuilderQuery, ReturnItemsSkipLimit) {
    CypherQuery star = parse_ok("MATCH (n) RETURN *");
    // RETURN * is represented by a clause that exists but has an empty item list.
    EXPECT_TRUE(single_part(star).return_clause->items.empty());

    CypherQuery q = parse_ok("MATCH (n) RETURN n, n.x AS x SKIP 2 LIMIT $l");
    const ReturnClause& rc = *single_part(q).return_clause;
    ASSERT_EQ(rc.items.size(), 2u);
    // An item without AS has no alias at all; the expression text is not copied into it.
    EXPECT_FALSE(rc.items[0].alias.has_value());
    EXPECT_EQ(rc.items[1].alias, "x");
    EXPECT_FALSE(rc.order_by.has_value());
    // Both must be present before they are dereferenced below.
    ASSERT_TRUE(rc.skip && rc.limit);
    EXPECT_EQ(show(*rc.skip), "2");
    // SKIP and LIMIT hold expressions and not numbers, which is why a parameter is accepted.
    EXPECT_EQ(show(*rc.limit), "$l");
}

// Each WITH closes a part that owns the clauses written before it. For the first query, part 0 is
// MATCH (a) WITH a, part 1 is MATCH (b) CREATE (c) WITH DISTINCT b WHERE, and RETURN b is left in
// the multi-part query itself.
TEST(BuilderQuery, MultiPartSegments) {
    CypherQuery q = parse_ok("MATCH (a) WITH a MATCH (b) CREATE (c) WITH DISTINCT b WHERE b.x > 1 RETURN b");
    const RegularQuery* rq = q.get_if<RegularQuery>();
    ASSERT_NE(rq, nullptr);
    const MultiPartQuery* mp = rq->first.get_if<MultiPartQuery>();
    ASSERT_NE(mp, nullptr);
    ASSERT_EQ(mp->parts.size(), 2u);
    EXPECT_EQ(mp->parts[0].reading_clauses.size(), 1u);
    // The CREATE belongs to the second part, so the first must show no updating clause.
    EXPECT_EQ(mp->parts[0].updating_clauses.size(), 0u);
    EXPECT_FALSE(mp->parts[0].with_clause.distinct);
    EXPECT_EQ(mp->parts[1].reading_clauses.size(), 1u);
    EXPECT_EQ(mp->parts[1].updating_clauses.size(), 1u);
    EXPECT_TRUE(mp->parts[1].with_clause.distinct);
    // The WHERE after a WITH is stored on the WITH clause and not on the MATCH before it.
    ASSERT_TRUE(mp->parts[1].with_clause.where_expr.has_value());
    EXPECT_EQ(show(*mp->parts[1].with_clause.where_expr), "Gt(Prop(b, x), 1)");
    // These two lists hold the clauses after the last WITH. Only RETURN b follows it, so they stay
    // empty while return_clause is set.
    EXPECT_TRUE(mp->reading_clauses.empty());
    EXPECT_TRUE(mp->updating_clauses.empty());
    EXPECT_TRUE(mp->return_clause.has_value());

    // A query may end with WITH. It is still a multi-part query, with one part and no return
    // clause.
    CypherQuery w = parse_ok("MATCH (n) WITH * ORDER BY n.x LIMIT 1");
    const MultiPartQuery* mw = w.get_if<RegularQuery>()->first.get_if<MultiPartQuery>();
    ASSERT_NE(mw, nullptr);
    ASSERT_EQ(mw->parts.size(), 1u);
    // WITH * leaves the item list empty, in the same way as RETURN *.
    EXPECT_TRUE(mw->parts[0].with_clause.items.empty());
    EXPECT_TRUE(mw->parts[0].with_clause.order_by.has_value());
    EXPECT_TRUE(mw->parts[0].with_clause.limit.has_value());
    EXPECT_FALSE(mw->return_clause.has_value());
}

TEST(BuilderQuery, ReadingClauses) {
    CypherQuery q = parse_ok(
        "optional match (a) WHERE a.x = 1 UNWIND [1, 2] AS i CALL db.labels() YIELD label AS l, other "
        "CALL { MATCH (z) RETURN z } RETURN i");
    const SinglePartQuery& sp = single_part(q);
    // The four clauses must appear in source order: MATCH, UNWIND, procedure CALL, CALL subquery.
    // The indexes below rely on that.
    ASSERT_EQ(sp.reading_clauses.size(), 4u);
    const auto* m = sp.reading_clauses[0].get_if<ReadingClause::Match>();
    ASSERT_NE(m, nullptr);
    // The query spells optional in lower case, so this also checks that the keyword ignores case.
    EXPECT_TRUE(m->optional);
    ASSERT_TRUE(m->where_expr.has_value());
    EXPECT_EQ(show(*m->where_expr), "Eq(Prop(a, x), 1)");
    const auto* u = sp.reading_clauses[1].get_if<ReadingClause::Unwind>();
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(show(u->expression), "[1, 2]");
    EXPECT_EQ(u->variable, "i");
    const auto* c = sp.reading_clauses[2].get_if<ReadingClause::Call>();
    ASSERT_NE(c, nullptr);
    // The dotted name is kept as one string without being split into namespace and name.
    EXPECT_EQ(c->call.procedure_name, "db.labels");
    ASSERT_EQ(c->call.yield_items.size(), 2u);
    // For label AS l the new name is the variable and the original one is the field. The item
    // other has no AS, so its name is the variable and its field stays empty.
    EXPECT_EQ(c->call.yield_items[0].variable, "l");
    EXPECT_EQ(c->call.yield_items[0].field, "label");
    EXPECT_EQ(c->call.yield_items[1].variable, "other");
    EXPECT_FALSE(c->call.yield_items[1].field.has_value());
    EXPECT_TRUE(sp.reading_clauses[3].is<ReadingClause::CallSubquery>());

    CypherQuery plain = parse_ok("MATCH (n) RETURN n");
    // Counterpart to the optional MATCH with WHERE above: a plain one must leave both unset.
    EXPECT_FALSE(first_match(plain)->optional);
    EXPECT_FALSE(first_match(plain)->where_expr.has_value());

    // A statement that is only a CALL is a regular query with one in-query call.
    CypherQuery call = parse_ok("CALL db.index.fulltext.query('x', $q)");
    const SinglePartQuery& cs = single_part(call);
    ASSERT_EQ(cs.reading_clauses.size(), 1u);
    const auto* cc = cs.reading_clauses[0].get_if<ReadingClause::Call>();
    ASSERT_NE(cc, nullptr);
    EXPECT_EQ(cc->call.procedure_name, "db.index.fulltext.query");
    // The string and the parameter are counted as two arguments.
    EXPECT_EQ(cc->call.args.size(), 2u);
    EXPECT_TRUE(cc->call.yield_items.empty());
    // The absence of a RETURN does not make the statement fail to build.
    EXPECT_FALSE(cs.return_clause.has_value());
}

// Checks that each SET list lands under the kind of the action it was written with, even when the
// kinds alternate.
TEST(BuilderQuery, MergeActionsKeepTheirKind) {
    CypherQuery q = parse_ok(
        "MERGE (n:A {id: 1}) ON CREATE SET n.a = 1 ON MATCH SET n.b = 2, n.c = 3 on create set n.d = 4");
    const SinglePartQuery& sp = single_part(q);
    ASSERT_EQ(sp.updating_clauses.size(), 1u);
    const auto* m = sp.updating_clauses[0].get_if<UpdatingClause::Merge>();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->pattern_part.element.start.labels, std::vector<std::string>{"A"});
    // Each ON CREATE keeps its own entry, so the two that surround the ON MATCH give two lists and
    // are not joined into one.
    ASSERT_EQ(m->on_create.size(), 2u);
    ASSERT_EQ(m->on_match.size(), 1u);
    // One ON MATCH with two assignments is a single action holding two items.
    EXPECT_EQ(m->on_match[0].size(), 2u);
    // Index 1 is the second ON CREATE, the one written after ON MATCH, which shows that source
    // order is kept within a kind.
    EXPECT_EQ(m->on_create[1][0].get_if<SetItem::Property>()->property.keys, std::vector<std::string>{"d"});

    // The property name contains the letters of MATCH, so a builder that searched the action's
    // text for that word would file it under the wrong kind.
    CypherQuery only = parse_ok("MERGE (n:A) ON CREATE SET n.matched = true");
    const auto* m2 = single_part(only).updating_clauses[0].get_if<UpdatingClause::Merge>();
    ASSERT_NE(m2, nullptr);
    EXPECT_EQ(m2->on_create.size(), 1u);
    EXPECT_TRUE(m2->on_match.empty());
}

TEST(BuilderQuery, SetAndRemoveItems) {
    CypherQuery q = parse_ok(
        "MATCH (n) SET n.note = 'a+=b', n += {a: 1}, n = {b: 2}, n:A:B, n.x.y = 3, n /* c */ += $p "
        "REMOVE n:C, n.z");
    const SinglePartQuery& sp = single_part(q);
    ASSERT_EQ(sp.updating_clauses.size(), 2u);
    const auto* set = sp.updating_clauses[0].get_if<UpdatingClause::Set>();
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(set->items.size(), 6u);
    const auto* p0 = set->items[0].get_if<SetItem::Property>();
    ASSERT_NE(p0, nullptr);
    EXPECT_EQ(p0->property.variable, "n");
    EXPECT_EQ(show(p0->value), "'a+=b'");
    const auto* p1 = set->items[1].get_if<SetItem::MergeProperties>();
    ASSERT_NE(p1, nullptr);
    EXPECT_EQ(p1->variable, "n");
    EXPECT_EQ(show(p1->value), "{a: 1}");
    // The operator alone separates this item from the previous one: = replaces the whole property
    // map, += merges into it.
    EXPECT_TRUE(set->items[2].is<SetItem::ReplaceProperties>());
    const auto* p3 = set->items[3].get_if<SetItem::Labels>();
    ASSERT_NE(p3, nullptr);
    // n:A:B is a single item with two labels, not two items.
    EXPECT_EQ(p3->labels, (std::vector<std::string>{"A", "B"}));
    const auto* p4 = set->items[4].get_if<SetItem::Property>();
    ASSERT_NE(p4, nullptr);
    // The path after the variable is kept as a list of keys, so n.x.y gives x and y with the
    // variable n held apart.
    EXPECT_EQ(p4->property.keys, (std::vector<std::string>{"x", "y"}));
    EXPECT_TRUE(set->items[5].is<SetItem::MergeProperties>());

    const auto* rem = sp.updating_clauses[1].get_if<UpdatingClause::Remove>();
    ASSERT_NE(rem, nullptr);
    ASSERT_EQ(rem->items.size(), 2u);
    const auto* r0 = rem->items[0].get_if<RemoveItem::Labels>();
    ASSERT_NE(r0, nullptr);
    EXPECT_EQ(r0->variable, "n");
    // REMOVE items follow the same split as SET items: labels in one type, a property path in the
    // other.
    EXPECT_EQ(r0->labels, std::vector<std::string>{"C"});
    const auto* r1 = rem->items[1].get_if<RemoveItem::Property>();
    ASSERT_NE(r1, nullptr);
    EXPECT_EQ(r1->property.keys, std::vector<std::string>{"z"});
}

TEST(BuilderQuery, DeleteAndForeach) {
    // The inner FOREACH sits inside the first one's body, and the last DELETE comes after both
    // bodies have closed.
    CypherQuery q = parse_ok(
        "MATCH (n), (m) detach delete n, m FOREACH (x IN [1] | CREATE (:A) FOREACH (y IN [2] | SET n.v = y)) "
        "DELETE n");
    const SinglePartQuery& sp = single_part(q);
    // A FOREACH counts as one clause. Its body is stored inside it, so the nested CREATE and SET
    // do not appear in this outer list.
    ASSERT_EQ(sp.updating_clauses.size(), 3u);
    const auto* d = sp.updating_clauses[0].get_if<UpdatingClause::Delete>();
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->detach);
    EXPECT_EQ(d->expressions.size(), 2u);
    const auto* f = sp.updating_clauses[1].get_if<UpdatingClause::Foreach>();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->variable, "x");
    EXPECT_EQ(show(f->list), "[1]");
    // The body keeps its clauses in order, and the inner FOREACH is an ordinary clause among them.
    ASSERT_EQ(f->clauses.size(), 2u);
    EXPECT_TRUE(f->clauses[0].is<UpdatingClause::Create>());
    const auto* inner = f->clauses[1].get_if<UpdatingClause::Foreach>();
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->variable, "y");
    EXPECT_EQ(inner->clauses.size(), 1u);
    const auto* d2 = sp.updating_clauses[2].get_if<UpdatingClause::Delete>();
    ASSERT_NE(d2, nullptr);
    // The flag belongs to a single DELETE; the DETACH on the earlier one must not affect this one.
    EXPECT_FALSE(d2->detach);
}

// ---- Patterns -----------------------------------------------------------------

TEST(BuilderPattern, DirectionsTypesAndRanges) {
    struct Case {
        // The relationship as written between the nodes (a) and (b).
        const char* rel;
        Direction direction;
        std::vector<std::string> types;
        // Tells whether the relationship has a "*". The bounds below are compared only when this
        // is true.
        bool has_range;
        // An empty value means that side is unbounded.
        std::optional<std::int64_t> min, max;
    };
    // A left arrow decides the direction even when a right arrow follows, so <-[r]-> is Incoming.
    // *2 sets both bounds to 2, *2.. only the lower one, and * neither. 99999999999999999999 does
    // not fit in 64 bits and leaves both bounds empty while the range itself stays present. A
    // colon after a bar is accepted and dropped, so r:A|:B|C gives A, B and C.
    const Case cases[] = {
        {"<-[r]-", Direction::Incoming, {}, false, {}, {}},
        {"-[r]->", Direction::Outgoing, {}, false, {}, {}},
        {"-[r]-", Direction::Undirected, {}, false, {}, {}},
        {"--", Direction::Undirected, {}, false, {}, {}},
        {"-->", Direction::Outgoing, {}, false, {}, {}},
        {"<--", Direction::Incoming, {}, false, {}, {}},
        {"<-[r]->", Direction::Incoming, {}, false, {}, {}},
        {"<-->", Direction::Incoming, {}, false, {}, {}},
        {"< - [ r ] - >", Direction::Incoming, {}, false, {}, {}},
        {"-[:KNOWS*1..3]->", Direction::Outgoing, {"KNOWS"}, true, 1, 3},
        {"-[*2]-", Direction::Undirected, {}, true, 2, 2},
        {"-[*2..]-", Direction::Undirected, {}, true, 2, std::nullopt},
        {"-[* 2 .. 5]-", Direction::Undirected, {}, true, 2, 5},
        {"-[*]-", Direction::Undirected, {}, true, std::nullopt, std::nullopt},
        {"-[*99999999999999999999]-", Direction::Undirected, {}, true, std::nullopt, std::nullopt},
        {"-[r:A|:B|C]-", Direction::Undirected, {"A", "B", "C"}, false, {}, {}},
        {"-[:`my type`]-", Direction::Undirected, {"`my type`"}, false, {}, {}},
    };
    for (const Case& c : cases) {
        std::string query = std::string("MATCH (a)") + c.rel + "(b) RETURN a";
        CypherQuery q = parse_ok(query);
        const auto* m = first_match(q);
        ASSERT_NE(m, nullptr) << query;
        ASSERT_EQ(m->pattern.size(), 1u);
        const PatternElement& el = m->pattern[0].element;
        ASSERT_EQ(el.chain.size(), 1u) << query;
        const RelationshipPattern& r = el.chain[0].relationship;
        EXPECT_EQ(r.direction, c.direction) << query;
        EXPECT_EQ(r.rel_types, c.types) << query;
        // Fatal, because the bounds are read through var_length just below.
        ASSERT_EQ(r.var_length.has_value(), c.has_range) << query;
        if (c.has_range) {
            EXPECT_EQ(r.var_length->min, c.min) << query;
            EXPECT_EQ(r.var_length->max, c.max) << query;
        }
        // Confirms that the nodes on both sides are kept whatever stands between them.
        EXPECT_EQ(el.start.variable, "a");
        EXPECT_EQ(el.chain[0].node.variable, "b");
    }
}

TEST(BuilderPattern, NodesPartsAndProperties) {
    CypherQuery q = parse_ok(
        "MATCH p = (a:Person:`Big Co` {name: 'x', age: 1})-[r:R $rp]->(b), (c $props), () RETURN p");
    const auto* m = first_match(q);
    ASSERT_NE(m, nullptr);
    // Each comma at the top level starts a new pattern part, and the part with an empty node still
    // counts.
    ASSERT_EQ(m->pattern.size(), 3u);
    EXPECT_EQ(m->pattern[0].variable, "p");
    const NodePattern& a = m->pattern[0].element.start;
    // Back quotes remain in the stored label. Code that compares names has to expect `Big Co` with
    // its quotes.
    EXPECT_EQ(a.labels, (std::vector<std::string>{"Person", "`Big Co`"}));
    ASSERT_TRUE(a.properties.has_value());
    // Properties hold either a literal map or a parameter, so the alternative is checked before
    // its entries are read.
    const auto* map = a.properties->get_if<MapOrParam::Map>();
    ASSERT_NE(map, nullptr);
    ASSERT_EQ(map->entries.size(), 2u);
    EXPECT_EQ(map->entries[0].key, "name");
    EXPECT_EQ(show(map->entries[0].value), "'x'");
    const RelationshipPattern& r = m->pattern[0].element.chain[0].relationship;
    ASSERT_TRUE(r.properties.has_value());
    // The parameter name is stored without its dollar sign.
    EXPECT_EQ(r.properties->get_if<MapOrParam::Param>()->name, "rp");
    EXPECT_EQ(m->pattern[1].element.start.properties->get_if<MapOrParam::Param>()->name, "props");
    EXPECT_FALSE(m->pattern[1].variable.has_value());
    const NodePattern& anon = m->pattern[2].element.start;
    // The empty node () is built with nothing set, and the four checks from here confirm that
    // nothing leaks in from the neighbouring parts.
    EXPECT_FALSE(anon.variable.has_value());
    EXPECT_TRUE(anon.labels.empty());
    EXPECT_FALSE(anon.properties.has_value());
    EXPECT_TRUE(m->pattern[2].element.chain.empty());
}

// In a MATCH the shortestPath wrapper leaves no trace in the pattern element, while the same call
// in an expression becomes a ShortestPath node that show prints as "Shortest(".
TEST(BuilderPattern, ShortestPathInMatchBecomesPlainElement) {
    CypherQuery q = parse_ok("MATCH p = shortestPath((a)-[*]-(b:B)) RETURN p");
    const auto* m = first_match(q);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->pattern.size(), 1u);
    // The path variable is written outside the wrapper and stays on the pattern part.
    EXPECT_EQ(m->pattern[0].variable, "p");
    EXPECT_EQ(show_element(m->pattern[0].element), "(a)-[*]-(b:B)");
}

// ---- Entry points and failures --------------------------------------------------

TEST(BuilderParse, SyntaxErrorsCarryPositionOnlyInDetail) {
    auto detail = parse_with_detail("MATCH (n) RETURN n x");
    ASSERT_FALSE(detail.has_value());
    ASSERT_TRUE(detail.error().position.has_value());
    // Line and column count from 1. The n ends at column 18, a space follows, and the unexpected x
    // is at column 20.
    EXPECT_EQ(*detail.error().position, std::make_pair(1u, 20u));
    EXPECT_TRUE(detail.error().message.starts_with(" --> 1:20\n")) << detail.error().message;

    auto plain = parse("MATCH (n) RETURN n x");
    ASSERT_FALSE(plain.has_value());
    EXPECT_EQ(plain.error().kind, CypherErrorKind::Parse);
    // Both entry points report the same text for a syntax error; parse adds a kind,
    // parse_with_detail adds the position.
    EXPECT_EQ(plain.error().message, detail.error().message);

    // A trailing semicolon is part of the accepted syntax.
    auto ok = parse_with_detail("MATCH (n) RETURN n;");
    EXPECT_TRUE(ok.has_value());
}

// These inputs contain no brackets, yet folding to the left puts each result inside the next node,
// so n operands make a tree about n levels deep. The limit therefore has to be applied while
// folding, not just when nested source is entered.
TEST(BuilderParse, OperatorChainsBeyondTheDepthBudgetFailCleanly) {
    // Builds n operands joined by n - 1 operators, which is why the loop starts at 1: chain("+",
    // 3) is RETURN 1 + 1 + 1.
    auto chain = [](const char* op, std::size_t n) {
        std::string q = "RETURN 1";
        for (std::size_t i = 1; i < n; ++i) q += std::string(" ") + op + " 1";
        return q;
    };
    // Within the budget: built and then copied and destroyed normally.
    auto ok = parse(chain("+", 500));
    ASSERT_TRUE(ok.has_value());
    CypherQuery copy = *ok;
    EXPECT_TRUE(copy.is<RegularQuery>());

    // The operators come from different precedence levels, so more than one folding step is tested
    // against the limit.
    for (const char* op : {"+", "*", "OR", "AND", "=", "^"}) {
        auto deep = parse(chain(op, 20000));
        ASSERT_FALSE(deep.has_value()) << op;
        // parse returns the bare text, whereas parse_with_detail below puts "Parse error: " in
        // front of it.
        EXPECT_EQ(deep.error().message, kExprTooDeep) << op;
        auto detail = parse_with_detail(chain(op, 20000));
        ASSERT_FALSE(detail.has_value());
        EXPECT_EQ(detail.error().message, std::string("Parse error: ") + std::string(kExprTooDeep));
        // Unlike a syntax error, this failure has no position attached.
        EXPECT_FALSE(detail.error().position.has_value());
    }
    // Long postfix and NOT chains fold too.
    std::string props = "RETURN n";
    // Each .a wraps everything before it in another property node, so 5000 of them nest 5000 deep.
    for (int i = 0; i < 5000; ++i) props += ".a";
    EXPECT_FALSE(parse(props).has_value());
    std::string nots = "RETURN ";
    // NOT nests the other way, with each one holding all that follows, and it must be refused as
    // well.
    for (int i = 0; i < 5000; ++i) nots += "NOT ";
    EXPECT_FALSE(parse(nots + "x").has_value());
}

// Runs `fn` on a thread with a 512 KiB stack, as the validation workers have
// (scaled like the stack budgets in sanitized builds).
void on_small_stack(const std::function<void()>& fn) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // The factor enlarges the stack where kStackScale is above 1, keeping it in proportion to the
    // builder's budgets.
    pthread_attr_setstacksize(&attr, 512 * 1024 * kStackScale);
    pthread_t thread;
    // pthread_create takes a plain function pointer, so the lambda captures nothing and receives
    // the std::function through its argument.
    auto call = [](void* arg) -> void* {
        (*static_cast<const std::function<void()>*>(arg))();
        return nullptr;
    };
    // The const is cast away only to fit the void* parameter; the thread casts it back to const
    // before calling. A failed ASSERT returns from this helper alone, so the calling test
    // continues.
    ASSERT_EQ(pthread_create(&thread, &attr, call, const_cast<std::function<void()>*>(&fn)), 0);
    // The join is what allows fn and the caller's captured variables to be passed by address. They
    // outlive the thread, and its writes are visible once this returns.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

// Repeats open and close the same number of times around middle: with "(", "1", ")" and depth 2
// after "RETURN " it gives RETURN ((1)). Depth 0 gives the prefix and the middle alone.
std::string nested(const std::string& prefix, const std::string& open, const std::string& middle,
                   const std::string& close, std::size_t depth) {
    std::string q = prefix;
    for (std::size_t i = 0; i < depth; ++i) q += open;
    q += middle;
    for (std::size_t i = 0; i < depth; ++i) q += close;
    return q;
}

// For each kind of nesting, finds the deepest query the grammar accepts and builds it on a small
// stack. The result must be either a tree or the depth error, since running out of stack would end
// the whole test process.
TEST(BuilderParse, DeepestNestingNeverCrashesOnAWorkerStack) {
    struct Kind {
        // The four pieces handed to nested, in the same order.
        const char *prefix, *open, *middle, *close;
    };
    // Each row sends the recursion through a different construct, and a level of CASE or a
    // subquery passes through other functions than a level of brackets.
    const Kind kinds[] = {
        {"RETURN ", "(", "1", ")"},
        {"RETURN ", "[", "1", "]"},
        {"RETURN ", "-(", "1", ")"},
        {"RETURN ", "{a: ", "1", "}"},
        {"RETURN ", "f(", "1", ")"},
        {"RETURN ", "CASE WHEN ", "1", " THEN 1 END"},
        {"RETURN ", "[x IN ", "xs", " | x]"},
        {"RETURN ", "COUNT { RETURN ", "1", " }"},
        {"RETURN ", "EXISTS { (a {p: ", "1", "}) }"},
        {"", "CALL { ", "RETURN 1", " }"},
        {"", "FOREACH (x IN [1] | ", "CREATE (a)", ")"},
    };
    for (const Kind& k : kinds) {
        // The deepest nesting the grammar accepts (found on the main stack).
        std::size_t lo = 1, hi = 3000;
        // A binary search that assumes that if one depth is accepted, smaller ones are too. lo
        // moves only to depths that passed and hi drops below those that failed, so they meet at
        // the deepest accepted depth, or at 3000 if nothing fails.
        while (lo < hi) {
            // Rounds up so that the loop ends. With lo = 4 and hi = 5 the middle is 5; rounding
            // down would give 4, and lo = mid would change nothing.
            std::size_t mid = (lo + hi + 1) / 2;
            // Only the grammar runs here, so the search does not depend on the builder's own
            // limit.
            if (run_grammar(nested(k.prefix, k.open, k.middle, k.close, mid)))
                lo = mid;
            else
                hi = mid - 1;
        }
        const std::string q = nested(k.prefix, k.open, k.middle, k.close, lo);
        // Filled in by the worker thread and read after on_small_stack has joined it.
        std::optional<std::string> error;
        bool built = false;
        on_small_stack([&] {
            auto r = parse(q);
            built = r.has_value();
            if (r) {
                // Copying and destroying a nested tree can use as much stack as building it, so
                // both have to happen on this thread as well.
                CypherQuery copy = *r;  // copied and destroyed on the same small stack
            } else {
                error = r.error().message;
            }
        });
        // Only nesting beyond the builder's stack budget is refused, with an error.
        if (!built) {
            ASSERT_TRUE(error.has_value());
            // A syntax error would be wrong here, because the grammar has already accepted this
            // very text.
            EXPECT_EQ(*error, kQueryTooDeep) << k.open << " x" << lo;
        }
        // Plain bracket nesting always fits.
        if (std::string(k.open) == "(" || std::string(k.open) == "[") {
            EXPECT_TRUE(built) << k.open << " x" << lo;
        }
        // Nesting far deeper than real queries use builds on the small stack.
        const std::string moderate = nested(k.prefix, k.open, k.middle, k.close, std::min<std::size_t>(lo, 40));
        bool moderate_built = false;
        on_small_stack([&] { moderate_built = parse(moderate).has_value(); });
        EXPECT_TRUE(moderate_built) << k.open;
    }
}

// ---- Conformance vectors through the entry points ---------------------------------

std::vector<std::string> data_lines(const std::string& name) {
    // The directory comes from a macro, so the data is found whatever directory the test is run
    // from.
    return jsonl::read_lines(std::string(GRAPHVET_TEST_DATA) + "/" + name);
}

TEST(BuilderConformance, EveryAcceptedStatementBuilds) {
    const auto lines = data_lines("parse_valid.jsonl");
    // Pins the number of lines, so a truncated or extended data file is noticed before the loop
    // runs.
    ASSERT_EQ(lines.size(), 314u);
    for (const std::string& line : lines) {
        // The statement is the first JSON string on the line, and find gives string_at the offset
        // of its opening quote.
        std::string q = jsonl::string_at(line, line.find('"'));
        auto r = parse_with_detail(q);
        ASSERT_TRUE(r.has_value()) << q << "\n" << r.error().message;
        CypherQuery copy = *r;  // deep copy of every shape the grammar produces
        // Compares which kind of query the copy holds at the top, not the trees in full. The copy
        // itself is the main point, as it visits the whole tree.
        EXPECT_EQ(copy.node.index(), r->node.index());
    }
}

TEST(BuilderConformance, RejectedStatementsReportTheGrammarsPositionAndText) {
    const auto inputs = data_lines("parse_invalid.jsonl");
    const auto expected = data_lines("parse_invalid.expected.jsonl");
    // The two files are paired by line number, so a line missing from either would compare
    // statements with the wrong expectations.
    ASSERT_EQ(inputs.size(), expected.size());
    // Two empty files would pass the size check and leave the loop with nothing to test.
    ASSERT_FALSE(inputs.empty());
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        std::string q = jsonl::string_at(inputs[i], inputs[i].find('"'));
        const std::string& e = expected[i];
        // A missing field becomes 0. Positions count from 1, so a broken expectation line fails
        // the comparison below.
        const std::uint32_t line = jsonl::uint_field(e, "line").value_or(0);
        const std::uint32_t col = jsonl::uint_field(e, "col").value_or(0);
        const std::string message = jsonl::string_field(e, "message").value_or("");
        auto detail = parse_with_detail(q);
        ASSERT_FALSE(detail.has_value()) << q;
        EXPECT_EQ(detail.error().message, message) << q;
        // The expected pair is wrapped in an optional, so a missing position fails as well as a
        // wrong one.
        EXPECT_EQ(detail.error().position, std::make_optional(std::make_pair(line, col))) << q;
        auto plain = parse(q);
        ASSERT_FALSE(plain.has_value()) << q;
        // display() adds the prefix that the detailed message does not have.
        EXPECT_EQ(plain.error().display(), "Parse error: " + message) << q;
    }
}

// ---- Builder errors on malformed parse trees --------------------------------------

// A hand-made parse-tree node: rule, span and children.
struct TNode {
    Rule rule;
    // Offsets into the text, with end one past the last character: in "a != b" the operator spans
    // 2 to 4.
    std::uint32_t start, end;
    // Children in the order the builder will meet them.
    std::vector<TNode> kids;
};

// Writes the tree in the flat form ParseTree takes: a node first, then its descendants. A root
// with two leaves gives three entries whose subtree_end values are 3, 2 and 3.
void flatten(const TNode& n, std::vector<ParseNode>& out) {
    // The index is kept instead of a reference, because the recursive calls push into the same
    // vector and may move its storage.
    std::size_t at = out.size();
    out.push_back(ParseNode{n.rule, n.start, n.end, 0});
    for (const TNode& k : n.kids) flatten(k, out);
    // Can be set only once all children are written, and is the index just past the last
    // descendant. For a leaf that is its own index plus one.
    out[at].subtree_end = static_cast<std::uint32_t>(out.size());
}

// Runs one build function on a hand-made tree and returns its error message. If the build succeeds
// the result is "<built>", which matches no expected message and so fails the row.
template <class F>
std::string build_error(const std::string& text, const TNode& root, F&& build) {
    std::vector<ParseNode> nodes;
    flatten(root, nodes);
    ParseTree tree(text, std::move(nodes));
    // A new context for each call, so no state passes from one row to the next.
    BuildContext ctx;
    // Only the first top-level pair is built, which is the root that flatten wrote first.
    auto r = build(*tree.top_level().begin(), ctx);
    return r ? "<built>" : r.error().message;
}

TEST(BuilderErrors, MalformedTreesGiveTheirMessages) {
    using R = Rule;
    // The four lambdas give the build functions one calling form. Their results differ in type,
    // but build_error needs only the success test and the message.
    auto query = [](Pair p, BuildContext& ctx) { return build_query(p, ctx); };
    auto expr = [](Pair p, BuildContext& ctx) { return build_expression(p, ctx); };
    auto upd = [](Pair p, BuildContext& ctx) { return build_updating_clause(p, ctx); };
    auto rel = [](Pair p, BuildContext& ctx) { return build_properties(p, ctx); };

    struct Row {
        std::string text;
        TNode root;
        int builder;  // 0 query, 1 expression, 2 updating clause, 3 properties
        std::string message;
    };
    // Filler for rows whose message does not depend on the text; it is longer than their spans,
    // which reach 4 at most.
    const std::string txt(16, 'x');
    // The rows work downwards: a required child is left out, or one of the wrong rule is put in
    // its place, at successively deeper levels. Where the message quotes the source, the text
    // matters, so the comparison row uses "a != b" and its operator span yields "!=". The FOREACH
    // row has a variable and a list, so that only the body is missing.
    const std::vector<Row> rows = {
        {txt, {R::cypher, 0, 4, {}}, 0, "Empty query"},
        {txt, {R::cypher, 0, 4, {{R::EOI, 4, 4, {}}}}, 0, "Expected statement, got EOI"},
        {txt, {R::cypher, 0, 4, {{R::statement, 0, 4, {}}}}, 0, "Empty statement"},
        {txt, {R::cypher, 0, 4, {{R::statement, 0, 4, {{R::pattern, 0, 4, {}}}}}}, 0,
         "Unknown statement type: pattern"},
        {txt, {R::cypher, 0, 4, {{R::statement, 0, 4, {{R::regular_query, 0, 4, {}}}}}}, 0, "Missing single_query"},
        {txt,
         {R::cypher, 0, 4, {{R::statement, 0, 4, {{R::regular_query, 0, 4, {{R::single_query, 0, 4, {}}}}}}}},
         0,
         "Empty single_query"},
        {txt,
         {R::cypher,
          0,
          4,
          {{R::statement,
            0,
            4,
            {{R::regular_query, 0, 4, {{R::single_query, 0, 4, {{R::with_clause, 0, 4, {}}}}}}}}}},
         0,
         "Unknown single_query: with_clause"},
        {txt, {R::expression, 0, 1, {}}, 1, "Empty expression"},
        {txt, {R::or_expr, 0, 1, {{R::or_kw, 0, 1, {}}}}, 1, "Empty or_expr"},
        {txt, {R::not_expr, 0, 1, {{R::not_kw, 0, 1, {}}}}, 1, "NOT missing comparison_expr"},
        {txt, {R::unary_expr, 0, 1, {}}, 1, "Unary missing postfix"},
        {txt, {R::postfix_expr, 0, 1, {}}, 1, "Postfix missing atom"},
        {txt, {R::atom, 0, 1, {}}, 1, "Empty atom"},
        {txt, {R::atom, 0, 1, {{R::pattern, 0, 1, {}}}}, 1, "Unknown atom: pattern"},
        {txt, {R::atom, 0, 1, {{R::literal, 0, 1, {}}}}, 1, "Empty literal"},
        {txt, {R::atom, 0, 1, {{R::literal, 0, 1, {{R::variable, 0, 1, {}}}}}}, 1, "Unknown literal: variable"},
        {txt, {R::atom, 0, 1, {{R::exists_subquery, 0, 1, {}}}}, 1, "Empty EXISTS"},
        {txt, {R::atom, 0, 1, {{R::exists_subquery, 0, 1, {{R::variable, 0, 1, {}}}}}}, 1,
         "Unknown EXISTS subquery type"},
        {txt, {R::atom, 0, 1, {{R::reduce_expression, 0, 1, {{R::variable, 0, 1, {}}}}}}, 1,
         "REDUCE missing init expression"},
        {txt, {R::atom, 0, 1, {{R::pattern_comprehension, 0, 1, {}}}}, 1, "Pattern comprehension missing pattern"},
        {txt, {R::where_clause, 0, 1, {}}, 1, "Unexpected rule in expression: where_clause"},
        {"a != b",
         {R::comparison_expr,
          0,
          6,
          {{R::atom, 0, 1, {{R::variable, 0, 1, {}}}},
           {R::comparison_op, 2, 4, {}},
           {R::atom, 5, 6, {{R::variable, 5, 6, {}}}}}},
         1,
         "Unknown comparison op: !="},
        {txt, {R::updating_clause, 0, 1, {}}, 2, "Empty updating_clause"},
        {txt, {R::updating_clause, 0, 1, {{R::match_clause, 0, 1, {}}}}, 2, "Unknown updating clause: match_clause"},
        {"x",
         {R::updating_clause,
          0,
          1,
          {{R::foreach_clause,
            0,
            1,
            {{R::variable, 0, 1, {}}, {R::expression, 0, 1, {{R::atom, 0, 1, {{R::variable, 0, 1, {}}}}}}}}}},
         2,
         "FOREACH body is empty"},
        {txt, {R::updating_clause, 0, 1, {{R::create_clause, 0, 1, {}}}}, 2, "CREATE missing pattern"},
        {txt, {R::updating_clause, 0, 1, {{R::merge_clause, 0, 1, {}}}}, 2, "MERGE missing pattern_part"},
        {txt,
         {R::updating_clause, 0, 1, {{R::set_clause, 0, 1, {{R::set_item, 0, 1, {{R::variable, 0, 1, {}}}}}}}},
         2,
         "Invalid SET item"},
        {txt,
         {R::updating_clause, 0, 1, {{R::remove_clause, 0, 1, {{R::remove_item, 0, 1, {{R::atom, 0, 1, {}}}}}}}},
         2,
         "Unknown REMOVE item"},
        {txt, {R::properties, 0, 1, {}}, 3, "Empty properties"},
        {txt, {R::properties, 0, 1, {{R::variable, 0, 1, {}}}}, 3, "Unknown properties type"},
    };
    for (const Row& row : rows) {
        std::string got;
        // The lambdas have different types and cannot share one field, so a row stores a number
        // that is mapped to its builder here.
        switch (row.builder) {
            case 0: got = build_error(row.text, row.root, query); break;
            case 1: got = build_error(row.text, row.root, expr); break;
            case 2: got = build_error(row.text, row.root, upd); break;
            default: got = build_error(row.text, row.root, rel); break;
        }
        EXPECT_EQ(got, row.message);
    }
}

}  // namespace
}  // namespace graphvet
