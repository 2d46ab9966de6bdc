#pragma once
// Findings of the validator: the closed table of diagnostic codes, the
// diagnostic record, and the result of validating one query.
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/source_span.hpp"

namespace graphvet {

// Members are numbered from 0 in the order of codes.def (not sorted by code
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

// The message templates in member order, for the checks below.
inline constexpr std::string_view kMessageTemplates[] = {
#define GRAPHVET_DIAGNOSTIC(name, code, severity, message) message,
#include "diagnostics/codes.def"
#undef GRAPHVET_DIAGNOSTIC
};

// The number of "{}" placeholders in `tmpl`, counted as fill_template
// finds them.
constexpr std::size_t placeholder_count(std::string_view tmpl) {
    std::size_t count = 0;
    for (std::size_t hole = tmpl.find("{}"); hole != std::string_view::npos; hole = tmpl.find("{}", hole + 2)) ++count;
    return count;
}

// How many values the message of `Code` takes.
template <DiagnosticCode Code>
inline constexpr std::size_t kMessageArity = placeholder_count(kMessageTemplates[static_cast<std::size_t>(Code)]);

// Values that fill the message of `Code`: one piece of text per placeholder.
template <DiagnosticCode Code, class... Values>
concept MessageValues =
    sizeof...(Values) == kMessageArity<Code> && (std::convertible_to<const Values&, std::string_view> && ...);

class DiagnosticMessage;

// The message of `Code`, its placeholders filled in order with `values`.
// Only a call that gives each placeholder its value compiles.
template <DiagnosticCode Code, class... Values>
    requires MessageValues<Code, Values...>
DiagnosticMessage make_message(const Values&... values);

// A finding's code and its message; made by make_message only.
class DiagnosticMessage {
public:
    DiagnosticCode code() const noexcept { return code_; }
    const std::string& text() const noexcept { return text_; }
    std::string take_text() noexcept { return std::move(text_); }

private:
    template <DiagnosticCode Code, class... Values>
        requires MessageValues<Code, Values...>
    friend DiagnosticMessage make_message(const Values&... values);
    DiagnosticMessage(DiagnosticCode code, std::string text) : code_(code), text_(std::move(text)) {}

    DiagnosticCode code_;
    std::string text_;
};

template <DiagnosticCode Code, class... Values>
    requires MessageValues<Code, Values...>
DiagnosticMessage make_message(const Values&... values) {
    return {Code, fill_template(kMessageTemplates[static_cast<std::size_t>(Code)], {std::string_view(values)...})};
}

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
    // What a model needs to repair the query, beyond the message: the keys
    // of the label or type a key is unknown to, the endpoint pairs of a
    // relationship type, the dialect that reads a query. One line or more,
    // shown by result_to_prompt only (not part of the message, the JSON form
    // or the message lists); empty for most findings.
    std::string note = {};
    // The note again with what the schema knows of each key's values (type,
    // sample values, range), shown instead of it when a prompt asks for
    // facts; empty when the schema knows none for the keys a note lists.
    std::string facts_note = {};
    bool operator==(const ValidationDiagnostic&) const = default;
};

// The four message lists a result shows next to its diagnostics. Each is a
// view of `diagnostics` (by severity, and E101 for the syntax error), so a
// message is stored once.
enum class MessageList : unsigned char {
    Errors,          // every error message, syntax and semantic
    SyntaxErrors,    // the E101 message, if any
    SemanticErrors,  // error messages of the semantic analysis
    Warnings,        // every warning message
};

// Whether `d`'s message belongs to `list`.
constexpr bool in_list(const ValidationDiagnostic& d, MessageList list) noexcept {
    const bool error = d.severity == Severity::Error;
    const bool syntax = d.code == DiagnosticCode::ParseError;
    switch (list) {
        case MessageList::Errors: return error;
        case MessageList::SyntaxErrors: return error && syntax;
        case MessageList::SemanticErrors: return error && !syntax;
        case MessageList::Warnings: return !error;
    }
    return false;
}

// The messages of the diagnostics that belong to `list`, in order; views
// into `diagnostics`.
std::vector<std::string_view> messages_in(std::span<const ValidationDiagnostic> diagnostics, MessageList list);

// Message lists stated outright rather than implied by the diagnostics: only
// a result rebuilt from such lists (a hand-made pickled state) carries them.
struct StatedLists {
    std::vector<std::string> errors;
    std::vector<std::string> syntax_errors;
    std::vector<std::string> semantic_errors;
    std::vector<std::string> warnings;

    const std::vector<std::string>& operator[](MessageList list) const noexcept;
};

struct ValidationResult {
    bool is_valid = true;
    std::optional<std::string> fixed_query;
    // Whether applying the automatic fix again and again (Graphvet::correct:
    // a fix can bring out findings the first round could not make) ends in a
    // query without errors. Never set without `fixed_query`. Kept in the
    // core and in the pickled state only: no rendering of a result shows it
    // but the prompt's closing line.
    bool fix_ends_clean = false;
    std::vector<ValidationDiagnostic> diagnostics;  // in the order raised
    // Set only when the lists were stated apart from the diagnostics; shared
    // and never changed once set.
    std::shared_ptr<const StatedLists> stated;

    // One of the message lists; views into this result.
    std::vector<std::string_view> messages(MessageList list) const;

    // Calls f(message) for each message of `list` in order, without
    // collecting them.
    template <class F>
    void for_each_message(MessageList list, F&& f) const {
        if (stated) {
            for (const std::string& m : (*stated)[list]) f(std::string_view(m));
            return;
        }
        for (const auto& d : diagnostics)
            if (in_list(d, list)) f(std::string_view(d.message));
    }
};

// The growing record of one analysis: the structured diagnostics, in the
// order raised.
struct DiagnosticLog {
    std::vector<ValidationDiagnostic> diagnostics;

    void push_error(DiagnosticMessage message, std::optional<Suggestion> suggestion = std::nullopt,
                    std::optional<SourceSpan> span = std::nullopt);
    void push_warning(DiagnosticMessage message, std::optional<SourceSpan> span = std::nullopt);
    std::vector<std::string_view> messages(MessageList list) const { return messages_in(diagnostics, list); }
};

}  // namespace graphvet
