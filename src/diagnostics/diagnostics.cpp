/*
 * Keeps the table of diagnostic codes expanded from codes.def, fills message templates and sorts
 * findings into message lists. Enum and table expand the same list, so a member's number is its
 * row index in both directions. DiagnosticLog and ValidationResult derive their lists from the
 * diagnostics through messages_in, except that a result with stated lists answers from those
 * alone.
 */
#include "diagnostics/diagnostics.hpp"

#include <array>
#include <utility>

namespace graphvet {

namespace {

// The field order must match the initialiser that the macro below builds.
struct CodeRow {
    std::string_view code;
    std::string_view name;
    Severity severity;
    std::string_view message;
};

constexpr std::array<CodeRow, kDiagnosticCodeCount> kCodeTable{{
#define GRAPHVET_DIAGNOSTIC(name, code, severity, message) {code, #name, Severity::severity, message},
#include "diagnostics/codes.def"
#undef GRAPHVET_DIAGNOSTIC
}};

const CodeRow& row(DiagnosticCode code) {
    auto index = static_cast<std::size_t>(code);
    if (index >= kCodeTable.size()) index = 0;  // unreachable for a valid member
    return kCodeTable[index];
}

}  // namespace

std::string_view code_string(DiagnosticCode code) { return row(code).code; }
std::string_view code_name(DiagnosticCode code) { return row(code).name; }
Severity code_severity(DiagnosticCode code) { return row(code).severity; }
std::string_view message_template(DiagnosticCode code) { return row(code).message; }

std::optional<DiagnosticCode> code_from_string(std::string_view code) {
    for (std::size_t i = 0; i < kCodeTable.size(); ++i) {
        if (kCodeTable[i].code == code) return static_cast<DiagnosticCode>(i);
    }
    return std::nullopt;
}

std::string_view severity_text(Severity severity) {
    return severity == Severity::Warning ? "warning" : "error";
}

// Searches only the template, never the output, so a value containing "{}" is kept as text. "a {}
// b {}" with the single value "x" gives "a x b ".
std::string fill_template(std::string_view tmpl, std::initializer_list<std::string_view> values) {
    std::size_t size = tmpl.size();
    for (std::string_view v : values) size += v.size();
    std::string out;
    out.reserve(size);
    auto next = values.begin();
    std::size_t i = 0;
    for (;;) {
        const std::size_t hole = tmpl.find("{}", i);
        out.append(tmpl.substr(i, hole == std::string_view::npos ? std::string_view::npos : hole - i));
        if (hole == std::string_view::npos) return out;
        if (next != values.end()) out.append(*next++);
        // May equal the template's size when it ends in a placeholder; substr accepts that and
        // yields an empty piece.
        i = hole + 2;
    }
}

std::vector<std::string_view> messages_in(std::span<const ValidationDiagnostic> diagnostics, MessageList list) {
    // The views point into the diagnostics' own strings and are valid only while those stay
    // unchanged.
    std::vector<std::string_view> out;
    for (const auto& d : diagnostics)
        if (in_list(d, list)) out.push_back(d.message);
    return out;
}

const std::vector<std::string>& StatedLists::operator[](MessageList list) const noexcept {
    switch (list) {
        case MessageList::Errors: return errors;
        case MessageList::SyntaxErrors: return syntax_errors;
        case MessageList::SemanticErrors: return semantic_errors;
        case MessageList::Warnings: return warnings;
    }
    // Reached only by a value outside the enum.
    return errors;
}

std::vector<std::string_view> ValidationResult::messages(MessageList list) const {
    if (!stated) return messages_in(diagnostics, list);
    const auto& items = (*stated)[list];
    return {items.begin(), items.end()};
}

// The severity is fixed here and not read from the code's row, so choosing the function that
// matches code_severity is up to the caller.
void DiagnosticLog::push_error(DiagnosticMessage message, std::optional<Suggestion> suggestion,
                               std::optional<SourceSpan> span) {
    const DiagnosticCode code = message.code();
    diagnostics.push_back(
        ValidationDiagnostic{code, Severity::Error, message.take_text(), std::move(suggestion), std::nullopt, span});
}

void DiagnosticLog::push_warning(DiagnosticMessage message, std::optional<SourceSpan> span) {
    const DiagnosticCode code = message.code();
    diagnostics.push_back(
        ValidationDiagnostic{code, Severity::Warning, message.take_text(), std::nullopt, std::nullopt, span});
}

}  // namespace graphvet
