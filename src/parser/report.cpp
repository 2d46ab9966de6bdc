#include "parser/report.hpp"

namespace graphvet {

namespace {
bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }
}  // namespace

LineCol line_col_at(std::string_view input, std::size_t pos) {
    if (pos > input.size()) pos = input.size();
    std::uint32_t line = 1, column = 1;
    for (std::size_t i = 0; i < pos; ++i) {
        const char c = input[i];
        if (c == '\n') {
            ++line;
            column = 1;
        } else if (c == '\r' && i + 1 < pos && input[i + 1] == '\n') {
            ++line;
            column = 1;
            ++i;
        } else if (!is_continuation(c)) {
            ++column;
        }
    }
    return {line, column};
}

std::string list_rule_names(std::span<const Rule> rules) {
    std::string out;
    for (std::size_t i = 0; i < rules.size(); ++i) {
        if (i > 0) {
            if (rules.size() == 2)
                out += " or ";
            else if (i + 1 == rules.size())
                out += ", or ";
            else
                out += ", ";
        }
        out += rule_name(rules[i]);
    }
    return out;
}

std::string syntax_error_message(std::span<const Rule> expected, std::span<const Rule> unexpected) {
    if (!unexpected.empty() && !expected.empty())
        return "unexpected " + list_rule_names(unexpected) + "; expected " + list_rule_names(expected);
    if (!unexpected.empty()) return "unexpected " + list_rule_names(unexpected);
    if (!expected.empty()) return "expected " + list_rule_names(expected);
    return "unknown parsing error";
}

SyntaxError render_syntax_error(std::string_view input, std::size_t pos, std::string_view message) {
    if (pos > input.size()) pos = input.size();
    const LineCol lc = line_col_at(input, pos);

    // The line around pos, up to and including its line feed.
    std::size_t start = 0, end = 0;
    if (!input.empty()) {
        const std::size_t nl_before = pos == 0 ? std::string_view::npos : input.rfind('\n', pos - 1);
        start = nl_before == std::string_view::npos ? 0 : nl_before + 1;
        const std::size_t nl_after = input.find('\n', pos);
        end = nl_after == std::string_view::npos ? input.size() : nl_after + 1;
    }
    const std::string_view raw = input.substr(start, end - start);
    const bool on_break = pos < input.size() && (input[pos] == '\n' || input[pos] == '\r');
    std::string shown;
    shown.reserve(raw.size() + 8);
    for (const char c : raw) {
        if (c == '\r' || c == '\n') {
            if (on_break) shown += c == '\r' ? "\u240D" : "\u240A";
        } else {
            shown += c;
        }
    }

    std::string caret;
    std::uint32_t chars = 0;
    for (std::size_t i = 0; i < shown.size() && chars + 1 < lc.column; ++i) {
        if (is_continuation(shown[i])) continue;
        caret += shown[i] == '\t' ? '\t' : ' ';
        ++chars;
    }
    caret += "^---";

    const std::string number = std::to_string(lc.line);
    const std::string gutter(number.size(), ' ');
    std::string report;
    report.reserve(shown.size() + caret.size() + message.size() + 6 * gutter.size() + 40);
    report += gutter + "--> " + number + ":" + std::to_string(lc.column) + "\n";
    report += gutter + " |\n";
    report += number + " | " + shown + "\n";
    report += gutter + " | " + caret + "\n";
    report += gutter + " |\n";
    report += gutter + " = ";
    report += message;
    return SyntaxError{std::move(report), lc.line, lc.column};
}

}  // namespace graphvet
