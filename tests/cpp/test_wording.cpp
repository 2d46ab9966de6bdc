// Syntax errors of the "neo4j" dialect worded for people: the phrases, how
// they are listed, the closing bracket found by inserting it, and that the
// position and the core dialect's report stay as the grammar gives them.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "parser/grammar.hpp"
#include "parser/parse.hpp"
#include "parser/wording.hpp"
#include "statements.hpp"

namespace graphvet {
namespace {

// The last line of a report, without its "  = ".
std::string message_of(const std::string& report) {
    const std::size_t at = report.rfind("\n  = ");
    return at == std::string::npos ? report : report.substr(at + 5);
}

std::string neo4j_message(const std::string& query) {
    auto parsed = parse_with_detail(query, Dialect::Neo4j);
    EXPECT_FALSE(parsed.has_value()) << query;
    return parsed ? std::string() : message_of(parsed.error().message);
}

TEST(Neo4jWording, MessagesNameWhatWasExpected) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        // A missing bracket is named first, when the grammar takes it there.
        {"MATCH (p:Person-[:KNOWS]->(f) RETURN f", "expected ')', a property map such as {key: value}, or WHERE"},
        {"MATCH (p:Person-[", "expected ')', a property map such as {key: value}, or WHERE"},
        {"MATCH (n RETURN n", "expected ')', a label such as :Label, a property map such as {key: value}, or WHERE"},
        {"MATCH (a)-[r:KNOWS->(b) RETURN a", "expected ']', a length such as *1..3, a property map such as {key: value}, or WHERE"},
        {"MATCH (n {name: 'x' RETURN n", "expected '}' or an operator such as AND, OR or ="},
        {"MATCH (n) RETURN count(n", "expected ')' or an operator such as AND, OR or ="},
        // ... and only then: after "[1, " a closing bracket is no element.
        {"RETURN [1, ]", "expected an expression"},
        {"MATCH (n) WHERE n.name = 'a)' AND (n.age > ) RETURN n", "expected an expression"},
        // Where a clause should come.
        {"", "expected a clause such as MATCH, WITH or RETURN"},
        {"RETURN 1 UNION", "expected a clause such as MATCH, WITH or RETURN"},
        {"MATCH (n) n.name",
         "expected a relationship such as -[:TYPE]->; a clause such as MATCH, WITH or RETURN; or the end of the query"},
        // After a whole projection item: operators, the clauses that may
        // follow, the end; the keywords a slot lists are those expected.
        {"MATCH (n) RETURN n.name n.age",
         "expected an operator such as AND, OR or =; a clause such as ORDER BY, SKIP or LIMIT; or the end of the query"},
        {"MATCH (n) RETURN n LIMIT 1 SKIP 1", "expected an operator such as AND, OR or =; UNION; or the end of the query"},
        {"MERGE (a) ON CREATE", "expected SET"},
        {"MATCH (n) RETURN n; MATCH (m) RETURN m", "expected the end of the query"},
        // Names.
        {"MATCH (n:) RETURN n", "expected a label name"},
        {"MATCH (n) RETURN n.", "expected a property key"},
        {"MATCH (n) RETURN n AS", "expected a variable"},
        {"MATCH (a)-[r:]->(b) RETURN a", "expected a label such as :Label or a relationship type name"},
        // A list in the first of two items: "; or" marks where it ends; a
        // comma inside brackets lists nothing.
        {"MATCH (a)--->(b) RETURN a", "expected a node such as (n), '>', or a quantifier such as {1,3}"},
        // More than four phrases: the first four, then "or ...".
        {"RETURN (",
         "expected ')', an expression, a label such as :Label, a property map such as {key: value}, or ..."},
    };
    for (const auto& [query, message] : cases) EXPECT_EQ(neo4j_message(query), message) << query;
}

