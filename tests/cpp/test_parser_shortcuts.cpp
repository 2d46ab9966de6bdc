// The parser's shortcuts (first-byte prediction of failing rules, hand-written
// scanners for atomic rules) against the grammar run plainly: the same nodes,
// or the same report at the same position, for the conformance statements,
// every prefix of them, edits of them, and nesting near the depth limit.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "jsonl.hpp"
#include "parser/peg.hpp"

namespace graphvet {
namespace {

// The statements of a vector file: each line is a JSON string or an object
// whose "query" member is one.
std::vector<std::string> read_statements(const char* file) {
    std::vector<std::string> out;
    for (const std::string& line : jsonl::read_lines(std::string(GRAPHVET_TEST_DATA) + "/" + file)) {
        if (line[0] == '"') {
            out.push_back(jsonl::string_at(line, 0));
        } else if (auto query = jsonl::string_field(line, "query")) {
            out.push_back(std::move(*query));
        }
    }
    return out;
}

std::vector<std::string> conformance_statements() {
    std::vector<std::string> all = read_statements("parse_valid.jsonl");
    for (auto& q : read_statements("parse_invalid.jsonl")) all.push_back(std::move(q));
    return all;
}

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

// One to three random edits of `q`: a character removed, or a piece inserted
// or put in place of a character.
void apply_random_edits(std::string& q, const std::vector<std::string>& pieces, std::mt19937& rng) {
    const int edits = 1 + static_cast<int>(rng() % 3);
    for (int e = 0; e < edits; ++e) {
        const std::size_t at = q.empty() ? 0 : rng() % (q.size() + 1);
        const std::string& piece = pieces[rng() % pieces.size()];
        switch (rng() % 3) {
            case 0: if (at < q.size()) q.erase(at, 1); break;
            case 1: q.insert(at, piece); break;
            default: q.replace(at, at < q.size() ? 1 : 0, piece);
        }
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
    const std::vector<std::string> pieces = {
        "(", ")", "[", "]", "{", "}", "<", ">", "-", "=", ":", ",", ".", "|", "*", "+", "/", "%", "^", "$", "'", "\"",
        "`", " ", "\n", "\t", "\r", "a", "x", "Z", "_", "0", "7", ";", "é", "//", "/*", "*/", " AND ", " IS NOT NULL",
        " IN ", "..", "CASE ", " END", "WITH ", "COUNT {", "EXISTS {", "0x", "e", "null", "TRUE", "order", "match",
    };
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
    const std::vector<std::string> pieces = {
        "(", ")", "[", "]", "{", "}", "<", ">", "-", "=", ":", ",", ".", "|", "*", "'", "\"", "\\", " ", "\n", "a",
        "0", "e", "E8", ".5", " IN ", "..", " CONTAINS ", "end", "count{", "COUNT {", "EXISTS {", "exists(", " WHERE ",
        "(a)-->(b)", "n:L", "p = ", "CASE WHEN ", " END", "MATCH ", "*..",
    };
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
