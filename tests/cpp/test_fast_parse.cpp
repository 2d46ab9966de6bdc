// The parser's fast path against the grammar and the tree builder: whenever
// the fast path takes a statement, the grammar takes it too and the builder
// makes the same tree (every field, every span). Run on the conformance and
// dialect statements, every prefix of them, seeded random edits and nesting
// up to and past the limits, in both dialects.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "parser/ast_dump.hpp"
#include "parser/builder.hpp"
#include "parser/fast_parse.hpp"
#include "parser/grammar.hpp"
#include "parser/lexical.hpp"
#include "parser/parse.hpp"
#include "statements.hpp"

namespace graphvet {
namespace {

constexpr Dialect kDialects[] = {Dialect::Core, Dialect::Neo4j};

// The grammar and the builder alone.
std::optional<CypherQuery> grammar_tree(const std::string& q, Dialect dialect) {
    auto tree = run_grammar(q, dialect);
    if (!tree) return std::nullopt;
    auto top = tree->top_level();
    if (top.empty()) return std::nullopt;
    auto built = build_query(*top.begin());
    if (!built) return std::nullopt;
    return std::move(*built);
}

// True when the fast path took `q`; fails the test when the grammar's tree
// differs from the fast path's.
bool expect_same_tree(const std::string& q, Dialect dialect) {
    auto fast = fast_parse(q, dialect);
    if (!fast) return false;
    auto slow = grammar_tree(q, dialect);
    EXPECT_TRUE(slow.has_value()) << "fast path took what the grammar refuses (" << dialect_name(dialect)
                                  << "): " << q.substr(0, 300);
    if (slow) {
        EXPECT_EQ(dump_tree(*fast), dump_tree(*slow)) << dialect_name(dialect) << ": " << q.substr(0, 300);
    }
    return true;
}

std::vector<std::string> all_statements() {
    std::vector<std::string> all = statements::conformance();
    for (const char* file : {"parse_neo4j.jsonl", "parse_invalid.neo4j_accepted.jsonl"})
        for (auto& q : statements::read(file)) all.push_back(std::move(q));
    return all;
}

TEST(FastParse, StatementsAndTheirPrefixes) {
    const auto all = all_statements();
    for (Dialect dialect : kDialects) {
        std::size_t taken = 0;
        for (const std::string& q : all) {
            taken += expect_same_tree(q, dialect);
            for (std::size_t len = 0; len < q.size(); ++len)
                if ((static_cast<unsigned char>(q[len]) & 0xC0) != 0x80) expect_same_tree(q.substr(0, len), dialect);
        }
        // The fast path is no empty shell: it takes most valid statements.
        EXPECT_GT(taken * 3, statements::read("parse_valid.jsonl").size()) << dialect_name(dialect);
    }
}

TEST(FastParse, EditedStatements) {
    const auto all = all_statements();
    std::mt19937 rng(20261215);
    for (Dialect dialect : kDialects) {
        const auto& pieces = dialect == Dialect::Core ? statements::kCorePieces : statements::kNeo4jPieces;
        for (int k = 0; k < 20000; ++k) {
            std::string q = all[rng() % all.size()];
            statements::apply_random_edits(q, pieces, rng);
            expect_same_tree(q, dialect);
        }
    }
}

// The common forms go the fast way, in both dialects, with the grammar's tree.
TEST(FastParse, TakesCommonForms) {
    const char* queries[] = {
        "MATCH (p:Person {name: 'Tom'})-[r:ACTED_IN*1..3]->(m:Movie) WHERE m.released > 2000 RETURN p, m.title AS t",
        "MATCH (m) WHERE m.x > 2.5 AND m.y < 1.e3 RETURN m.z * 0.5, 2.0e-3 LIMIT 1",
        "MATCH (a)<-[:KNOWS]-(b), (c) WITH a, count(*) AS n ORDER BY n DESC SKIP 1 LIMIT 5 RETURN a.name, n",
        "OPTIONAL MATCH (n)--(m) RETURN DISTINCT n.x IS NULL, m.y IS NOT NULL, [x IN range(1, 3) WHERE x > 1 | x * 2]",
        "UNWIND [1, 2.5, -3, 'a', $p, true, null] AS x RETURN CASE WHEN x = 1 THEN 'one' ELSE 'other' END",
        "MATCH (n) WHERE n.name STARTS WITH 'A' AND NOT n.age < 3 OR n.x =~ 'a.*' RETURN n { .name } IS NULL",
        "MATCH (n) WHERE exists { (n)-->() } AND all(x IN n.xs WHERE x <> 0) RETURN count { MATCH (n)-->(m) RETURN m }",
        "CREATE (a:A {k: 1}) MERGE (a)-[:R]->(b:B) ON CREATE SET b.x = 1, b += {y: 2} SET a:L REMOVE a.k DETACH DELETE b",
        "CALL { MATCH (n) RETURN n } RETURN n UNION ALL MATCH (n) RETURN n",
        "MATCH (n) RETURN [(n)-->(m) WHERE m.x > 1 | m.name], n.xs[1 ..2], n.xs[0], 2 ^ 3 % 2",
    };
    for (const char* q : queries) {
        for (Dialect dialect : kDialects) {
            const std::string text = q;
            // The map projection in the fifth is for the grammar alone.
            if (text.find(" { .name }") != std::string::npos) {
                EXPECT_FALSE(fast_parse(text, dialect).has_value()) << q;
                continue;
            }
            EXPECT_TRUE(expect_same_tree(text, dialect)) << dialect_name(dialect) << ": " << q;
        }
    }
}

// Every nesting family, from shallow to past the grammar's depth limit: the
// fast path takes each at depth 64 and never takes what the grammar refuses.
TEST(FastParse, NestingFamilies) {
    using Wrap = std::string (*)(const std::string&);
    const Wrap families[] = {
        [](const std::string& s) { return "[x IN " + s + " | x]"; },
        [](const std::string& s) { return "COUNT { MATCH (n) WHERE " + s + " RETURN n }"; },
        [](const std::string& s) { return "EXISTS { MATCH (n) WHERE " + s + " RETURN n }"; },
        [](const std::string& s) { return "CASE WHEN " + s + " THEN 1 ELSE 0 END"; },
        [](const std::string& s) { return "[" + s + "]"; },
        [](const std::string& s) { return "{a: " + s + "}"; },
        [](const std::string& s) { return "(" + s + ")"; },
        [](const std::string& s) { return "[(n)-->(m) WHERE " + s + " | m]"; },
        [](const std::string& s) { return "f(" + s + ", 1)"; },
        [](const std::string& s) { return "-(" + s + ").x[0]"; },
        [](const std::string& s) { return "EXISTS { (n)-->({a: " + s + "}) }"; },
        [](const std::string& s) { return "all(x IN " + s + " WHERE x)"; },
        [](const std::string& s) { return "CASE " + s + " WHEN 1 THEN [1][0 ..1] END"; },
    };
    for (Dialect dialect : kDialects) {
        for (Wrap wrap : families) {
            std::string e = "x";
            for (int depth = 1; depth <= 150; ++depth) {
                e = wrap(e);
                const std::string q = "RETURN " + e;
                const bool taken = expect_same_tree(q, dialect);
                // (EXISTS around a query is for "neo4j" only.)
                if (depth == 64 && (dialect == Dialect::Neo4j || q.find("EXISTS { MATCH") == std::string::npos)) {
                    EXPECT_TRUE(taken) << dialect_name(dialect) << " depth 64: " << q.substr(0, 80);
                }
            }
        }
        std::string call = "MATCH (n) RETURN n";
        for (int depth = 1; depth <= 400; ++depth) {
            call = "CALL { " + call + " } RETURN 1";
            const bool taken = expect_same_tree(call, dialect);
            if (depth == 64) {
                EXPECT_TRUE(taken) << dialect_name(dialect) << " CALL depth 64";
            }
        }
    }
}

// Long operator chains and flat lists: the builder's depth budget decides,
// and the fast path declines what the builder would refuse.
TEST(FastParse, LongChainsFollowTheBuilderBudget) {
    for (int n : {10, 500, 990, 1000, 1001, 1010, 5000}) {
        std::string sum = "RETURN 1", nots = "RETURN ", list = "RETURN [1";
        for (int i = 0; i < n; ++i) {
            sum += " + 1";
            nots += "NOT ";
            list += ", 1";
        }
        nots += "true";
        list += "]";
        for (const std::string& q : {sum, nots, list}) {
            const auto parsed = parse(q);
            if (fast_parse(q)) {
                ASSERT_TRUE(parsed.has_value()) << n;
                EXPECT_TRUE(expect_same_tree(q, Dialect::Core));
            }
        }
    }
}

}  // namespace
}  // namespace graphvet

