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
    // When the result has a fixed_query, the fix is also repeated as
    // `correct` repeats it, to tell `fix_ends_clean`.
    ValidationResult validate(std::string_view query) const;

    // Rounds of the repeated fix when none are asked for.
    static constexpr std::size_t kDefaultFixRounds = 8;

    // One text the repeated fix went through, and its validation.
    struct FixRound {
        std::string query;
        ValidationResult result;
    };

    // The repeated fix: `query` validated, then the text its fixed_query
    // gives, validated, and so on while a result has a fixed_query, for at
    // most `max_rounds` fixes. A fix brings out what the round before could
    // not check: a key of a label once the label is known. It stops early
    // when a fix gives back a text it already went through (a fix undoing
    // another). The first round is `query` itself; the results are those of
    // `validate`, but `fix_ends_clean` tells how these rounds end.
    std::vector<FixRound> fix_rounds(std::string_view query, std::size_t max_rounds = kDefaultFixRounds) const;

    // The result of `validate(query)` (its diagnostics, spans in `query`),
    // whose fixed_query is the text the repeated fix reaches when that text
    // validates without errors, and none otherwise (a query without errors
    // has none either). `max_rounds` below 1 counts as 1.
    ValidationResult correct(std::string_view query, std::size_t max_rounds = kDefaultFixRounds) const;

private:
    // One validation, without the repeated fix.
    ValidationResult check(std::string_view query) const;
    // The rounds after `first`, the result of `check(query)`, as fix_rounds
    // makes them.
    std::vector<FixRound> later_rounds(std::string_view query, const ValidationResult& first,
                                       std::size_t max_rounds) const;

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
// UTF-8 sequence. A closing line says that every error has an automatic fix
// when the repeated fix ends without errors (`fix_ends_clean`). With
// `facts`, a finding's note that lists keys lists them with their facts
// where the schema knows some (ValidationDiagnostic::facts_note).
inline constexpr std::size_t kPromptLimit = 2048;
std::string result_to_prompt(const ValidationResult& result, bool facts = false);

}  // namespace graphvet
