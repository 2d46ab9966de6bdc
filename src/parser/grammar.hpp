#pragma once
// Runs the Cypher grammar from its start rule `cypher` over a whole input.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "parser/dialect.hpp"
#include "parser/parse_tree.hpp"

namespace graphvet {

// A rendered syntax error: the six-line report and the 1-based line and
// column (in characters) of the failure position.
struct SyntaxError {
    std::string report;
    std::uint32_t line;
    std::uint32_t column;
};

// Parses `input` (kept by reference inside the returned tree).
std::expected<ParseTree, SyntaxError> run_grammar(std::string_view input, Dialect dialect = Dialect::Core);

}  // namespace graphvet
