// The syntax-error report: positions in characters, the shown line, the caret
// line, the gutter and the rule lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/unicode.hpp"
#include "parser/report.hpp"

namespace graphvet {
namespace {

TEST(ReportPosition, CountsCharactersAndLineBreaks) {
    struct Case {
        std::string input;
        std::size_t pos;
        std::uint32_t line, column;
    };
    const std::vector<Case> cases = {
        {"", 0, 1, 1},
        {"abc", 3, 1, 4},
        {"a\nb", 2, 2, 1},
        {"a\r\nb", 3, 2, 1},
        {"a\r\nb", 2, 1, 3},   // between CR and LF: the CR alone is a column
        {"a\rb", 2, 1, 3},     // a lone CR is a column
        {"é😀x", 6, 1, 3},     // multi-byte characters count once
        {"\n\n\n", 3, 4, 1},
    };
    for (const Case& c : cases) {
        const LineCol lc = line_col_at(c.input, c.pos);
        EXPECT_EQ(lc.line, c.line) << c.input << " @" << c.pos;
        EXPECT_EQ(lc.column, c.column) << c.input << " @" << c.pos;
    }
}

// Long lines are counted eight bytes at a time: every offset of a text with
// characters of each width, line breaks of each kind and stray continuation
// bytes agrees with counting one byte at a time.
TEST(ReportPosition, AgreesWithCountingByteByByte) {
    std::string input;
    for (int i = 0; i < 6; ++i) input += "MATCH (n:Pers\xC3\xA9) \xF0\x9F\x98\x80 \xE2\x82\xAC\r\n\rx\n\x80\xBF\t";
    const auto by_bytes = [&](std::size_t pos) {
        LineCol lc{1, 1};
        for (std::size_t i = 0; i < pos; ++i) {
            if (input[i] == '\n' || (input[i] == '\r' && i + 1 < pos && input[i + 1] == '\n')) {
                if (input[i] == '\r') ++i;
                ++lc.line;
                lc.column = 1;
            } else if ((static_cast<unsigned char>(input[i]) & 0xC0) != 0x80) {
                ++lc.column;
            }
        }
        return lc;
    };
    for (std::size_t pos = 0; pos <= input.size(); ++pos) {
        const LineCol got = line_col_at(input, pos);
        const LineCol want = by_bytes(pos);
        EXPECT_EQ(got.line, want.line) << "@" << pos;
        EXPECT_EQ(got.column, want.column) << "@" << pos;
    }
}

TEST(ReportMessage, ListsRulesWithASerialComma) {
    const std::vector<Rule> one = {Rule::statement};
    const std::vector<Rule> two = {Rule::EOI, Rule::expression};
    const std::vector<Rule> three = {Rule::node_labels, Rule::properties, Rule::variable};
    EXPECT_EQ(syntax_error_message(one, {}), "expected statement");
    EXPECT_EQ(syntax_error_message(two, {}), "expected EOI or expression");
    EXPECT_EQ(syntax_error_message(three, {}), "expected node_labels, properties, or variable");
    EXPECT_EQ(syntax_error_message({}, one), "unexpected statement");
    EXPECT_EQ(syntax_error_message(two, one), "unexpected statement; expected EOI or expression");
    EXPECT_EQ(syntax_error_message({}, {}), "unknown parsing error");
    const std::vector<Rule> ns = {Rule::namespace_, Rule::keyword};
    EXPECT_EQ(list_rule_names(ns), "namespace or keyword");
}

TEST(ReportLayout, SixLinesWithGutterAndCaret) {
    const SyntaxError e = render_syntax_error("MATCH (n) RETURN n x", 19, "expected EOI");
    EXPECT_EQ(e.report,
              " --> 1:20\n"
              "  |\n"
              "1 | MATCH (n) RETURN n x\n"
              "  |                    ^---\n"
              "  |\n"
              "  = expected EOI");
    EXPECT_EQ(e.line, 1u);
    EXPECT_EQ(e.column, 20u);
}

TEST(ReportLayout, EmptyInputShowsAnEmptyLine) {
    EXPECT_EQ(render_syntax_error("", 0, "expected statement").report,
              " --> 1:1\n  |\n1 | \n  | ^---\n  |\n  = expected statement");
}

TEST(ReportLayout, GutterWidensWithTheLineNumber) {
    std::string input;
    for (int i = 0; i < 11; ++i) input += "x\n";
    input += "RETURN ?";
    const SyntaxError e = render_syntax_error(input, input.size() - 1, "m");
    EXPECT_EQ(e.report, "  --> 12:8\n   |\n12 | RETURN ?\n   |        ^---\n   |\n   = m");
}

TEST(ReportLayout, LineBreaksShownOnlyWhenTheFailureSitsOnOne) {
    // On the CR of a CRLF: both made visible.
    EXPECT_EQ(render_syntax_error("ab\r\ncd", 2, "m").report,
              " --> 1:3\n  |\n1 | ab\u240D\u240A\n  |   ^---\n  |\n  = m");
    // On a plain LF.
    EXPECT_EQ(render_syntax_error("ab\ncd", 2, "m").report, " --> 1:3\n  |\n1 | ab\u240A\n  |   ^---\n  |\n  = m");
    // Mid-line of a CRLF input: neither shown.
    EXPECT_EQ(render_syntax_error("ab\r\ncd\r\nef", 5, "m").report, " --> 2:2\n  |\n2 | cd\n  |  ^---\n  |\n  = m");
    // At the end, after a final line feed: the empty line after it.
    EXPECT_EQ(render_syntax_error("ab\n", 3, "m").report, " --> 2:1\n  |\n2 | \n  | ^---\n  |\n  = m");
}

TEST(ReportLayout, CaretKeepsTabsAndCountsCharacters) {
    EXPECT_EQ(render_syntax_error("\ta\tb ?", 5, "m").report, " --> 1:6\n  |\n1 | \ta\tb ?\n  | \t \t  ^---\n  |\n  = m");
    EXPECT_EQ(render_syntax_error("'é😀' ?", 9, "m").report, " --> 1:6\n  |\n1 | 'é😀' ?\n  |      ^---\n  |\n  = m");
}

// Control characters in the shown line are escaped; the caret row gives
// each escaped character as many blanks as its escape is long, so the caret
// stays under the failing character, while line and column still count the
// input's characters.
TEST(ReportLayout, EscapedControlsKeepTheCaretInPlace) {
    struct Case {
        std::string input;
        std::size_t pos;
        std::string where, shown, caret;
    };
    const std::vector<Case> cases = {
        {"a\x1b[31mb ?", 8, "1:9", "a\\x1b[31mb ?", std::string(11, ' ')},
        {"x\u202Ey\u2028z ?", 10, "1:7", "x\\u202ey\\u2028z ?", std::string(16, ' ')},
        {std::string("\0\b\t?", 4), 3, "1:4", "\\x00\\x08\t?", std::string(8, ' ') + "\t"},
        {"\x1b]0;t\x07 RETURN ?\nnext", 14, "1:15", "\\x1b]0;t\\x07 RETURN ?", std::string(20, ' ')},
        {"a\x80\xc3" "b ?", 5, "1:5", "a\\x80\\xc3b ?", std::string(11, ' ')},
        // On an escaped character itself.
        {"ab\x1b?", 2, "1:3", "ab\\x1b?", "  "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        const SyntaxError e = render_syntax_error(c.input, c.pos, "m");
        EXPECT_EQ(e.report, " --> " + c.where + "\n  |\n1 | " + c.shown + "\n  | " + c.caret + "^---\n  |\n  = m");
        EXPECT_EQ(std::to_string(e.line) + ":" + std::to_string(e.column), c.where);
        // Escaping the shown line again changes nothing.
        const std::size_t row = e.report.find("1 | ") + 4;
        const std::string shown = e.report.substr(row, e.report.find('\n', row) - row);
        EXPECT_EQ(unicode::escaped(shown, true), shown);
    }
}

}  // namespace
}  // namespace graphvet
