#pragma once
// The parser's fast path: one pass of a lexer into a token array, then
// recursive descent over the tokens (precedence climbing for the expression
// levels) that builds the query tree directly.
//
// It covers the forms that real queries use and declines everything else
// (rare clauses, doubtful spellings, nesting near the grammar's limits); the
// grammar and the tree builder then run as before. Whenever it accepts, the
// grammar and the builder would have accepted the same text with the same
// tree, every name and span included; so every error report still comes
// from the grammar.
#include <optional>
#include <string_view>

#include "parser/ast.hpp"
#include "parser/dialect.hpp"

namespace graphvet {

// The tree of `query`, or nullopt when the fast path leaves it to the grammar.
std::optional<CypherQuery> fast_parse(std::string_view query, Dialect dialect = Dialect::Core);

// The same, built straight into `out` (what it held is dropped first): true
// when the fast path took the query, else false with `out` empty.
bool fast_parse_into(std::string_view query, Dialect dialect, CypherQuery& out);

}  // namespace graphvet