TEST(Neo4jWording, ListsJoinPhrasesOncePerSlot) {
    // Rules of one slot give one phrase, the slot's first row present.
    EXPECT_EQ(worded_syntax_message(std::vector{Rule::atom, Rule::not_expr, Rule::integer_literal}, {}, std::nullopt),
              "expected an expression");
    EXPECT_EQ(worded_syntax_message(std::vector{Rule::integer_literal}, {}, std::nullopt), "expected an integer");
    EXPECT_EQ(worded_syntax_message(std::vector{Rule::return_clause}, {}, std::nullopt), "expected RETURN");
    EXPECT_EQ(worded_syntax_message(std::vector{Rule::with_clause, Rule::return_clause, Rule::updating_clause}, {},
                                    std::nullopt),
              "expected a clause such as WITH, RETURN or CREATE");
    EXPECT_EQ(worded_syntax_message(std::vector{Rule::EOI, Rule::or_kw}, {}, ']'),
              "expected ']'; an operator such as AND, OR or =; or the end of the query");
    EXPECT_EQ(worded_syntax_message(std::vector{Rule::EOI}, std::vector{Rule::keyword}, std::nullopt),
              "unexpected keyword; expected the end of the query");
    EXPECT_EQ(worded_syntax_message({}, {}, std::nullopt), "unknown parsing error");
}

TEST(Neo4jWording, OpenBracketsInnermostFirst) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"MATCH (n", ")"},
        {"RETURN [1, {a: f(x)", "}]"},
        {"RETURN [(a)", "]"},
        {"RETURN f(x)", ""},
        // Brackets in strings, quoted names and comments do not count.
        {"RETURN ['(', \"[\", `{`", "]"},
        {"RETURN (1 /* ( */ // [\n", ")"},
        {"RETURN 'a\\'(' + (", ")"},
        // An unterminated string runs to the end: no bracket after its start is open.
        {"RETURN '(", ""},
        {"RETURN ('(", ")"},
    };
    for (const auto& [text, closers] : cases)
        EXPECT_EQ(open_bracket_closers(text, text.size(), Dialect::Neo4j), closers) << text;
}

// Over the conformance statements and random edits of them: the worded
// report stands where the grammar's does, differs from it in its last line
// at most and names no rule; the core dialect's report is the grammar's own.
TEST(Neo4jWording, SamePositionNoRuleNamesAndCoreUnchanged) {
    std::vector<std::string> queries = statements::conformance();
    std::mt19937 rng(7);
    const std::size_t base = queries.size();
    for (int k = 0; k < 2000; ++k) {
        std::string q = queries[rng() % base];
        statements::apply_random_edits(q, statements::kNeo4jPieces, rng);
        queries.push_back(std::move(q));
    }
    std::size_t worded = 0;
    for (const std::string& q : queries) {
        for (const Dialect dialect : {Dialect::Core, Dialect::Neo4j}) {
            auto grammar = run_grammar(q, dialect);
            auto parsed = parse_with_detail(q, dialect);
            if (grammar) continue;
            ASSERT_FALSE(parsed.has_value()) << q;
            ASSERT_TRUE(parsed.error().position.has_value()) << q;
            EXPECT_EQ(*parsed.error().position, std::make_pair(grammar.error().line, grammar.error().column)) << q;
            const std::string& report = parsed.error().message;
            if (dialect == Dialect::Core) {
                EXPECT_EQ(report, grammar.error().report) << q;
                continue;
            }
            const std::string& raw = grammar.error().report;
            EXPECT_EQ(report.substr(0, report.rfind('\n')), raw.substr(0, raw.rfind('\n'))) << q;
            const std::string message = message_of(report);
            EXPECT_EQ(message.find('_'), std::string::npos) << q << "\n" << message;
            EXPECT_EQ(message.find("EOI"), std::string::npos) << q << "\n" << message;
            worded += message != message_of(raw) ? 1 : 0;
        }
    }
    EXPECT_GT(worded, 1000u);
}

}  // namespace
}  // namespace graphvet
