#pragma once
// Findings of the validator: the closed table of diagnostic codes, the
// diagnostic record, and the result of validating one query.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/source_span.hpp"

namespace graphvet {

// Members are numbered 0..23 in the order of codes.def (not sorted by code
// string: E603 follows E614).
enum class DiagnosticCode : unsigned char {
#define GRAPHVET_DIAGNOSTIC(name, code, severity, message) name,
#include "diagnostics/codes.def"
#undef GRAPHVET_DIAGNOSTIC
};

inline constexpr std::size_t kDiagnosticCodeCount = 0
#define GRAPHVET_DIAGNOSTIC(name, code, severity, message) +1
#include "diagnostics/codes.def"
#undef GRAPHVET_DIAGNOSTIC
    ;

enum class Severity : unsigned char { Error = 0, Warning = 1 };

// "E201", "W101", ...
std::string_view code_string(DiagnosticCode code);
// The member whose code string is `code` ("E201" -> UnknownNodeLabel), if any.
std::optional<DiagnosticCode> code_from_string(std::string_view code);
// "UnknownNodeLabel", ...
std::string_view code_name(DiagnosticCode code);
// The severity a code is always raised with.
Severity code_severity(DiagnosticCode code);
// The message template with its "{}" placeholders.
std::string_view message_template(DiagnosticCode code);
// "error" or "warning".
std::string_view severity_text(Severity severity);

// Fills the "{}" placeholders of `tmpl` from left to right with `values`.
// Inserted values are never rescanned; missing values leave the placeholder
// empty and surplus values are ignored.
std::string fill_template(std::string_view tmpl, std::initializer_list<std::string_view> values);
// fill_template over the code's own message template.
std::string format_message(DiagnosticCode code, std::initializer_list<std::string_view> values);

// One piece of the query (byte offsets; empty for an insertion) and the
// text it becomes.
struct TextEdit {
    SourceSpan span;
    std::string text;
    bool operator==(const TextEdit&) const = default;
};

// A proposed textual fix: replace `original` by `replacement` in the query.
struct Suggestion {
    std::string original;
    std::string replacement;
    std::string description;
    // What the automatic fix writes, when it is not `replacement` at the
    // diagnostic's span: reversing an arrow rewrites its heads, away from
    // the relationship type the finding points at. Kept in the core only.
    std::vector<TextEdit> edits = {};
    bool operator==(const Suggestion&) const = default;
};

// One-based line and column (columns count characters).
struct Position {
    std::uint32_t line = 1;
    std::uint32_t column = 1;
    bool operator==(const Position&) const = default;
};

struct ValidationDiagnostic {
    DiagnosticCode code = DiagnosticCode::ParseError;
    Severity severity = Severity::Error;
    std::string message;
    std::optional<Suggestion> suggestion;
    std::optional<Position> position;  // only on a grammar-reported E101
    // The offending name in the query (byte offsets), for a finding tied to
    // one place; the automatic fix rewrites exactly this piece.
    std::optional<SourceSpan> span = std::nullopt;
    bool operator==(const ValidationDiagnostic&) const = default;
};

struct ValidationResult {
    bool is_valid = true;
    std::vector<std::string> errors;           // every error message, syntax and semantic
    std::vector<std::string> syntax_errors;    // the E101 message, if any
    std::vector<std::string> semantic_errors;  // error messages of the semantic analysis
    std::vector<std::string> warnings;         // every warning message
    std::optional<std::string> fixed_query;
    std::vector<ValidationDiagnostic> diagnostics;  // in the order raised
};

// The growing record of one analysis: the message lists and the structured
// diagnostics, kept in step (each message appears once in its list and once
// in `diagnostics`, in the same relative order).
struct DiagnosticLog {
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
    std::vector<ValidationDiagnostic> diagnostics;

    void push_error(DiagnosticCode code, std::string message, std::optional<Suggestion> suggestion = std::nullopt,
                    std::optional<SourceSpan> span = std::nullopt);
    void push_warning(DiagnosticCode code, std::string message, std::optional<SourceSpan> span = std::nullopt);
};

}  // namespace graphvet
