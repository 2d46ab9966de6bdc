#pragma once
// The validator: one schema, and `validate` turning a query string into a
// ValidationResult (syntax errors, schema-aware semantic findings and, when
// every error has a suggestion, a mechanically corrected query).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/diagnostics.hpp"
#include "schema/schema.hpp"
#include "validator/options.hpp"

namespace graphvet {

// The note of a syntax error under "core" when the "neo4j" dialect reads the
// query: kNeo4jHint, then what to do. The command line's hint starts the same.
inline constexpr std::string_view kNeo4jHint = "hint: this query is valid Neo4j Cypher";
inline constexpr std::string_view kNeo4jHintAction = "; the \"neo4j\" dialect accepts it";

class Graphvet {
public:
    explicit Graphvet(Schema schema, ValidatorOptions options = {})
        : schema_(std::move(schema)), options_(options) {}

    const Schema& schema() const noexcept { return schema_; }
    const ValidatorOptions& options() const noexcept { return options_; }

    // Never fails: every problem of the query is reported in the result.
    // Reads the schema only, so any number of calls may run at once.
    ValidationResult validate(std::string_view query) const;

private:
    Schema schema_;
    ValidatorOptions options_;
};

// The automatic fix: applies the suggestions of all error diagnostics to
// `query`. None when there is no error or any error lacks a suggestion.
//
// When every error carries its span (as every diagnostic of `validate`
// does), the fix rewrites exactly those spans, each name by its suggested
// one (or makes the suggestion's own edits where it has them: the heads of
// a reversed arrow), and leaves every other byte alone: longer names containing the name,
// string literals, comments. It is one pass over the query. None when a
// suggestion does not fit the text at its span or two spans overlap.
//
// Otherwise (diagnostics made by hand, tied to no place) the pairs
// (original, replacement) are de-duplicated (first kept), applied longest
// original first (stable), each replacing every non-overlapping occurrence,
// left to right, in the text produced by the previous pair; none when that
// would scan more than 2^28 bytes in all.
std::optional<std::string> build_fixed_query(std::string_view query,
                                             const std::vector<ValidationDiagnostic>& diagnostics);

// One line of compact JSON: members in ascending key order ("diagnostics",
// "errors", "fixed_query", "is_valid", "semantic_errors", "syntax_errors",
// "warnings"); a diagnostic object holds its position and suggestion members
// only when present. Non-ASCII text is written as itself.
std::string result_to_json(const ValidationResult& result);

// Compact feedback for a language model, at most kPromptLimit bytes whatever
// the query's size: a summary line, then one line per diagnostic (code, name,
// message, suggested fix), each cut to 320 bytes; an E101 report follows its
// line with its source line cut to 40 characters on each side of the caret.
// Diagnostics that do not fit are counted in a last line. Cuts never split a
// UTF-8 sequence.
inline constexpr std::size_t kPromptLimit = 2048;
std::string result_to_prompt(const ValidationResult& result);

}  // namespace graphvet
