#pragma once
// Runs the Cypher grammar from its start rule `cypher` over a whole input.
#include <expected>
#include <string_view>

#include "parser/dialect.hpp"
#include "parser/parse_tree.hpp"
#include "parser/report.hpp"

namespace graphvet {

// What the caller expects of an input. A failed parse runs again to record
// why it failed, unless the record was kept from the start: cheaper when the
// input most likely fails (the fast path declined it), dearer when it does
// not; the result is the same either way.
enum class Outlook : bool { Success, Failure };

// Parses `input` (kept by reference inside the returned tree).
std::expected<ParseTree, SyntaxError> run_grammar(std::string_view input, Dialect dialect = Dialect::Core,
                                                  Outlook outlook = Outlook::Success);

}  // namespace graphvet
