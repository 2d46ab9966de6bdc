#pragma once
// Syntax errors and their rendering: the six-line report with a gutter, the
// source line, a caret under the failure column and the message.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "parser/rules.hpp"

namespace graphvet {

// A rendered syntax error: the six-line report and the 1-based line and
// column (in characters) of the failure position. A failure of the grammar
// also keeps what the report was made from: the byte offset of the failure
// and the rules expected and unexpected there (sorted, each once), so that
// the report can be worded again; both lists are empty for a failure of
// another kind (input too large, nesting too deep).
struct SyntaxError {
    std::string report;
    std::uint32_t line;
    std::uint32_t column;
    std::size_t offset = 0;
    std::vector<Rule> expected = {};
    std::vector<Rule> unexpected = {};
};

struct LineCol {
    std::uint32_t line;
    std::uint32_t column;
};

// 1-based line and column (in characters) of byte offset `pos`. A line feed,
// or a carriage return directly followed by one, starts a new line; a lone
// carriage return counts as one column.
LineCol line_col_at(std::string_view input, std::size_t pos);

// "a"; "a or b"; "a, b, or c" (serial comma before the final "or").
std::string list_rule_names(std::span<const Rule> rules);

// The message naming the expected and unexpected rules (lists already sorted
// and de-duplicated).
std::string syntax_error_message(std::span<const Rule> expected, std::span<const Rule> unexpected);

// The full report for a failure at byte offset `pos` with `message`.
SyntaxError render_syntax_error(std::string_view input, std::size_t pos, std::string_view message);

// A report of render_syntax_error with its source line cut to at most
// `radius` characters on each side of the caret;
// a cut side is marked with "..." (the caret moves with the text). Anything
// that is not such a report (no caret line where one belongs) comes back
// unchanged.
std::string clip_syntax_report(std::string_view report, std::size_t radius);

}  // namespace graphvet
