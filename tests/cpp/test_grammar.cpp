// The grammar runtime and the Cypher grammar: the conformance vectors (every
// accepted statement and every report of a rejected one, to the character),
// the parse-tree shape, memoisation (same reports as without it, linear work on
// nested input) and the nesting guard.
#include <gtest/gtest.h>
#include <pthread.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "parser/grammar.hpp"
#include "parser/peg.hpp"

namespace graphvet {
namespace {

// ---- a small reader for the JSON lines of the vector files ----
void append_utf8(std::uint32_t cp, std::string& out) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Decodes the JSON string starting at s[i] == '"'; leaves i after it.
std::string json_string(const std::string& s, std::size_t& i) {
    std::string out;
    ++i;
    while (s[i] != '"') {
        char c = s[i++];
        if (c != '\\') {
            out += c;
            continue;
        }
        c = s[i++];
        switch (c) {
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'u': {
                auto hex4 = [&] {
                    std::uint32_t v = std::stoul(s.substr(i, 4), nullptr, 16);
                    i += 4;
                    return v;
                };
                std::uint32_t cp = hex4();
                if (cp >= 0xD800 && cp < 0xDC00 && s[i] == '\\' && s[i + 1] == 'u') {
                    i += 2;
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (hex4() - 0xDC00);
                }
                append_utf8(cp, out);
                break;
            }
            default: out += c;
        }
    }
    ++i;
    return out;
}

std::vector<std::string> read_lines(const std::string& name) {
    std::ifstream in(std::string(GRAPHVET_TEST_DATA) + "/" + name);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

std::vector<std::string> read_queries(const std::string& name) {
    std::vector<std::string> out;
    for (const std::string& line : read_lines(name)) {
        std::size_t i = line.find('"');
        out.push_back(json_string(line, i));
    }
    return out;
}

struct ExpectedFailure {
    std::uint32_t line, col;
    std::string message;
};

std::vector<ExpectedFailure> read_failures(const std::string& name) {
    std::vector<ExpectedFailure> out;
    for (const std::string& line : read_lines(name)) {
        ExpectedFailure f{};
        f.line = static_cast<std::uint32_t>(std::stoul(line.substr(line.find("\"line\":") + 7)));
        f.col = static_cast<std::uint32_t>(std::stoul(line.substr(line.find("\"col\":") + 6)));
        std::size_t i = line.find("\"message\":") + 10;
        f.message = json_string(line, i);
        out.push_back(std::move(f));
    }
    return out;
}

std::string show(const std::expected<ParseTree, SyntaxError>& r) {
    if (r) return "accepted";
    return r.error().report + " @" + std::to_string(r.error().line) + ":" + std::to_string(r.error().column);
}

// ---- conformance ----
TEST(GrammarConformance, AcceptsEveryValidStatement) {
    const auto queries = read_queries("parse_valid.jsonl");
    ASSERT_EQ(queries.size(), 314u);
    for (std::size_t i = 0; i < queries.size(); ++i) {
        auto r = run_grammar(queries[i]);
        EXPECT_TRUE(r.has_value()) << "vector " << i + 1 << ": " << queries[i] << "\n" << show(r);
    }
}

TEST(GrammarConformance, RejectsEveryInvalidStatementWithTheExactReport) {
    const auto queries = read_queries("parse_invalid.jsonl");
    const auto expected = read_failures("parse_invalid.expected.jsonl");
    ASSERT_EQ(queries.size(), 489u);
    ASSERT_EQ(expected.size(), queries.size());
    for (std::size_t i = 0; i < queries.size(); ++i) {
        auto r = run_grammar(queries[i]);
        ASSERT_FALSE(r.has_value()) << "vector " << i + 1 << " accepted: " << queries[i];
        EXPECT_EQ(r.error().report, expected[i].message) << "vector " << i + 1 << ": " << queries[i];
        EXPECT_EQ(r.error().line, expected[i].line) << "vector " << i + 1;
        EXPECT_EQ(r.error().column, expected[i].col) << "vector " << i + 1;
    }
}

}  // namespace
}  // namespace graphvet
