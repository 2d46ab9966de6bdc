// The parse vectors as statements, and the seeded random edits that the
// parser comparison tests apply to them.
#pragma once

#include <random>
#include <string>
#include <vector>

#include "jsonl.hpp"

namespace graphvet::statements {

// The statements of a vector file: each line is a JSON string or an object
// whose "query" member is one.
inline std::vector<std::string> read(const char* file) {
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

// The valid and invalid conformance statements.
inline std::vector<std::string> conformance() {
    std::vector<std::string> all = read("parse_valid.jsonl");
    for (auto& q : read("parse_invalid.jsonl")) all.push_back(std::move(q));
    return all;
}

// One to three random edits of `q`: a character removed, or a piece inserted
// or put in place of a character.
inline void apply_random_edits(std::string& q, const std::vector<std::string>& pieces, std::mt19937& rng) {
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

// The edit pieces: the characters that steer the grammar (brackets,
// operators, quotes, keywords, comments, line breaks, a multi-byte letter),
// and those of the "neo4j" forms.
inline const std::vector<std::string> kCorePieces = {
    "(", ")", "[", "]", "{", "}", "<", ">", "-", "=", ":", ",", ".", "|", "*", "+", "/", "%", "^", "$", "'", "\"",
    "`", " ", "\n", "\t", "\r", "a", "x", "Z", "_", "0", "7", ";", "é", "//", "/*", "*/", " AND ", " IS NOT NULL",
    " IN ", "..", "CASE ", " END", "WITH ", "COUNT {", "EXISTS {", "0x", "e", "null", "TRUE", "order", "match",
};
inline const std::vector<std::string> kNeo4jPieces = {
    "(", ")", "[", "]", "{", "}", "<", ">", "-", "=", ":", ",", ".", "|", "*", "'", "\"", "\\", " ", "\n", "a",
    "0", "e", "E8", ".5", " IN ", "..", " CONTAINS ", "end", "count{", "COUNT {", "EXISTS {", "exists(", " WHERE ",
    "(a)-->(b)", "n:L", "p = ", "CASE WHEN ", " END", "MATCH ", "*..",
};

}  // namespace graphvet::statements
