#pragma once
// Parse entry points: query text -> CypherQuery, via the token-based fast
// path (fast_parse.hpp) and, for whatever it leaves, the grammar and the tree
// builder. Both are pure: every call has its own parser state.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "error/cypher_error.hpp"
#include "parser/ast.hpp"
#include "parser/dialect.hpp"

namespace graphvet {

// Why a parse failed: the message and, for syntax errors only, the 1-based
// line and column (in characters) of the failure.
struct ParseErrorDetail {
    std::string message;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> position;
};

// Syntax errors give a Parse CypherError carrying the rendered report; builder
// errors are returned unchanged.
std::expected<CypherQuery, CypherError> parse(std::string_view query, Dialect dialect = Dialect::Core);

// Syntax errors give the report with its position; builder errors give their
// display text ("Parse error: ...") without a position.
std::expected<CypherQuery, ParseErrorDetail> parse_with_detail(std::string_view query,
                                                            Dialect dialect = Dialect::Core);

// Whether `query` parses under `dialect` (as parse() would answer, without
// making a report of a failure).
bool parses(std::string_view query, Dialect dialect);

}  // namespace graphvet
