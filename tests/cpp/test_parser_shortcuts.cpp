// The parser's shortcuts (first-byte prediction of failing rules, hand-written
// scanners for atomic rules) against the grammar run plainly: the same nodes,
// or the same report at the same position, for the conformance statements,
// every prefix of them, edits of them, and nesting near the depth limit.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "statements.hpp"
#include "parser/peg.hpp"

namespace graphvet {
namespace {

using statements::apply_random_edits;

std::vector<std::string> read_statements(const char* file) { return statements::read(file); }
std::vector<std::string> conformance_statements() { return statements::conformance(); }

// Parses with and without the shortcuts (memoisation on in both) and
// compares every node, or the report and its position.
void expect_same_as_plain(const std::string& q, Dialect dialect = Dialect::Core) {
    peg::Options shortcuts;
    shortcuts.dialect = dialect;
    peg::Options plain = shortcuts;
    plain.shortcuts = false;
    auto fast = peg::run_cypher(q, shortcuts, nullptr);
    auto slow = peg::run_cypher(q, plain, nullptr);
    ASSERT_EQ(fast.has_value(), slow.has_value()) << q;
    if (fast) {
        ASSERT_EQ(fast->nodes().size(), slow->nodes().size()) << q;
        for (std::size_t i = 0; i < fast->nodes().size(); ++i) {
            const ParseNode &x = fast->nodes()[i], &y = slow->nodes()[i];
            ASSERT_TRUE(x.rule == y.rule && x.start == y.start && x.end == y.end && x.subtree_end == y.subtree_end)
                << q << " node " << i;
        }
    } else {
        ASSERT_EQ(fast.error().report, slow.error().report) << q;
        ASSERT_EQ(fast.error().line, slow.error().line) << q;
        ASSERT_EQ(fast.error().column, slow.error().column) << q;
    }
}

TEST(ParserShortcuts, ConformanceStatementsAndTheirPrefixes) {
    auto statements = conformance_statements();
    ASSERT_GT(statements.size(), 700u);
    for (auto& q : read_statements("parse_neo4j.jsonl")) statements.push_back(std::move(q));
    for (Dialect dialect : {Dialect::Core, Dialect::Neo4j}) {
        for (const std::string& q : statements) {
            expect_same_as_plain(q, dialect);
            for (std::size_t len = 0; len < q.size(); ++len)
                if ((static_cast<unsigned char>(q[len]) & 0xC0) != 0x80) expect_same_as_plain(q.substr(0, len), dialect);
        }
    }
}

// Random edits with the characters that steer the grammar: brackets,
// operators, quotes, keywords, comments, line breaks and a multi-byte letter.
TEST(ParserShortcuts, EditedStatements) {
    const auto statements = conformance_statements();
    const std::vector<std::string>& pieces = graphvet::statements::kCorePieces;
    std::mt19937 rng(20240611);
    for (int k = 0; k < 20000; ++k) {
        std::string q = statements[rng() % statements.size()];
        apply_random_edits(q, pieces, rng);
        expect_same_as_plain(q);
    }
}

// The same under "neo4j", with the pieces of its own forms.
TEST(ParserShortcuts, EditedStatementsNeo4j) {
    auto statements = conformance_statements();
    for (auto& q : read_statements("parse_neo4j.jsonl")) statements.push_back(std::move(q));
    const std::vector<std::string>& pieces = graphvet::statements::kNeo4jPieces;
    std::mt19937 rng(20261215);
    for (int k = 0; k < 10000; ++k) {
        std::string q = statements[rng() % statements.size()];
        apply_random_edits(q, pieces, rng);
        expect_same_as_plain(q, Dialect::Neo4j);
    }
}

// The depth limit counts the calls that a predicted failure stands for, so
// nesting is refused at the same place.
TEST(ParserShortcuts, NestingNearTheDepthLimit) {
    for (int depth = 110; depth <= 140; depth += 3) {
        std::string list = "x", call = "x", map = "x";
        for (int i = 0; i < depth; ++i) {
            list = "[x IN " + list + " | x]";
            call = "f(" + call + ")";
            map = "{a: " + map + "}";
        }
        expect_same_as_plain("RETURN " + std::string(depth, '(') + "1" + std::string(depth, ')'));
        expect_same_as_plain("RETURN " + std::string(depth, '[') + "1" + std::string(depth, ']'));
        expect_same_as_plain("RETURN " + std::string(depth, '-') + "1");
        expect_same_as_plain("RETURN " + list);
        expect_same_as_plain("RETURN " + call);
        expect_same_as_plain("RETURN " + map);
        expect_same_as_plain("RETURN " + std::string(depth, '(') + "(a)-->(b)" + std::string(depth, ')'), Dialect::Neo4j);
        expect_same_as_plain("RETURN " + list, Dialect::Neo4j);
    }
}

}  // namespace
}  // namespace graphvet