// ---- keyword look-up ----------------------------------------------------------

namespace graphvet {
namespace {

// The keyword a word spells, ignoring ASCII case, by plain comparison.
lex::Keyword keyword_by_scan(std::string_view word) {
    for (std::size_t k = 0; k < lex::kKeywordCount; ++k) {
        const std::string_view kw = lex::kKeywords[k];
        if (kw.size() == word.size() && lex::begins_with_ci(word, kw)) return static_cast<lex::Keyword>(k);
    }
    return lex::Keyword::none;
}

TEST(KeywordLookup, AgreesWithPlainComparisonOnKeywordsAndNearMisses) {
    std::vector<std::string> words;
    for (std::string_view kw : lex::kKeywords) {
        std::string upper(kw), lower, mixed;
        for (std::size_t i = 0; i < upper.size(); ++i) {
            lower += static_cast<char>(upper[i] | 0x20);
            mixed += i % 2 ? static_cast<char>(upper[i] | 0x20) : upper[i];
        }
        for (const std::string& w : {upper, lower, mixed}) {
            words.push_back(w);
            words.push_back(w + "x");
            words.push_back(w + "_");
            words.push_back(w + "1");
            words.push_back(w.substr(0, w.size() - 1));
            words.push_back("x" + w);
            for (std::size_t i = 0; i < w.size(); ++i) {
                std::string changed = w;
                changed[i] = changed[i] == 'q' ? 'z' : 'q';  // one letter off
                words.push_back(changed);
                changed[i] = '_';
                words.push_back(changed);
            }
        }
    }
    std::size_t keywords = 0;
    for (const std::string& w : words) {
        const std::string padded = w + std::string(8, '\0');  // as the lexer's copy of the text ends
        const lex::Keyword want = keyword_by_scan(w);
        keywords += want != lex::Keyword::none;
        EXPECT_EQ(lex::keyword_of(padded.data(), w.size()), want) << w;
    }
    EXPECT_GE(keywords, 3 * lex::kKeywordCount);
}

}  // namespace
}  // namespace graphvet
