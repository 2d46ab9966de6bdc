// result_to_prompt: the validation result as short text for a model.
#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/unicode.hpp"
#include "diagnostics/diagnostics.hpp"
#include "parser/report.hpp"
#include "validator/graphvet.hpp"

namespace graphvet {

namespace {

constexpr std::size_t kPromptLineLimit = 320;  // bytes of one diagnostic's line
constexpr std::size_t kPromptRadius = 40;      // characters each side of a caret

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// `text` cut to at most `limit` bytes (the cut marked by "..."), never
// inside a UTF-8 sequence.
std::string cut(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return std::string(text);
    std::size_t end = limit > 3 ? limit - 3 : 0;
    while (end > 0 && is_continuation(text[end])) --end;
    std::string out(text.substr(0, end));
    out += "...";
    return out;
}

std::string count_of(std::size_t n, std::string_view one, std::string_view many) {
    std::string out = std::to_string(n);
    out += ' ';
    out += n == 1 ? one : many;
    return out;
}

// The lines describing one diagnostic (several for a positioned E101).
std::string describe(const ValidationDiagnostic& d) {
    std::string head = "- ";
    head += code_string(d.code);
    head += ' ';
    head += code_name(d.code);
    head += ": ";
    std::string block;
    if (d.code == DiagnosticCode::ParseError && d.position) {
        head += "syntax error at line " + std::to_string(d.position->line) + ", column " +
                std::to_string(d.position->column);
        block = cut(head, kPromptLineLimit);
        // The report escapes its source line already (tabs kept for the
        // caret); escaping again changes nothing there and keeps anything
        // else that reaches here safe.
        const std::string report = clip_syntax_report(d.message, kPromptRadius);
        std::size_t from = 0;
        while (from <= report.size()) {
            std::size_t nl = report.find('\n', from);
            if (nl == std::string::npos) nl = report.size();
            block += "\n  ";
            block += cut(unicode::escaped(std::string_view(report).substr(from, nl - from), true), kPromptLineLimit);
            from = nl + 1;
        }
        return block;
    }
    // The message and the fix quote names from the query and the schema.
    unicode::append_escaped(head, d.message);
    if (d.suggestion && !d.suggestion->description.empty()) {
        head += " (fix: ";
        unicode::append_escaped(head, d.suggestion->description);
        head += ')';
    }
    return cut(head, kPromptLineLimit);
}

// The lines of a diagnostic's note, each under the block, indented and cut
// as the block's lines are.
std::string note_lines(std::string_view note) {
    std::string out;
    std::size_t from = 0;
    while (from <= note.size()) {
        std::size_t nl = note.find('\n', from);
        if (nl == std::string_view::npos) nl = note.size();
        out += "\n  ";
        out += cut(unicode::escaped(note.substr(from, nl - from), true), kPromptLineLimit);
        from = nl + 1;
    }
    return out;
}

}  // namespace

std::string result_to_prompt(const ValidationResult& result, bool facts) {
    std::size_t errors = 0;
    for (const ValidationDiagnostic& d : result.diagnostics) errors += d.severity == Severity::Error ? 1 : 0;
    const std::size_t warnings = result.diagnostics.size() - errors;

    std::string out;
    if (result.diagnostics.empty()) return "The query is valid.";
    if (errors == 0) {
        out = "The query is valid, with " + count_of(warnings, "warning", "warnings") + ":";
    } else {
        out = "The query has " + count_of(errors, "error", "errors");
        if (warnings > 0) out += " and " + count_of(warnings, "warning", "warnings");
        out += ':';
    }

    // Room kept for the closing lines, so they always fit.
    constexpr std::size_t kTailRoom = 160;
    // The findings that fit come first; their notes then take what room is
    // left, in order, so a note never pushes a finding out.
    std::vector<std::string> blocks;
    std::size_t used = out.size();
    for (const ValidationDiagnostic& d : result.diagnostics) {
        std::string block = describe(d);
        if (used + 1 + block.size() + kTailRoom > kPromptLimit) break;
        used += 1 + block.size();
        blocks.push_back(std::move(block));
    }
    const std::size_t shown = blocks.size();
    std::vector<std::string_view> notes_shown;  // a note shared by several findings is shown once
    for (std::size_t i = 0; i < shown; ++i) {
        const ValidationDiagnostic& d = result.diagnostics[i];
        const std::string& note = facts && !d.facts_note.empty() ? d.facts_note : d.note;
        if (note.empty() || std::ranges::find(notes_shown, note) != notes_shown.end()) continue;
        const std::string lines = note_lines(note);
        if (used + lines.size() + kTailRoom > kPromptLimit) continue;
        used += lines.size();
        blocks[i] += lines;
        notes_shown.push_back(note);
    }
    for (const std::string& block : blocks) {
        out += '\n';
        out += block;
    }
    if (shown < result.diagnostics.size())
        out += "\n(" + count_of(result.diagnostics.size() - shown, "more diagnostic", "more diagnostics") +
               " not shown)";
    if (result.fixed_query && result.fix_ends_clean) out += "\nEvery error has an automatic fix.";
    return out;
}

}  // namespace graphvet
