#pragma once
// Runs the Cypher grammar from its start rule `cypher` over a whole input.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "parser/dialect.hpp"
#include "parser/parse_tree.hpp"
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

// What the caller expects of an input. A failed parse runs again to record
// why it failed, unless the record was kept from the start: cheaper when the
// input most likely fails (the fast path declined it), dearer when it does
// not; the result is the same either way.
enum class Outlook : bool { Success, Failure };

// Parses `input` (kept by reference inside the returned tree).
std::expected<ParseTree, SyntaxError> run_grammar(std::string_view input, Dialect dialect = Dialect::Core,
                                                  Outlook outlook = Outlook::Success);

}  // namespace graphvet
