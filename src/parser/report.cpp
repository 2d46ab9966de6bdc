#include "parser/report.hpp"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string_view>

#include "common/unicode.hpp"

namespace graphvet {

namespace {
bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The UTF-8 continuation bytes in [from, to), eight bytes at a time: a
// continuation byte has its top bit set and the next one clear.
std::size_t continuation_bytes(const char* from, const char* to) {
    constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
    std::size_t count = 0;
    for (; to - from >= 8; from += 8) {
        std::uint64_t w;
        std::memcpy(&w, from, 8);
        const std::uint64_t marks = w & ~(w << 1) & kHigh;  // bit 7 of each continuation byte
        count += ((marks >> 7) * 0x0101010101010101ULL) >> 56;
    }
    for (; from < to; ++from) count += is_continuation(*from) ? 1 : 0;
    return count;
}
}  // namespace

LineCol line_col_at(std::string_view input, std::size_t pos) {
    if (pos > input.size()) pos = input.size();
    // Every line feed starts a line (a CR before it belongs to the line it
    // ends); the column counts the characters after the last one, a lone CR
    // among them.
    const char* const begin = input.data();
    const char* const end = begin + pos;
    std::uint32_t line = 1;
    const char* line_start = begin;
    for (const char* at = begin; at < end;) {
        const void* found = std::memchr(at, '\n', static_cast<std::size_t>(end - at));
        if (found == nullptr) break;
        ++line;
        at = line_start = static_cast<const char*>(found) + 1;
    }
    const std::size_t bytes = static_cast<std::size_t>(end - line_start);
    const auto column = static_cast<std::uint32_t>(1 + bytes - continuation_bytes(line_start, end));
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
    // The line as shown: its line breaks dropped, or drawn as symbols when
    // the failure sits on one; then its control characters escaped (tabs
    // kept, so that the caret lines up).
    std::string line;
    line.reserve(raw.size() + 8);
    for (std::size_t from = 0; from < raw.size();) {
        std::size_t brk = from;  // the next line break (find_first_of would search the set per byte)
        while (brk < raw.size() && raw[brk] != '\r' && raw[brk] != '\n') ++brk;
        if (brk == raw.size()) {
            line.append(raw.substr(from));
            break;
        }
        line.append(raw.substr(from, brk - from));
        if (on_break) line += raw[brk] == '\r' ? "\u240D" : "\u240A";
        from = brk + 1;
    }
    const std::string shown = unicode::escaped(line, true);
    // Blanks up to the failure's column: a tab for a tab, as many spaces as
    // a character's escape is long for an escaped one, a space for any other.
    std::string caret;
    caret.reserve(lc.column - 1 + 4);
    std::uint32_t chars = 0;
    for (std::size_t i = 0; i < line.size();) {
        const bool counts = !is_continuation(line[i]);  // a stray continuation byte is no character
        if (counts && chars + 1 >= lc.column) break;
        const bool tab = line[i] == '\t';
        const std::size_t width = unicode::escaped_width(line, i, true);
        if (tab)
            caret += '\t';
        else
            caret.append(width, ' ');
        chars += counts ? 1 : 0;
    }
    caret += "^---";
    const std::string number = std::to_string(lc.line);
    const std::string column = std::to_string(lc.column);
    const std::string gutter(number.size(), ' ');
    std::string report;
    report.reserve(shown.size() + caret.size() + message.size() + 6 * gutter.size() + column.size() + 24);
    // The six rows: a left column (the gutter, or the line number), then the row's own text.
    const auto row = [&](std::string_view left, std::initializer_list<std::string_view> parts) {
        report += left;
        for (std::string_view part : parts) report += part;
    };
    row(gutter, {"--> ", number, ":", column, "\n"});
    row(gutter, {" |\n"});
    row(number, {" | ", shown, "\n"});
    row(gutter, {" | ", caret, "\n"});
    row(gutter, {" |\n"});
    row(gutter, {" = ", message});
    return SyntaxError{std::move(report), lc.line, lc.column};
}

std::string clip_syntax_report(std::string_view report, std::size_t radius) {
    // The layout written above: "<gutter>--> l:c", "<gutter> |",
    // "<number> | <line>", "<gutter> | <caret>", ...
    std::size_t line_start = report.find('\n');
    if (line_start == std::string_view::npos) return std::string(report);
    line_start = report.find('\n', line_start + 1);
    if (line_start == std::string_view::npos) return std::string(report);
    ++line_start;
    const std::size_t line_end = report.find('\n', line_start);
    if (line_end == std::string_view::npos) return std::string(report);
    const std::string_view source_row = report.substr(line_start, line_end - line_start);
    const std::size_t bar = source_row.find(" | ");
    if (bar == std::string_view::npos) return std::string(report);
    const std::size_t text_at = bar + 3;
    const std::string_view shown = source_row.substr(text_at);
    const std::size_t caret_start = line_end + 1;
    const std::size_t caret_end = report.find('\n', caret_start);
    if (caret_end == std::string_view::npos || caret_end - caret_start < text_at ||
        report.substr(caret_start + text_at - 3, 3) != " | ")
        return std::string(report);

    // Byte offsets of the characters that stay: [first, last).
    // The caret stands under character `before` of the shown line: the caret
    // row holds one blank (a space or a tab) per character before it.
    const std::size_t caret_at = report.find('^', caret_start + text_at);
    if (caret_at == std::string_view::npos || caret_at > caret_end) return std::string(report);
    std::size_t total = 0;
    for (const char c : shown) total += is_continuation(c) ? 0 : 1;
    const std::size_t before = std::min<std::size_t>(caret_at - (caret_start + text_at), total);
    const std::size_t keep_from = before > radius ? before - radius : 0;
    const std::size_t keep_to = before + radius + 1;
    std::size_t first = shown.size(), last = shown.size(), chars = 0;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        if (is_continuation(shown[i])) continue;
        if (chars == keep_from) first = i;
        if (chars == keep_to) {
            last = i;
            break;
        }
        ++chars;
    }
    if (keep_from == 0) first = 0;
    if (first == 0 && last == shown.size()) return std::string(report);

    const bool cut_left = first > 0;
    const bool cut_right = last < shown.size();
    std::string text(cut_left ? "..." : "");
    text += shown.substr(first, last - first);
    if (cut_right) text += "...";
    std::string caret(cut_left ? "   " : "");
    std::size_t counted = 0;
    for (std::size_t i = first; i < last && counted < before - keep_from; ++i) {
        if (is_continuation(shown[i])) continue;
        caret += shown[i] == '\t' ? '\t' : ' ';
        ++counted;
    }
    caret += "^---";

    std::string out;
    out.reserve(line_start + text.size() + caret.size() + (report.size() - caret_end) + 2 * text_at);
    out += report.substr(0, line_start);
    out += source_row.substr(0, text_at);
    out += text;
    out += '\n';
    out += report.substr(caret_start, text_at);
    out += caret;
    out += report.substr(caret_end);
    return out;
}

}  // namespace graphvet
