// The grammar runtime and the Cypher grammar: the conformance vectors (every
// accepted statement and every report of a rejected one, to the character),
// the parse-tree shape, memoisation (same reports as without it, linear work on
// nested input) and the nesting guard.
#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <string>
#include <vector>

#include "common/stack_scale.hpp"
#include "jsonl.hpp"
#include "parser/grammar.hpp"
#include "parser/peg.hpp"

namespace graphvet {
namespace {

// The result keeps one string per record, so element i is what the conformance tests call vector i
// + 1 in their messages.
std::vector<std::string> read_queries(const std::string& name) {
    return jsonl::read_strings(std::string(GRAPHVET_TEST_DATA) + "/" + name);
}

// One recorded rejection: the position and the whole report text. It is paired with a query by
// index, so the two data files must stay in the same order. read_failures fills it positionally,
// so the order of the members matters.
struct ExpectedFailure {
    std::uint32_t line, col;
    std::string message;
};

std::vector<ExpectedFailure> read_failures(const std::string& name) {
    std::vector<ExpectedFailure> out;
    for (const std::string& line : jsonl::read_lines(std::string(GRAPHVET_TEST_DATA) + "/" + name)) {
        // A field that yields no value becomes 0 or an empty message instead of stopping the read.
        // The comparison with the real report is then what shows a damaged record.
        out.push_back({jsonl::uint_field(line, "line").value_or(0), jsonl::uint_field(line, "col").value_or(0),
                       jsonl::string_field(line, "message").value_or("")});
    }
    return out;
}

// Turns a result into one line for assertion messages, such as a report followed by " @3:5". The
// error is read only after the success case has returned, since an expected that holds a value has
// no error to read.
std::string show(const std::expected<ParseTree, SyntaxError>& r) {
    if (r) return "accepted";
    return r.error().report + " @" + std::to_string(r.error().line) + ":" + std::to_string(r.error().column);
}

// ---- conformance ----
// Whatever the caller expects of an input, the grammar gives the same result:
// the same tree, or the same report.
TEST(GrammarConformance, AcceptsEveryValidStatement) {
    const auto queries = read_queries("parse_valid.jsonl");
    // Pins the number of vectors. Without it an empty or truncated data file would make the loop
    // below pass with little or nothing checked. Adding a statement to the file means changing
    // this number too.
    ASSERT_EQ(queries.size(), 314u);
    for (std::size_t i = 0; i < queries.size(); ++i) {
        auto r = run_grammar(queries[i]);
        ASSERT_TRUE(r.has_value()) << "vector " << i + 1 << ": " << queries[i] << "\n" << show(r);
        // Here the outlook disagrees with what the input does: the statement parses although
        // Failure is announced. Comparing this run with the default one shows that the outlook has
        // no effect on the tree.
        auto recorded = run_grammar(queries[i], Dialect::Core, Outlook::Failure);
        ASSERT_TRUE(recorded.has_value()) << "vector " << i + 1;
        // The sizes must match before the loop, which uses one index for both node lists.
        ASSERT_EQ(recorded->nodes().size(), r->nodes().size()) << "vector " << i + 1;
        for (std::size_t k = 0; k < r->nodes().size(); ++k) {
            const ParseNode& a = r->nodes()[k];
            const ParseNode& b = recorded->nodes()[k];
            // In a pre-order list, the position of a node and its subtree_end fix which nodes are
            // its descendants. Comparing these four fields therefore compares the shape of the
            // trees as well as their rules and spans.
            ASSERT_TRUE(a.rule == b.rule && a.start == b.start && a.end == b.end && a.subtree_end == b.subtree_end)
                << "vector " << i + 1 << " node " << k;
        }
    }
}

TEST(GrammarConformance, RejectsEveryInvalidStatementWithTheExactReport) {
    const auto queries = read_queries("parse_invalid.jsonl");
    const auto expected = read_failures("parse_invalid.expected.jsonl");
    ASSERT_EQ(queries.size(), 489u);
    // Queries and expected reports are matched by index alone, so a missing record on either side
    // would shift the pairs after it or read past the end.
    ASSERT_EQ(expected.size(), queries.size());
    // Both outlooks run over the whole list: with Success the rejection comes unannounced, with
    // Failure it is announced. The report, line and column must be the same either way.
    for (Outlook outlook : {Outlook::Success, Outlook::Failure}) {
        for (std::size_t i = 0; i < queries.size(); ++i) {
            auto r = run_grammar(queries[i], Dialect::Core, outlook);
            // This has to be fatal: the lines below call error(), which is not valid on a result
            // that holds a tree.
            ASSERT_FALSE(r.has_value()) << "vector " << i + 1 << " accepted: " << queries[i];
            EXPECT_EQ(r.error().report, expected[i].message) << "vector " << i + 1 << ": " << queries[i];
            EXPECT_EQ(r.error().line, expected[i].line) << "vector " << i + 1;
            EXPECT_EQ(r.error().column, expected[i].col) << "vector " << i + 1;
        }
    }
}

// ---- parse tree ----

// Checks the pre-order layout: every child lies inside its parent's span and
// index range, siblings follow each other.
void check_layout(const ParseTree& tree, std::uint32_t first, std::uint32_t last, std::uint32_t lo, std::uint32_t hi) {
    // End of the previous sibling, or the parent's start before the first child. A node may start
    // later than this, because skipped whitespace can lie between siblings, but not earlier.
    std::uint32_t at = lo;
    // Walks one level of siblings only: i jumps to subtree_end, past the descendants, which the
    // recursive call covers. A leaf at index 5 has subtree_end 6, so its recursive call gets the
    // empty range 6 to 6 and returns at once.
    for (std::uint32_t i = first; i < last;) {
        const ParseNode& n = tree.nodes()[i];
        // Guarantees progress. A subtree_end equal to or below i would keep the loop from ever
        // finishing, so the check must come before i is advanced.
        ASSERT_GT(n.subtree_end, i);
        ASSERT_LE(n.subtree_end, last);
        ASSERT_LE(at, n.start);
        ASSERT_LE(n.start, n.end);
        ASSERT_LE(n.end, hi);
        // The node's own index range and span become the limits for its children. A fatal
        // assertion inside ends only that call; the failure is recorded and this level goes on
        // with the next sibling.
        check_layout(tree, i + 1, n.subtree_end, n.start, n.end);
        at = n.end;
        i = n.subtree_end;
    }
}

TEST(GrammarTree, EveryValidStatementGivesOneWellFormedCypherNode) {
    for (const std::string& q : read_queries("parse_valid.jsonl")) {
        auto r = run_grammar(q);
        ASSERT_TRUE(r.has_value()) << q;
        const ParseTree& t = *r;
        ASSERT_FALSE(t.empty());
        EXPECT_EQ(t.nodes()[0].rule, Rule::cypher);
        // The root's subtree reaches the end of the list, so there is no second top-level node
        // beside it.
        EXPECT_EQ(t.nodes()[0].subtree_end, t.nodes().size()) << q;
        const auto kids = Pair(&t, 0).child_list();
        ASSERT_EQ(kids.size(), 2u) << q;
        EXPECT_EQ(kids[0].rule(), Rule::statement);
        EXPECT_EQ(kids[1].rule(), Rule::EOI);
        // The end marker sits at the byte length of the query, which means that trailing
        // whitespace was consumed and nothing was left unread.
        EXPECT_EQ(kids[1].start(), q.size());
        check_layout(t, 0, static_cast<std::uint32_t>(t.nodes().size()), 0, static_cast<std::uint32_t>(q.size()));
    }
}

// Rule names and texts of the nodes in pre-order, with depth.
std::vector<std::string> dump(const ParseTree& t) {
    std::vector<std::string> out;
    // A std::function rather than a plain auto lambda, because the body has to call itself by
    // name.
    std::function<void(Pair, int)> walk = [&](Pair p, int depth) {
        // The separator is written even when the text is empty, so the end marker shows as "EOI "
        // with a trailing space. A text that itself starts with a space shows two, as in "cypher
        // MATCH".
        out.push_back(std::string(depth, ' ') + std::string(rule_name(p.rule())) + " " + std::string(p.text()));
        for (Pair c : p.children()) walk(c, depth + 1);
    };
    for (Pair p : t.top_level()) walk(p, 0);
    return out;
}

// Skipped whitespace between a rule's elements lies inside its node, also when
// the elements after it matched nothing (return_body ends in "n "), but a
// repetition gives back the skip before a repetition that failed
// (postfix_expr ends at "name").
TEST(GrammarTree, NodesSpanTheirTextAndAtomicRulesAreLeaves) {
    // The spaces at both ends are part of the test: the cypher node covers them both, while the
    // statement node starts at MATCH and keeps only the last one.
    const std::string q = " MATCH (a:Person {k: 1})-[r:KNOWS*1..2]->(b) RETURN a.name AS n ";
    auto r = run_grammar(q);
    ASSERT_TRUE(r.has_value());
    // Each leading space is one level of depth. Even a lone 1 passes through the whole chain from
    // expression to atom, and the chain occurs twice here, for the property value and for a.name.
    // Adding or removing a precedence level therefore changes both places.
    const std::vector<std::string> expected = {
        "cypher  MATCH (a:Person {k: 1})-[r:KNOWS*1..2]->(b) RETURN a.name AS n ",
        " statement MATCH (a:Person {k: 1})-[r:KNOWS*1..2]->(b) RETURN a.name AS n ",
        "  regular_query MATCH (a:Person {k: 1})-[r:KNOWS*1..2]->(b) RETURN a.name AS n ",
        "   single_query MATCH (a:Person {k: 1})-[r:KNOWS*1..2]->(b) RETURN a.name AS n ",
        "    single_part_query MATCH (a:Person {k: 1})-[r:KNOWS*1..2]->(b) RETURN a.name AS n ",
        "     reading_clause MATCH (a:Person {k: 1})-[r:KNOWS*1..2]->(b) ",
        "      match_clause MATCH (a:Person {k: 1})-[r:KNOWS*1..2]->(b) ",
        "       pattern (a:Person {k: 1})-[r:KNOWS*1..2]->(b) ",
        "        pattern_part (a:Person {k: 1})-[r:KNOWS*1..2]->(b)",
        "         pattern_element (a:Person {k: 1})-[r:KNOWS*1..2]->(b)",
        "          node_pattern (a:Person {k: 1})",
        "           variable a",
        "           node_labels :Person ",
        "            label_name Person",
        "           properties {k: 1}",
        "            map_literal {k: 1}",
        "             property_key_value_pair k: 1",
        "              property_key_name k",
        "              expression 1",
        "               or_expr 1",
        "                xor_expr 1",
        "                 and_expr 1",
        "                  not_expr 1",
        "                   comparison_expr 1",
        "                    add_sub_expr 1",
        "                     mul_div_expr 1",
        "                      mod_expr 1",
        "                       power_expr 1",
        "                        unary_expr 1",
        "                         postfix_expr 1",
        "                          atom 1",
        "                           literal 1",
        "                            integer_literal 1",
        "          relationship_pattern -[r:KNOWS*1..2]->",
        "           variable r",
        "           rel_types :KNOWS",
        "            rel_type_name KNOWS",
        "           range_literal *1..2",
        "            integer_literal 1",
        "            integer_literal 2",
        "           right_arrow >",
        "          node_pattern (b)",
        "           variable b",
        "     return_clause RETURN a.name AS n ",
        "      return_body a.name AS n ",
        "       return_items a.name AS n ",
        "        return_item a.name AS n",
        "         expression a.name ",
        "          or_expr a.name ",
        "           xor_expr a.name ",
        "            and_expr a.name ",
        "             not_expr a.name ",
        "              comparison_expr a.name ",
        "               add_sub_expr a.name ",
        "                mul_div_expr a.name ",
        "                 mod_expr a.name ",
        "                  power_expr a.name ",
        "                   unary_expr a.name",
        "                    postfix_expr a.name",
        "                     atom a",
        "                      variable a",
        "                     postfix_op .name",
        "                      property_lookup .name",
        "                       property_key_name name",
        "         variable n",
        " EOI ",
    };
    EXPECT_EQ(dump(*r), expected);
}

TEST(GrammarTree, OrderedChoicesPickTheDocumentedAlternative) {
    struct Case {
        const char* query;
        const char* atom_child;  // rule of the first atom's child
    };
    // Similar openings must lead to different rules. "[x IN xs]" is a comprehension, "[x IN [1,
    // 2]]" is a list literal, and the latter becomes a comprehension again once "| x * 2" follows.
    // Likewise any(...) is a quantifier with "x IN xs WHERE" inside and an ordinary function call
    // without it.
    const Case cases[] = {
        {"RETURN [x IN xs]", "list_comprehension"},
        {"RETURN [x IN [1, 2]]", "literal"},
        {"RETURN [x IN [1, 2] | x * 2]", "list_comprehension"},
        {"RETURN [(a)-->(b) | b.name]", "pattern_comprehension"},
        {"RETURN count(*)", "count_star"},
        {"RETURN count(DISTINCT n)", "function_invocation"},
        {"RETURN COUNT { MATCH (n) RETURN n }", "count_subquery"},
        {"RETURN any(x IN xs WHERE x > 0)", "quantifier_expression"},
        {"RETURN any(xs)", "function_invocation"},
        {"RETURN exists(n.name)", "function_invocation"},
        {"RETURN reduce(s = 0, x IN xs | s + x)", "reduce_expression"},
        {"RETURN shortestPath((a)-[*]-(b))", "shortest_path_call"},
        {"RETURN util.coll.sum(x)", "function_invocation"},
        {"RETURN $0", "parameter"},
    };
    for (const Case& c : cases) {
        auto r = run_grammar(c.query);
        ASSERT_TRUE(r.has_value()) << c.query;
        const auto& nodes = r->nodes();
        // In pre-order the first atom found is the outermost one, ahead of atoms inside a subquery
        // or list, and its first child is the node right after it.
        std::size_t i = 0;
        while (i < nodes.size() && nodes[i].rule != Rule::atom) ++i;
        // Also catches a tree without an atom: i then equals the node count, and i + 1 is past it.
        ASSERT_LT(i + 1, nodes.size()) << c.query;
        EXPECT_EQ(rule_name(nodes[i + 1].rule), c.atom_child) << c.query;
    }
}

// ---- memoisation ----

// The same result with and without memoisation: nodes, or report and position.
void expect_same_as_unmemoised(const std::string& q, Dialect dialect) {
    peg::Options memo;
    memo.dialect = dialect;
    // Copied after the dialect is set, so the two option sets differ only in memoize. The
    // comparison has a point only as long as peg::Options memoises by default.
    peg::Options plain = memo;
    plain.memoize = false;
    auto a = peg::run_cypher(q, memo, nullptr);
    auto b = peg::run_cypher(q, plain, nullptr);
    // Must be fatal. The branch below is chosen by the first result alone and then reads the same
    // side, tree or error, of the second.
    ASSERT_EQ(a.has_value(), b.has_value()) << q;
    if (a) {
        ASSERT_EQ(a->nodes().size(), b->nodes().size()) << q;
        for (std::size_t i = 0; i < a->nodes().size(); ++i) {
            const ParseNode &x = a->nodes()[i], &y = b->nodes()[i];
            ASSERT_TRUE(x.rule == y.rule && x.start == y.start && x.end == y.end && x.subtree_end == y.subtree_end)
                << q << " node " << i;
        }
    } else {
        EXPECT_EQ(a.error().report, b.error().report) << q;
        EXPECT_EQ(a.error().line, b.error().line) << q;
        EXPECT_EQ(a.error().column, b.error().column) << q;
    }
}

TEST(GrammarMemo, ReportsAndTreesMatchTheUnmemoisedParser) {
    std::vector<std::string> queries = read_queries("parse_valid.jsonl");
    for (const std::string& q : read_queries("parse_invalid.jsonl")) queries.push_back(q);
    queries.push_back("RETURN [x IN [x IN [x IN xs | x] | x] WHERE x > [y IN ys | y] | x]");
    queries.push_back("CALL { CALL { MATCH (n) WHERE COUNT { MATCH (m) RETURN m } > 0 RETURN n } RETURN n } RETURN n");
    for (const std::string& q : read_queries("parse_neo4j.jsonl")) queries.push_back(q);
    // Each query runs under both dialects, whether or not that dialect accepts it. A Neo4j form
    // rejected under Core is still useful, as only agreement between the two parsers is asked for.
    for (Dialect dialect : {Dialect::Core, Dialect::Neo4j}) {
        for (const std::string& q : queries) {
            // Besides the full text, the cuts below are made only in front of a byte that starts a
            // character. For "é", stored as C3 A9, the cut before A9 is skipped because A9 & C0 is
            // 80, so no prefix ends in half a character. Length 0 gives the empty query.
            expect_same_as_unmemoised(q, dialect);
            // Every prefix fails somewhere else: a broad set of failure records.
            for (std::size_t len = 0; len < q.size(); ++len)
                if ((static_cast<unsigned char>(q[len]) & 0xC0) != 0x80)
                    expect_same_as_unmemoised(q.substr(0, len), dialect);
        }
    }
}

// Built from the inside out, with the nesting in the list position. Depth 2 gives "RETURN [x IN [x
// IN x | x] | x]".
std::string nested_list_comprehension(int depth) {
    std::string s = "x";
    for (int i = 0; i < depth; ++i) s = "[x IN " + s + " | x]";
    return "RETURN " + s;
}
// Only the outermost level is followed by a RETURN. Depth 2 gives "CALL { CALL { MATCH (n) RETURN
// n } } RETURN 1".
std::string nested_call_subquery(int depth) {
    std::string s = "MATCH (n) RETURN n";
    for (int i = 0; i < depth; ++i) s = "CALL { " + s + " }";
    return s + " RETURN 1";
}
// Every level is a complete query with its own MATCH and RETURN, unlike the short forms below,
// whose inner levels have no RETURN.
std::string nested_count_subquery(int depth) {
    std::string s = "MATCH (n) RETURN n";
    for (int i = 0; i < depth; ++i) s = "MATCH (n) WHERE COUNT { " + s + " } > 0 RETURN n";
    return s;
}
// Forms of the "neo4j" dialect that nest.
std::string nested_count_short_form(int depth) {
    // The return line wraps the result in one more COUNT, so the query holds depth + 1 of them and
    // depth 0 still has one.
    std::string s = "(n)-->(m)";
    for (int i = 0; i < depth; ++i) s = "(n)-->(m) WHERE COUNT { " + s + " } > 0";
    return "MATCH (n) WHERE COUNT { " + s + " } > 0 RETURN n";
}
// Inner levels are a bare MATCH with an optional WHERE; the single RETURN belongs to the outer
// query.
std::string nested_exists_match(int depth) {
    std::string s = "MATCH (n)";
    for (int i = 0; i < depth; ++i) s = "MATCH (n) WHERE EXISTS { " + s + " }";
    return s + " RETURN n";
}
// Depth 1 gives "RETURN ((a)-->(b:L)) AND (a:L)": parentheses around a pattern used as an
// expression, next to a label test that opens with a parenthesis too.
std::string nested_pattern_parens(int depth) {
    return "RETURN " + std::string(depth, '(') + "(a)-->(b:L)" + std::string(depth, ')') + " AND (a:L)";
}
std::string nested_parens(int depth) { return "RETURN " + std::string(depth, '(') + "1" + std::string(depth, ')'); }
std::string nested_foreach(int depth) {
    std::string s = "CREATE (n)";
    for (int i = 0; i < depth; ++i) s = "FOREACH (x IN [1] | " + s + ")";
    return s;
}

TEST(GrammarMemo, NestedConstructsTakeLinearWork) {
    for (auto make : {nested_list_comprehension, nested_call_subquery, nested_count_subquery}) {
        std::uint64_t calls[3];
        // Three depths give two growth steps to compare. If the calls are c + k * depth, the steps
        // are 16k and 32k, which meets the first bound whatever c is. With depth squared they
        // would be 768 and 3072, well above 2 * 768 + 16.
        const int depths[3] = {16, 32, 64};
        for (int k = 0; k < 3; ++k) {
            peg::Stats stats;
            auto r = peg::run_cypher(make(depths[k]), peg::Options{}, &stats);
            ASSERT_TRUE(r.has_value()) << make(depths[k]);
            calls[k] = stats.rule_calls;
        }
        // Doubling the depth doubles the rule evaluations (plus a constant).
        EXPECT_LE(calls[2] - calls[1], 2 * (calls[1] - calls[0]) + 16) << make(4);
        // Bounds the total as well as the growth: c + 64k against 2 * (c + 32k) + 64.
        EXPECT_LE(calls[2], 2 * calls[1] + 64) << make(4);
    }
}

TEST(GrammarMemo, NestedNeo4jFormsTakeLinearWork) {
    peg::Options neo4j;
    neo4j.dialect = Dialect::Neo4j;
    for (auto make : {nested_list_comprehension, nested_count_subquery, nested_count_short_form, nested_exists_match,
                      nested_pattern_parens}) {
        for (const char* tail : {"", " )"}) {  // parsed, and failing at the end
            std::uint64_t calls[3];
            const int depths[3] = {16, 32, 64};
            for (int k = 0; k < 3; ++k) {
                peg::Stats stats;
                auto r = peg::run_cypher(make(depths[k]) + tail, neo4j, &stats);
                // An empty tail must parse and the stray parenthesis must fail. Without this check
                // a query rejected early would report few calls and pass the bounds for the wrong
                // reason.
                ASSERT_EQ(r.has_value(), *tail == '\0') << make(depths[k]);
                calls[k] = stats.rule_calls;
            }
            EXPECT_LE(calls[2] - calls[1], 2 * (calls[1] - calls[0]) + 16) << make(4) << tail;
            EXPECT_LE(calls[2], 2 * calls[1] + 64) << make(4) << tail;
        }
    }
}

// Nesting families: head + opener * depth is the unterminated form (rejected),
// with middle + closer * depth + tail the closed one (accepted).
struct NestingFamily {
    const char* name;
    const char* head;
    // Written once per level. It may open several constructs at once, in which case the closer has
    // to close them in reverse order.
    const char* opener;
    // Innermost content, written once and only in the closed form. It may be empty, as for lists,
    // where depth 1 gives "RETURN []".
    const char* middle;
    const char* closer;
    const char* tail;
    // The measuring loop starts at 8 and doubles, so only 8, 16, 32 and 64 are reached; a value
    // between two of these acts like the lower one.
    int deepest;  // the largest depth tested: 64, or less where the nesting guard refuses 64
};
// The columns follow the member order of NestingFamily. For subscripts at depth 2 the open form is
// "RETURN a[a[" and the closed one "RETURN a[a[0]]". A head may leave a construct open for the
// tail to finish, as in the relationship properties row. A new row must be accepted when closed
// and rejected when open in both dialects, or the tests below fail.
const NestingFamily kNestingFamilies[] = {
    {"subscripts", "RETURN ", "a[", "0", "]", "", 64},
    {"lists of subscripts", "RETURN ", "[a", "", "]", "", 64},
    {"lists of parentheses", "RETURN ", "[(a)", "", "]", "", 64},
    {"lists and subscripts", "RETURN ", "[a[", "0", "]]", "", 64},
    {"maps", "RETURN ", "{a: ", "1", "}", "", 64},
    {"function calls", "RETURN ", "f(", "1", ")", "", 64},
    {"property lookups in parentheses", "RETURN ", "(a.b + ", "1", ")", "", 64},
    {"parentheses", "RETURN ", "(", "1", ")", "", 64},
    {"lists", "RETURN ", "[", "", "]", "", 64},
    {"COUNT subqueries", "MATCH (n) WHERE ", "COUNT { MATCH (m) WHERE ", "true", " } > 0", " RETURN n", 64},
    {"EXISTS subqueries", "MATCH (n) WHERE ", "EXISTS { (m {p: ", "true", "}) }", " RETURN n", 64},
    {"CALL subqueries", "", "CALL { ", "RETURN 1 AS x", " }", " RETURN x", 64},
    {"CASE", "RETURN ", "CASE WHEN ", "true", " THEN 1 END", "", 64},
    {"CASE and subscripts", "RETURN ", "CASE WHEN a[", "0", "] THEN 1 END", "", 64},
    {"list comprehensions", "RETURN ", "[x IN ", "[1]", " | x]", "", 64},
    {"comprehensions and subscripts", "RETURN ", "[x IN a[", "0", "]]", "", 64},
    {"pattern comprehensions", "RETURN ", "[(a)-->(b) | ", "1", "]", "", 64},
    {"reduce", "RETURN ", "reduce(a = 0, x IN ", "[1]", " | a + x)", "", 64},
    {"quantifiers", "RETURN ", "all(x IN ", "[1]", " WHERE x)", "", 64},
    {"comprehension filters", "RETURN ", "[x IN xs WHERE ", "true", "]", "", 64},
    {"shortestPath node properties", "MATCH p = ", "shortestPath((a {p: ", "1", "})-->(b))", " RETURN p", 64},
    {"relationship properties", "MATCH (a)-[r {p: ", "[(a)-[r {p: ", "1", "}]->(b) | 1]", "}]->(b) RETURN r", 64},
    {"FOREACH", "", "FOREACH (x IN [1] | ", "CREATE (n)", ")", "", 64},
    {"NOT and negation", "RETURN ", "NOT -(a.b[", "0", "])", "", 64},
    // Four or five constructs per step: the guard refuses 64 steps.
    {"comprehension, map, call, pattern comprehension", "RETURN ", "[x IN {a: f([(a)-->(b) | ", "1", "])}]", "", 32},
    {"CASE, COUNT, subscript", "MATCH (n) WHERE ", "CASE WHEN COUNT { MATCH (m) WHERE a[", "true",
     "] } THEN 1 END", " RETURN n", 32},
};

std::string nest(const NestingFamily& f, int depth, bool closed) {
    std::string q = f.head;
    for (int i = 0; i < depth; ++i) q += f.opener;
    // The open form stops right after the last opener, without the middle, so the input runs out
    // at the deepest level.
    if (!closed) return q;
    q += f.middle;
    for (int i = 0; i < depth; ++i) q += f.closer;
    return q + f.tail;
}

// Shallow nesting of every family, closed and open: deep enough that reused
// subtrees are linked rather than copied, shallow enough for the parser
// without memoisation.
TEST(GrammarMemo, NestingFamiliesMatchTheUnmemoisedParser) {
    for (const Dialect dialect : {Dialect::Core, Dialect::Neo4j})
        for (const NestingFamily& f : kNestingFamilies)
            for (int depth = 1; depth <= 6; ++depth)
                for (const bool closed : {false, true}) expect_same_as_unmemoised(nest(f, depth, closed), dialect);
}

// Rule calls, nodes copied aside and failure-record entries applied again grow
// with the depth, on the accepting path and on the rejecting one (which
// parses twice, the second time keeping the failure record), from depth 8 on.
TEST(GrammarMemo, EveryNestingFamilyTakesLinearWorkOpenOrClosed) {
    for (const Dialect dialect : {Dialect::Core, Dialect::Neo4j}) {
        peg::Options options;
        options.dialect = dialect;
        for (const NestingFamily& f : kNestingFamilies) {
            for (const bool closed : {false, true}) {
                // Zero means that there is no earlier depth to compare with. It starts afresh for
                // each family and form, since their amounts of work are unrelated.
                std::uint64_t last = 0;
                for (int depth = 8; depth <= f.deepest; depth *= 2) {
                    const std::string q = nest(f, depth, closed);
                    peg::Stats stats;
                    auto r = peg::run_cypher(q, options, &stats);
                    // The neo4j dialect spends more rule calls per level on
                    // some families, so its nesting guard may refuse depth 64:
                    // those are measured up to 32.
                    if (dialect == Dialect::Neo4j && depth == 64 && !r.has_value() &&
                        r.error().report.ends_with(peg::kNestingTooDeep))
                        break;
                    // The guard case was left through the break above, so from here on a closed
                    // form has to parse and an open one has to fail.
                    ASSERT_EQ(r.has_value(), closed) << q;
                    if (!closed) {
                        // An open form must fail because its text runs out. Stopping at the
                        // nesting guard would leave part of the input unread and make the measured
                        // work too small.
                        EXPECT_FALSE(r.error().report.ends_with(peg::kNestingTooDeep)) << q;
                        EXPECT_EQ(r.error().column, q.size() + 1) << q;  // the whole input was read
                    }
                    // The three counters are added up so that work moved from one to another still
                    // counts. Fewer rule calls paid for by copying ever more nodes or reapplying
                    // more record entries would show here.
                    const std::uint64_t work = stats.rule_calls + stats.nodes_saved + stats.record_reused;
                    if (last > 0) {
                        // The depth doubles each round, so linear work grows by about 2 and
                        // quadratic work by about 4. The limit of 2.5 lies between them: from
                        // 1000, a step to 2000 passes and one to 4000 fails.
                        const bool linear = static_cast<double>(work) < 2.5 * static_cast<double>(last);
                        EXPECT_TRUE(linear) << dialect_name(dialect) << " " << f.name
                                            << (closed ? " closed" : " open") << ": " << last << " -> " << work
                                            << " at depth " << depth;
                        if (!linear) break;  // deeper would take minutes where the work doubles per level
                    }
                    last = work;
                }
            }
        }
    }
}

// ---- nesting guard ----

// Runs `fn` on a thread with a 512 KiB stack, as the validation workers have
// (scaled like the stack budgets in sanitized builds).
void on_small_stack(const std::function<void()>& fn) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 512 * 1024 * kStackScale);
    pthread_t thread;
    // A lambda without captures converts to the plain function pointer that pthread_create takes,
    // so the callable travels through the void* argument instead.
    auto call = [](void* arg) -> void* {
        (*static_cast<const std::function<void()>*>(arg))();
        return nullptr;
    };
    // Passing the address of fn is enough because the thread is joined before this function
    // returns. The const_cast only satisfies the void* parameter; the thread casts back to a const
    // pointer.
    ASSERT_EQ(pthread_create(&thread, &attr, call, const_cast<std::function<void()>*>(&fn)), 0);
    // The join also orders memory: what fn wrote through its captures, such as the parse result,
    // can be read by the caller afterwards.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

TEST(GrammarNesting, TooDeepInputIsASyntaxErrorNotAStackOverflow) {
    for (auto make : {nested_list_comprehension, nested_call_subquery, nested_count_subquery, nested_parens,
                      nested_foreach}) {
        // Built on the calling thread, so only the parse itself runs on the small stack.
        const std::string deep = make(3000);
        // Starts out holding a default tree, that is, as a success. The rejection checked below
        // can therefore only come from the run on the thread.
        std::expected<ParseTree, SyntaxError> r;
        on_small_stack([&] { r = run_grammar(deep); });
        // The message shows the form at depth 2, since the real input with 3000 levels would be
        // unreadable.
        ASSERT_FALSE(r.has_value()) << make(2);
        const std::string& report = r.error().report;
        EXPECT_TRUE(report.ends_with("\n  = nesting too deep")) << report.substr(0, 200);
        EXPECT_EQ(r.error().line, 1u);
        // The exact column depends on where the guard stops, so it is only required to lie past
        // the start and to agree with the position printed in the report's first line.
        EXPECT_GT(r.error().column, 1u);
        EXPECT_TRUE(report.starts_with(" --> 1:" + std::to_string(r.error().column) + "\n")) << report.substr(0, 40);
    }
}

TEST(GrammarNesting, TooDeepNeo4jFormsAreSyntaxErrorsNotStackOverflows) {
    for (auto make : {nested_count_short_form, nested_exists_match, nested_pattern_parens, nested_parens}) {
        const std::string deep = make(3000);
        std::expected<ParseTree, SyntaxError> r;
        on_small_stack([&] { r = run_grammar(deep, Dialect::Neo4j); });
        ASSERT_FALSE(r.has_value()) << make(2);
        EXPECT_TRUE(r.error().report.ends_with("\n  = nesting too deep")) << r.error().report.substr(0, 200);
        // The counterpart to the rejection: 48 levels of the same form must still parse on the
        // same stack size, so a guard that refuses too early fails here. The result variable still
        // holds the previous error until this run replaces it.
        on_small_stack([&] { r = run_grammar(make(48), Dialect::Neo4j); });
        EXPECT_TRUE(r.has_value()) << make(2);
    }
}

TEST(GrammarNesting, ModerateNestingParsesOnASmallStack) {
    for (auto make : {nested_list_comprehension, nested_call_subquery, nested_count_subquery, nested_parens,
                      nested_foreach}) {
        std::expected<ParseTree, SyntaxError> r;
        // The guard must leave room for 64 levels within the small stack; lowering its budget or
        // using more stack per rule can break this.
        on_small_stack([&] { r = run_grammar(make(64)); });
        EXPECT_TRUE(r.has_value()) << make(2);
    }
}

// ---- awkward inputs ----

TEST(GrammarInput, AwkwardInputsGiveAResultOrAPositionedError) {
    struct Case {
        std::string query;
        bool ok;
        // Read only when ok is false; accepted inputs carry 0, 0 as filler.
        std::uint32_t line, col;
    };
    // The two inputs with a NUL byte need an explicit length, as a plain literal would end at the
    // NUL. A lone "\r" counts as a column and not as a new line, so the x after "RETURN 1\r\r" is
    // at 1:11, whereas each "\r\n" starts a line and puts the last x of its query at 3:3. An
    // unterminated string is reported at its opening quote, column 8.
    const std::vector<Case> cases = {
        {std::string("RETURN 'a\0b'", 12), true, 0, 0},
        {std::string("RETURN 1\0", 9), false, 1, 9},
        {"RETURN\r1", true, 0, 0},
        {"RETURN 1\r\rx", false, 1, 11},
        {"RETURN 'héllo 😀', `naïve`", true, 0, 0},
        {"RETURN é", false, 1, 8},
        {"RETURN 'x' + é", false, 1, 14},
        {"MATCH (n)\r\nRETURN n\r\n  x", false, 3, 3},
        {"RETURN 'open", false, 1, 8},
        {"RETURN 1 /* open", false, 1, 11},  // "/" reads as division
        {"RETURN 1 // trailing", true, 0, 0},
        {"\t\t", false, 1, 3},
    };
    for (const Case& c : cases) {
        auto r = run_grammar(c.query);
        ASSERT_EQ(r.has_value(), c.ok) << c.query << "\n" << show(r);
        if (!c.ok) {
            EXPECT_EQ(r.error().line, c.line) << c.query;
            EXPECT_EQ(r.error().column, c.col) << c.query;
        }
    }
}

TEST(GrammarInput, LongInputsParse) {
    // A wide input rather than a deep one: the elements sit side by side in a single list, so its
    // length must not trip the nesting guard.
    std::string list = "RETURN [1";
    while (list.size() < 1'000'000) list += ", 1";
    list += "]";
    auto r = run_grammar(list);
    ASSERT_TRUE(r.has_value());
    // The root has to reach the last byte, which also shows that offsets hold at this size.
    EXPECT_EQ(r->nodes()[0].end, list.size());

    // One token of ten million characters, so the length falls on a single literal instead of on
    // many nodes.
    const std::string text = "RETURN '" + std::string(10'000'000, 'a') + "'";
    EXPECT_TRUE(run_grammar(text).has_value());

    auto bad = run_grammar(list + " x");
    ASSERT_FALSE(bad.has_value());
    // The added space is column size + 1 and the x is size + 2. The input is plain ASCII on one
    // line, so byte counts and columns agree.
    EXPECT_EQ(bad.error().column, list.size() + 2);
}

}  // namespace
}  // namespace graphvet
