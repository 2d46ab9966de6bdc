#pragma once
// Syntax errors worded for people, as the "neo4j" dialect reports them: the
// grammar's record of expected rules becomes short phrases
// ("expected ')' or a property map such as {key: value}",
// "expected a clause such as MATCH, WITH or RETURN") instead of rule names.
// The "core" dialect keeps the grammar's own report.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "parser/dialect.hpp"
#include "parser/report.hpp"
#include "parser/rules.hpp"

namespace graphvet {

// The closing brackets of the brackets still open at byte `pos` of `input`,
// innermost first ("])" inside "f([x"); strings, quoted names and comments
// are skipped.
std::string open_bracket_closers(std::string_view input, std::size_t pos, Dialect dialect);

// "expected ...", "unexpected ...; expected ..." from the grammar's record
// at a failure: one phrase per kind of thing expected (expected_phrases.def),
// `closer` first when given (a closing bracket the grammar takes there), at
// most four phrases and then "or ...".
std::string worded_syntax_message(std::span<const Rule> expected, std::span<const Rule> unexpected,
                                  std::optional<char> closer);

// The report of `error` (a failure of the grammar on `input` under `dialect`)
// worded for people, at the same position: the closing bracket of the
// innermost open bracket is named when inserting it at the failure lets the
// grammar read on. A failure without a record comes back unchanged.
SyntaxError worded_syntax_error(std::string_view input, Dialect dialect, SyntaxError error);

}  // namespace graphvet
